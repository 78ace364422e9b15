// The fixture of the HID engines' tests: a Qt core application, a private
// folder, the fake hidapi's link with its harness, and firmware files.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <memory>
#include <string>

#include "HidSimHarness.h"

inline QCoreApplication* hidEngineApp()
{
    static int argc = 1;
    static char name[] = "hid_engine_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

inline std::string str(const QByteArray& a)
{
    return std::string(a.constData(), size_t(a.size()));
}

class HidEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hidEngineApp();
        ASSERT_TRUE(dir.isValid());
        bus = std::make_unique<HidSimHarness>(dir.filePath(QStringLiteral("hid.socket")).toStdString());
        setenv("HALVANE_HIDSIM", bus->path().c_str(), 1);
    }
    // Announces the boards attached so far to the fake hidapi.
    void connect()
    {
        bus->start();
        ASSERT_EQ(hid_init(), 0);
        ASSERT_TRUE(bus->waitConnected());
    }
    // A file of these bytes, named fw<n>.bin unless a name is given.
    QString file(const QByteArray& contents, const QString& name = QString())
    {
        const QString path = dir.filePath(name.isEmpty() ? QStringLiteral("fw%1.bin").arg(++files) : name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        return path;
    }

    QTemporaryDir dir;
    std::unique_ptr<HidSimHarness> bus;
    int files = 0;
};
