// The choice among the versions that a firmware description offers for one
// section: one check box per download, the recommended ones in bold with
// their description below.
#pragma once

#include <QDialog>
#include <QString>

class xmlFirmwareParser;

class FirmwareChoiceDialog : public QDialog {
    Q_OBJECT

public:
    FirmwareChoiceDialog(QWidget* parent, const QString& section, xmlFirmwareParser* parser, unsigned int boardSize);

    int getSelectedIndex() const { return selectedIndex; }

public slots:
    void on_version_buttonClicked(int id);

private:
    QString section;
    xmlFirmwareParser* parser;
    int selectedIndex = -1;
};
