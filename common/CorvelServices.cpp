/*
 * Runs the board's diagnostics, laser, camera mode and calibration dialog over HID handles.
 * executeDiagCommand blocks and collects one reply on a handle of its own. A continuous command
 * keeps streamHid_ reading, and its reports pass through onAsyncDataReceived and decodeTarStream
 * to leave as signals. busy_ keeps a second diagnostic command out while a stream runs, and
 * replyState_ tells whether the board has accepted that stream's command. Stopping is a request:
 * the stream ends with the board's end report or, failing that, with the stop timer.
 */
#include "CorvelServices.h"

#include "CorvelCalibrationHost.h"
#include "HidWrapper.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace {

// Reading past the end gives 0, so an empty report has type 0 and falls into the callers' default
// branch.
unsigned char byteAt(const QByteArray& a, int k)
{
    return k < a.size() ? static_cast<unsigned char>(a[k]) : 0;
}

// Little-endian: F5 01 gives 501. The count starts after these two bytes, so callers add 3 to get
// the end of the content within the report.
int frameLength(const QByteArray& a)
{
    return byteAt(a, 1) | byteAt(a, 2) << 8;
}

// One input report of this ID within the reply time-out, cut to its length
// (empty after a time-out): the collections of one interface share a node,
// so reports of the others are passed over.
QByteArray readOwnReport(HidWrapper& hid, unsigned char reportId, unsigned long size)
{
    QElapsedTimer waited;
    waited.start();
    // The time is checked between reads, so at least one read is made and the last may run past
    // the limit. The loop keeps a busy neighbouring collection from holding the caller for ever.
    do {
        QByteArray buffer(int(size), '\0');
        unsigned long got = 0;
        // A count above the buffer size is treated as a failed read, so the cut below stays within
        // the buffer.
        if (!hid.read(reportId, buffer.data(), size, got) || got == 0 || got > size)
            return QByteArray();
        if (byteAt(buffer, 0) == reportId)
            return buffer.left(int(got));
    } while (waited.elapsed() < CorvelServices::kReplyTimeoutMs);
    return QByteArray();
}

// "Whether the report was written": every byte asked for.
bool writeAll(HidWrapper& hid, unsigned char reportId, const QByteArray& data, unsigned long length)
{
    unsigned long written = 0;
    // A short write counts as failure.
    return hid.write(reportId, data.constData(), length, written) && written == length;
}

const char* endText(int code)
{
    static const char* const texts[] = {"Result: COMPLETE", "Result: HOSTABORT", "Result: INTERNAL ERROR",
                                        "Result: OVERRUN"};
    return code >= 0 && code <= 3 ? texts[code] : "Result: unknown";
}

} // namespace

CorvelServices::CorvelServices() = default;

CorvelServices::~CorvelServices()
{
    // Reading is stopped before the handle is deleted.
    if (streamHid_) {
        streamHid_->stopAsyncRead();
        delete streamHid_;
    }
    delete calibrationHid_;
}

// Stores the IDs, cut to 16 bits, and opens no device, so true does not mean that a board is
// present. Call it before the methods that open a handle, since they use these IDs.
bool CorvelServices::initialise(unsigned int vendorId, unsigned int productId)
{
    vendorId_ = vendorId & 0xFFFF;
    productId_ = productId & 0xFFFF;
    busy_ = false;
    // Registers the compiled-in resources, which the linker may drop when they sit in a static
    // library.
    Q_INIT_RESOURCE(corvelServices);
    return true;
}

bool CorvelServices::initialise()
{
    return initialise(corvel::kDefaultVendorId, corvel::kDefaultProductId);
}

void CorvelServices::setVersion(int major, int minor)
{
    major_ = major;
    minor_ = minor;
}

void CorvelServices::getVersion(int& major, int& minor) const
{
    major = major_;
    minor = minor_;
}

int CorvelServices::getBoardType() const
{
    if (productId_ == 12)
        return 1;
    if (productId_ == 13)
        return 2;
    return 0;
}

bool CorvelServices::openDiag(HidWrapper& hid) const
{
    return hid.initialise(vendorId_, productId_, corvel::kDiagUsagePage, corvel::kDiagUsage);
}

bool CorvelServices::setVisibleLaser(bool on)
{
    HidWrapper hid;
    if (!hid.initialise(vendorId_, productId_, corvel::kBoardUsagePage, corvel::kBoardUsage))
        return false;
    const QByteArray data = corvel::laserFeature(on);
    unsigned long written = 0;
    // The length counts the report ID, which is passed separately: 15 for 14 data bytes.
    return hid.writeFeature(corvel::kLaserReportId, data.constData(), corvel::kLaserReportSize, written) &&
           written == corvel::kLaserReportSize;
}

// Blocks the calling thread until the board ends the command, refuses it or stops answering. Text
// received before a failure stays in the reply, so the return code has to be checked before the
// reply is used.
int CorvelServices::executeDiagCommand(QString command, QString& reply)
{
    if (busy_)
        return DIAG_BUSY;
    // The board's interpreter reads 8-bit text; its replies are read the same way.
    const QByteArray frame = corvel::commandFrame(command.toLatin1(), sequence_ + 1);
    // Tested before sequence_ advances, so a refused command uses up no number.
    if (frame.isEmpty()) {
        qDebug() << "[CorvelServices] executeDiagCommand: command longer than" << corvel::kMaxCommandText
                 << "bytes refused";
        reply.clear();
        return DIAG_NOT_SENT;
    }
    HidWrapper hid;
    // The result is not tested, because a handle that did not open shows up as a failed write
    // below.
    openDiag(hid);
    // Now equals the number already placed in the frame.
    ++sequence_;
    reply.clear();
    if (!writeAll(hid, corvel::kCommandReportId, frame, corvel::kCommandReportSize))
        return DIAG_NOT_SENT;

    const auto givenUp = [&](int reports) {
        qWarning() << "[CorvelServices] executeDiagCommand: reply given up after" << reports << "reports and"
                   << reply.size() << "bytes";
        return DIAG_NO_REPLY;
    };
    // Without a limit on reports, a board that keeps sending would hold the caller for ever.
    for (int reports = 0;; ++reports) {
        if (reports == kMaxReplyReports)
            return givenUp(reports);
        const QByteArray r = readOwnReport(hid, corvel::kReplyReportId, corvel::kReplyBufferSize);
        // A time-out gives an empty report, hence type 0 and DIAG_NO_REPLY.
        switch (byteAt(r, 3)) {
        case corvel::CMDTYPE_EXEC_RESULT:
            if (byteAt(r, 5) == corvel::CMDEXEC_RESULT_UNDEF_FAIL)
                return DIAG_UNDEF_FAIL;
            if (byteAt(r, 5) == corvel::CMDEXEC_RESULT_INVALID)
                return DIAG_INVALID;
            // Leaves the switch, not the loop: an accepted command goes on to its data and end
            // reports.
            break;
        case corvel::CMDTYPE_EXEC_END:
            switch (byteAt(r, 5)) {
            case 0: return DIAG_COMPLETE;
            case 1: return DIAG_HOSTABORT;
            case 2: return DIAG_INTERNAL_ERROR;
            case 3: return DIAG_OVERRUN;
            default: return DIAG_NO_REPLY;
            }
        case corvel::CMDTYPE_EXEC_DATA: {
            // A length of 12 gives an end of 15, so bytes 5 to 14 are text, ten characters. The
            // report's real size limits a length that claims more.
            const int end = qMin(frameLength(r) + 3, r.size());
            // Checked before appending, so the reply never grows past kMaxReplyBytes. The
            // offending report is not added in part.
            if (end - 5 > kMaxReplyBytes - reply.size())
                return givenUp(reports + 1);
            for (int k = 5; k < end; ++k)
                reply.append(QChar(byteAt(r, k)));
            break;
        }
        default:
            return DIAG_NO_REPLY;
        }
    }
}

// True means that the command was written, not that the board accepted it; the acceptance arrives
// later as a report. The stream then runs until stopContinuousDiagCommand or the board ends it.
bool CorvelServices::startContinuousDiagCommand(const QString& command)
{
    if (busy_) {
        qDebug("[CorvelService] startContinuousDiagCommand: command not started, service busy");
        return false;
    }
    const QByteArray frame = corvel::commandFrame(command.toLatin1(), sequence_ + 1);
    if (frame.isEmpty()) {
        qDebug() << "[CorvelServices] startContinuousDiagCommand: command longer than" << corvel::kMaxCommandText
                 << "bytes refused";
        return false;
    }
    busy_ = true;
    // A handle may still be open here, because a command refused by the board frees busy_ without
    // closing it. That handle and its running reader are used again.
    if (!streamHid_) {
        streamHid_ = new HidWrapper;
        openDiag(*streamHid_);
        connect(streamHid_, &HidWrapper::dataReceived, this,
                qOverload<QByteArray, unsigned long>(&CorvelServices::onAsyncDataReceived));
        streamReading_ = false;
    }
    // Drops what an earlier stream left half decoded, so it cannot mix with the new data.
    decodeTarStream(QByteArray(), true);
    // Reading starts before the command is written, so that the first reply is not missed.
    if (!streamReading_) {
        streamHid_->startAsyncRead(corvel::kReplyReportId, corvel::kReplyBufferSize);
        streamReading_ = true;
    }
    ++sequence_;
    if (!writeAll(*streamHid_, corvel::kCommandReportId, frame, corvel::kCommandReportSize)) {
        endStream();
        busy_ = false;
        return false;
    }
    return true;
}

// Closes the handle but leaves busy_ and replyState_ to the callers. With the pointer cleared, the
// next start opens a fresh handle.
void CorvelServices::endStream()
{
    if (!streamHid_)
        return;
    // The handle may be the sender of the report being handled: it goes later.
    streamHid_->disconnect(this);
    streamHid_->stopAsyncRead();
    streamHid_->deleteLater();
    streamHid_ = nullptr;
    streamReading_ = false;
}

void CorvelServices::onAsyncDataReceived(QByteArray packet, unsigned long bytesRead)
{
    onAsyncDataReceived(packet, bytesRead, false);
}

// Handles one report of the continuous command. In the idle state just the result of the command
// counts; once it is accepted, data reports feed the decoder until an end report or an unexpected
// type closes the stream.
void CorvelServices::onAsyncDataReceived(QByteArray packet, unsigned long bytesRead, bool resetState)
{
    if (resetState) {
        replyState_ = STATE_IDLE;
        return;
    }
    // The packet may be longer than what was read, so the smaller of the two sizes counts.
    const int size = int(qMin<unsigned long>(bytesRead, unsigned(packet.size())));
    if (size < 1 || byteAt(packet, 0) != corvel::kReplyReportId)
        return;   // another collection's report on the shared node
    // A report shorter than six bytes gets type 0: ignored while idle, but a communications error
    // once data is expected.
    const int length = size >= 6 ? frameLength(packet) : 0;
    const unsigned char type = size >= 6 ? byteAt(packet, 3) : 0;

    if (replyState_ == STATE_IDLE) {
        // Late reports of an earlier stream end here and cannot disturb the new one.
        if (type != corvel::CMDTYPE_EXEC_RESULT)
            return;
        const unsigned char code = byteAt(packet, 5);
        if (code == corvel::CMDEXEC_RESULT_ACCEPTED) {
            replyState_ = STATE_WAITING_FOR_DATA;
        } else if (code == corvel::CMDEXEC_RESULT_INVALID || code == corvel::CMDEXEC_RESULT_UNDEF_FAIL) {
            // The reader stays open for the next command; busy_ alone is released.
            qDebug("[CorvelServices] onAsyncDataReceived: continuous command refused, result %d", code);
            busy_ = false;
        }
        return;
    }

    switch (type) {
    case corvel::CMDTYPE_CALIBRATION_MESSAGE:
        qDebug("Calibration message in Diagnostics, ignore.");
        if (size >= 8)
            qDebug("Step: %d, State: %d, Action: %d Type: %d", byteAt(packet, 4), byteAt(packet, 5),
                   byteAt(packet, 6), byteAt(packet, 7));
        break;
    case corvel::CMDTYPE_EXEC_DATA: {
        const int end = qMin(length + 3, size);
        // Receivers of the decoded files may delete this service, so nothing after the call
        // touches a member.
        if (end > 5)
            decodeTarStream(packet.mid(5, end - 5), false);
        break;
    }
    case corvel::CMDTYPE_EXEC_END:
        qDebug("[CorvelServices] %s", endText(byteAt(packet, 5)));
        replyState_ = STATE_IDLE;
        endStream();
        busy_ = false;
        break;
    default:
        qDebug("[CorvelServices] onAsyncDataReceived: comms error, reply type 0x%x", type);
        replyState_ = STATE_IDLE;
        if (busy_)
            endStream();
        busy_ = false;
        break;
    }
}

void CorvelServices::decodeTarStream(const QByteArray& chunk, bool reset)
{
    if (reset) {
        decoder_.reset();
        return;
    }
    // A slot connected to either signal may delete the service. The guarded pointer turns null
    // then, and the loop ends before it touches the decoder again.
    QPointer<CorvelServices> self(this);
    for (const CorvelTarStream::File& file : decoder_.feed(chunk)) {
        // Whatever is not of type Vcd goes out as a camera image.
        if (file.type == CorvelTarStream::FileType::Vcd)
            emit vcdData(file.data);
        else
            emit cameraImage(file.data);
        if (!self)
            return;
    }
}

// Sends the stop on a second handle, while streamHid_ goes on reading to catch the end report.
// sequence_ is still the number of the last command sent. The return value tells whether the stop
// was written, not whether the stream has ended.
bool CorvelServices::stopContinuousDiagCommand()
{
    bool sent = false;
    {
        HidWrapper hid;
        if (openDiag(hid))
            sent = writeAll(hid, corvel::kCommandReportId, corvel::stopFrame(sequence_), corvel::kCommandReportSize);
    }
    // Created once, so the connection is made once; a later stop restarts the same timer.
    if (!stopTimer_) {
        stopTimer_ = new QTimer(this);
        stopTimer_->setSingleShot(true);
        connect(stopTimer_, &QTimer::timeout, this, &CorvelServices::onStopContinuousDiagTimeout);
    }
    // Started even when the stop could not be sent, so the stream is cleaned up in either case.
    stopTimer_->start(kStopTimeoutMs);
    return sent;
}

void CorvelServices::stopDiagTimer()
{
    qDebug("[CorvelServices] stopDiagTimer");
    if (stopTimer_)
        stopTimer_->stop();
}

void CorvelServices::onStopContinuousDiagTimeout()
{
    // The end report has already cleared busy_, and nothing is left to clean up.
    if (!busy_)
        return;
    qDebug("[CorvelServices] onStopContinuousDiagTimeout: No clean end of Continuous Diag Service, attempt to "
           "cleanup");
    endStream();
    busy_ = false;
    replyState_ = STATE_IDLE;
}

// Sends one command, waits for one report and closes the handle. The report's content is ignored:
// the result speaks for the write alone. A handle left by calibrate is used and then deleted, so
// this must not run while a calibration dialog still holds it.
bool CorvelServices::cameraCommand(const QByteArray& frame, unsigned long length)
{
    if (!calibrationHid_) {
        calibrationHid_ = new HidWrapper;
        calibrationHid_->initialise(vendorId_, productId_, corvel::kCalibrationUsagePage, corvel::kCalibrationUsage);
    }
    const bool sent = writeAll(*calibrationHid_, corvel::kCalibrationOutReportId, frame, length);
    if (sent)
        readOwnReport(*calibrationHid_, corvel::kCalibrationInReportId, corvel::kCalibrationInReportSize);
    // Cleared after deletion, so the next camera command or calibration opens a new handle.
    delete calibrationHid_;
    calibrationHid_ = nullptr;
    return sent;
}

bool CorvelServices::cameraVisibleStart()
{
    return cameraCommand(corvel::cameraVisibleStartFrame(), corvel::kCalibrationOutReportSize);
}

bool CorvelServices::cameraVisibleEnd()
{
    // Four bytes are written here instead of the full 63, and the write check expects the same
    // four.
    return cameraCommand(corvel::calibrationFrame(CALIBRATION_STOP), 4);
}

bool CorvelServices::calibrate(int type)
{
    // Screen 0 is taken as the board's screen, with no screen name.
    return calibrate(type, 0, true, QString());
}

bool CorvelServices::calibrate(int type, int screen, bool boardScreen, const QString& screenName)
{
    calibrationResult_ = false;
    // The handle outlives this call and serves the next calibration, until a camera command or the
    // destructor deletes it.
    if (!calibrationHid_) {
        calibrationHid_ = new HidWrapper;
        calibrationHid_->initialise(vendorId_, productId_, corvel::kCalibrationUsagePage, corvel::kCalibrationUsage);
    }
    // A handle that did not open fails its writes: the screen then shows its failure.
    auto* host = new CorvelCalibrationHost(nullptr, this, type, screen, boardScreen, screenName, calibrationHid_,
                                           corvel::kCalibrationInReportId, corvel::kCalibrationInReportSize,
                                           corvel::kCalibrationOutReportId);
    host_ = host;
    // The timer cannot fire before exec() runs its event loop, so the first screen starts with the
    // dialog already running. With the host as context, the call is dropped if the host is gone.
    QTimer::singleShot(100, host, &CorvelCalibrationHost::startCal);
    // Blocks here until the dialog closes, while other events are still handled.
    host->exec();
    // Read before the host is deleted.
    calibrationResult_ = host->calibrationResult();
    host_ = nullptr;
    // At once, not later: its screens (children) read from the calibration
    // handle, which must outlive them.
    delete host;
    return calibrationResult_;
}
