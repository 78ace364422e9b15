// Direct access to the optical (camera) board over HID, without the device
// service: text diagnostic commands with their replies, continuous commands
// whose files (camera images, VCD trace chunks) arrive as signals, the visible
// laser, the camera's visible-light mode and the board's calibration dialogs.
// Every operation runs on the creator's thread.
#pragma once

#include "CorvelFrames.h"
#include "CorvelTarStream.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class CorvelCalibrationHost;
class HidWrapper;
class QTimer;

class CorvelServices : public QObject {
    Q_OBJECT
public:
    // Results of executeDiagCommand.
    enum DiagResult {
        DIAG_INVALID = 0,        // result reply CMDEXEC_RESULT_INVALID
        DIAG_UNDEF_FAIL = 1,     // result reply CMDEXEC_RESULT_UNDEF_FAIL
        DIAG_HOSTABORT = 2,      // end reply, code 1
        DIAG_NOT_SENT = 3,       // no board, the open or the write failed, or the text is too long
        DIAG_INTERNAL_ERROR = 4, // end reply, code 2
        DIAG_OVERRUN = 5,        // end reply, code 3
        DIAG_NO_REPLY = 6,       // time-out, another reply type or an end code above 3
        DIAG_COMPLETE = 7,       // end reply, code 0: reply holds the output
        DIAG_BUSY = 8,           // a continuous command runs; nothing sent
    };
    enum ReplyState { STATE_IDLE, STATE_WAITING_FOR_DATA };

    static constexpr int kReplyTimeoutMs = 2000;
    // Bounds of one command's reply, far above any real one (a status file
    // is some kilobytes): a board that keeps sending ends the command as
    // failed instead of growing the reply and holding its caller for ever.
    // 4 MiB take about 8,500 full data reports; the count allows twice that,
    // for replies that are mostly short or carry no data at all.
    static constexpr int kMaxReplyBytes = 4 * 1024 * 1024;
    static constexpr int kMaxReplyReports = 16384;
    static constexpr int kStopTimeoutMs = 5000;

    CorvelServices();
    ~CorvelServices() override;

    bool initialise(unsigned int vendorId, unsigned int productId);
    bool initialise();

    void setVersion(int major, int minor);
    void getVersion(int& major, int& minor) const;
    int getBoardType() const;

    bool setVisibleLaser(bool on);

    int executeDiagCommand(QString command, QString& reply);
    bool startContinuousDiagCommand(const QString& command);
    bool stopContinuousDiagCommand();

    bool cameraVisibleStart();
    bool cameraVisibleEnd();

    bool calibrate(int type);
    bool calibrate(int type, int screen, bool boardScreen, const QString& screenName);

    bool isBusy() const { return busy_; }
    ReplyState replyState() const { return replyState_; }

public slots:
    void stopDiagTimer();

signals:
    void cameraImage(QByteArray img);
    void vcdData(QByteArray data);

private slots:
    void onAsyncDataReceived(QByteArray packet, unsigned long bytesRead, bool resetState);
    void onAsyncDataReceived(QByteArray packet, unsigned long bytesRead);
    void onStopContinuousDiagTimeout();

private:
    bool openDiag(HidWrapper& hid) const;
    void endStream();
    void decodeTarStream(const QByteArray& chunk, bool reset);
    bool cameraCommand(const QByteArray& frame, unsigned long length);

    unsigned int vendorId_ = corvel::kDefaultVendorId;
    unsigned int productId_ = corvel::kDefaultProductId;
    int major_ = 1, minor_ = 0;
    int sequence_ = 0;
    bool busy_ = false;
    HidWrapper* calibrationHid_ = nullptr;   // owned
    HidWrapper* streamHid_ = nullptr;        // owned; its read thread runs with the stream
    bool streamReading_ = false;
    CorvelCalibrationHost* host_ = nullptr;  // during calibrate only
    QTimer* stopTimer_ = nullptr;
    bool calibrationResult_ = false;
    // Per object, so that two windows' streams never mix.
    CorvelTarStream decoder_;
    ReplyState replyState_ = STATE_IDLE;
};
