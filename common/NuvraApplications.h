// Per-application pen settings: a group "default" for every application and
// one group per application that holds only its differences from "default".
// Create an object for one operation and destroy it at once; destruction syncs.
#pragma once

#include "NuvraMouseCharacteristics.h"

#include <QString>

class QSettings;

class NuvraApplications {
public:
    NuvraApplications();
    ~NuvraApplications();
    NuvraApplications(const NuvraApplications&) = delete;
    NuvraApplications& operator=(const NuvraApplications&) = delete;

    // Default group first, then the application's overrides; false (record
    // untouched) only when the file could not be opened.
    bool lookup(const QString& application, NUVRABOARDEX::_NuvraMouseCharacteristics& record);
    // Stores the record's differences from "default"; nothing for an empty name.
    void save(const QString& application, const NUVRABOARDEX::_NuvraMouseCharacteristics& record);

private:
    QSettings* settings_ = nullptr;
    bool open_ = false;
    QString applicationName_;
};
