// The full-screen window of the sensor test: opens the controller over HID,
// starts its sensor test until data arrives, assembles the sensor report and
// draws it. Escape stops the test and ends the program.
#pragma once

#include "SensorChunkAssembler.h"

#include <QByteArray>
#include <QDialog>
#include <QRect>
#include <QString>

class HidWrapper;
class QTimer;

class sennicdiagnostics : public QDialog {
    Q_OBJECT
public:
    sennicdiagnostics();
    ~sennicdiagnostics() override;

    void launch();
    bool connectToBoard();
    bool sendCommand(unsigned char* data, unsigned int length);
    bool startDiagnostics();
    bool stopDiagnostics();
    void stopUSB();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onConnectionTimer();
    void onGUITimer();
    void onClickedExit();
    void onDataReceived(QByteArray packet, unsigned long bytesRead);
    void onControllerLost();

private:
    QRect screenRect;
    QTimer* connectionTimer = nullptr;
    QTimer* guiTimer = nullptr;
    SensorChunkAssembler assembler;
    int dotCount = 0;
    bool reportReceived = false;
    bool connected = false;
    HidWrapper* hid = nullptr;
    QString notice;   // a line below the view: no controller found, or it went away
};
