/*
 * Loads a firmware package into an image and a scheme, then drives a controller through flashing
 * by a numbered step that the timers and the incoming packets share. A step usually sends one
 * command and stops its timer; either the matching reply or a fixed delay then selects the next
 * step and arms the timer again. Losing the connection, a timeout or a failed write ends in
 * finishUpdate, which sets the step to 0, so code that sends must look at the step or the
 * connection again before going on. The package has to be loaded before the run starts, because
 * the steps read the image and scheme without checking them.
 */
#include "sennicfirmwareupdate.h"

#include "HidWrapper.h"
#include "SennicCommandReport.h"
#include "mgrsettings.h"

#include <quazip.h>
#include <quazipfile.h>

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

using namespace sennic;

namespace {

constexpr unsigned int kDelta = 0x9E3779B9u;
// The full product is 0x13C6EF3720; only its low 32 bits are kept, as the running sum wraps the
// same way.
constexpr unsigned int kDecipherSum = 0xC6EF3720u;   // delta x 32

// First bytes of the 64-byte bootloader commands. kBootQuery is also the first byte by which
// onDataReceived recognises the bootloader's answer.
constexpr unsigned char kBootErase = 0x04, kBootQuery = 0x02, kBootProgram = 0x05, kBootProgramComplete = 0x06,
                        kBootApplication = 0x0A, kBootApplicationKey = 0xC4, kBootReset = 0x08;

// Only logs. Ending the run or returning an error is left to the caller.
void fail(const char* line)
{
    qDebug().noquote() << QLatin1String(line);
}

// NotOpened makes loadFile skip the member, while Broken makes it reject the whole package.
enum class MemberRead { Whole, NotOpened, Broken };

// The whole member, or Broken when it cannot be read to its end intact.
MemberRead readMember(QuaZipFile& member, QByteArray* bytes)
{
    if (!member.open(QIODevice::ReadOnly))
        return MemberRead::NotOpened;
    *bytes = member.readAll();
    // Taken before close(), since the read position is gone afterwards.
    const bool whole = member.getZipError() == UNZ_OK && member.atEnd();
    member.close();   // checks the CRC
    // A CRC mismatch shows up only in the error left by close(), so the error is read a second
    // time.
    return whole && member.getZipError() == UNZ_OK ? MemberRead::Whole : MemberRead::Broken;
}

} // namespace

sennicfirmwareupdate::sennicfirmwareupdate() = default;

// Goes around finishUpdate, so destroying the object in mid-run emits no updateComplete.
sennicfirmwareupdate::~sennicfirmwareupdate()
{
    stopUSB();
    delete timeoutTimer;
    delete stepTimer;
}

// ---------------------------------------------------------------- package

void sennicfirmwareupdate::setTeaKey(const QString& hexKey)
{
    teaKey = hexKey;
}

// Example: text starting "01020304" gives the bytes 01 02 03 04 and the first word 0x04030201.
bool sennicfirmwareupdate::parseTeaKey(const QString& text, unsigned int key[4])
{
    if (text.size() != 32)
        return false;
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) {
        bool ok = false;
        const QStringRef pair = text.midRef(2 * i, 2);
        // toUInt alone would also take a pair such as "+1", so both characters are checked as
        // digits first.
        if (!std::all_of(pair.begin(), pair.end(), [](QChar c) { return isxdigit(c.unicode()) && c.unicode() < 128; }))
            return false;
        bytes[i] = static_cast<unsigned char>(pair.toUInt(&ok, 16));
        if (!ok)
            return false;
    }
    for (int w = 0; w < 4; ++w)
        key[w] = unsigned(bytes[4 * w]) | unsigned(bytes[4 * w + 1]) << 8 | unsigned(bytes[4 * w + 2]) << 16 |
                 unsigned(bytes[4 * w + 3]) << 24;
    return true;
}

bool sennicfirmwareupdate::keyWords(unsigned int key[4])
{
    // The setting is read once and then kept, so a later change to it has no effect on this
    // object; only setTeaKey replaces the value.
    if (!teaKey)
        teaKey = mgrsettings().teaPvKey;
    return parseTeaKey(*teaKey, key);
}

// Runs the 32 TEA rounds backwards: the sum starts at its final value and falls by delta, and z is
// undone before y because enciphering changes y first. The arithmetic relies on unsigned 32-bit
// wrap-around. Both words are replaced in place.
void sennicfirmwareupdate::tea_decrypt(unsigned int* block, unsigned int* key)
{
    unsigned int y = block[0], z = block[1], sum = kDecipherSum;
    for (int i = 0; i < 32; ++i) {
        z -= ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
        y -= ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
        sum -= kDelta;
    }
    block[0] = y;
    block[1] = z;
}

// Blocks are independent of each other, with no chaining. For length 21, 16 bytes are deciphered
// and the last 5 copied. Each block is read fully before it is written and the tail uses memmove,
// so source and destination may be the same buffer.
void sennicfirmwareupdate::decrypt(const char* source, char* destination, unsigned long length)
{
    unsigned int key[4];
    const bool haveKey = keyWords(key);
    const unsigned long whole = haveKey ? length - length % 8 : 0;
    for (unsigned long at = 0; at < whole; at += 8) {
        const auto* in = reinterpret_cast<const unsigned char*>(source + at);
        unsigned int block[2];
        for (int w = 0; w < 2; ++w)
            block[w] = unsigned(in[4 * w]) | unsigned(in[4 * w + 1]) << 8 | unsigned(in[4 * w + 2]) << 16 |
                       unsigned(in[4 * w + 3]) << 24;
        tea_decrypt(block, key);
        auto* out = reinterpret_cast<unsigned char*>(destination + at);
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b)
                out[4 * w + b] = static_cast<unsigned char>(block[w] >> (8 * b));
    }
    std::memmove(destination + whole, source + whole, length - whole);
}

// Walks all archive members, so image and scheme may come in either order. The ".dat" member is
// deciphered, the ".scheme" member is parsed as it stands. The result is false without a
// well-formed scheme even if the image was read; validate() then refuses too, because it needs
// both.
bool sennicfirmwareupdate::loadFile(const QString& path)
{
    // Nothing of an earlier package stays flashable.
    image_.clear();
    scheme.loaded = false;
    if (path.isEmpty())
        return false;
    // Checked up front because decrypt() copies its input unchanged when there is no key, which
    // would make a key problem look like a damaged image.
    unsigned int key[4];
    if (!keyWords(key)) {
        fail("*** No valid package key");
        return false;
    }
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip)) {
        zip.close();
        return false;
    }
    bool imageRead = false, damaged = false, schemeResult = false;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        const bool isImage = name.endsWith(QLatin1String(".dat"), Qt::CaseSensitive);
        if (!isImage && !name.endsWith(QLatin1String(".scheme"), Qt::CaseSensitive))
            continue;
        QuaZipFile member(&zip);
        QByteArray bytes;
        const MemberRead read = readMember(member, &bytes);
        if (read == MemberRead::NotOpened)
            continue;
        if (read == MemberRead::Broken) {
            damaged = true;   // no part of a broken package is used
            continue;
        }
        if (isImage) {
            QByteArray text(bytes.size(), '\0');
            decrypt(bytes.constData(), text.data(), static_cast<unsigned long>(bytes.size()));
            // The text ends at the first zero byte, so zero padding behind the HEX records never
            // reaches the reader.
            const int end = text.indexOf('\0');
            if (end >= 0)
                text.truncate(end);
            std::istringstream in(text.toStdString());
            image_.read(in);
            image_.compact();
            imageRead = true;
            // Text the reader stops on (a wrong key, a damaged image) is never flashed in part.
            damaged = !image_.complete();
        } else {
            schemeResult = scheme.loadScheme(bytes);
        }
    }
    zip.close();
    if (damaged || !imageRead) {
        if (damaged)
            fail("*** Damaged firmware image");
        image_.clear();
        return false;
    }
    return schemeResult;
}

// The message is filled in on success as well; it means something only when the result is false.
bool sennicfirmwareupdate::validate(QString& message)
{
    message = tr("The device cannot be upgraded with the selected file (Incompatible).");
    return image_.size() != 0 && scheme.loaded;
}

// ---------------------------------------------------------------- devices

bool sennicfirmwareupdate::openDevice(unsigned short vendor, unsigned short product, unsigned char reportId,
                                      const char* what)
{
    // A wrapper left by a failed attempt is used again, which lets connectToBoard try several id
    // pairs with one object.
    if (!device)
        device = new HidWrapper;
    if (!device->initialise(vendor, product, kUsagePage, kUsage))
        return false;
    qDebug().noquote() << QStringLiteral("Connected to VID %1 PID %2").arg(vendor).arg(product);
    connected = true;
    qDebug().noquote() << QLatin1String(what);
    // Queued, so the slot runs outside the wrapper's own emit and may end in stopUSB, which
    // deletes the wrapper.
    connect(device, &HidWrapper::dataReceived, this, &sennicfirmwareupdate::onDataReceived, Qt::QueuedConnection);
    device->setTimeout(1000);
    device->startAsyncRead(reportId, kReportLength);
    return true;
}

// Vendor and product ids are paired by index; the first pair that opens wins and ends the loop.
bool sennicfirmwareupdate::connectToBoard()
{
    stopUSB();
    for (size_t i = 0; i < SennicVendorID.size() && !connected; ++i)
        openDevice(SennicVendorID[i], SennicProductID[i], kReportId, "Connected to board");
    return connected;
}

bool sennicfirmwareupdate::connectToBoot()
{
    stopUSB();
    return openDevice(kBootloaderVendor, kBootloaderProduct, 0, "Connected to boot");
}

// Like sennicPresent, this closes the current connection first, so calling it during a run takes
// the device away from the state machine.
bool sennicfirmwareupdate::sennicBootloaderDetected()
{
    stopUSB();
    HidWrapper probe;
    return probe.initialise(kBootloaderVendor, kBootloaderProduct, kUsagePage, kUsage);
}

bool sennicfirmwareupdate::sennicPresent()
{
    stopUSB();
    for (size_t i = 0; i < SennicVendorID.size(); ++i) {
        HidWrapper probe;
        if (probe.initialise(SennicVendorID[i], SennicProductID[i], kUsagePage, kUsage))
            return true;
    }
    return false;
}

// Reading is stopped and the signals are cut before the wrapper is deleted. Calling it without a
// device only clears the flag, so repeated calls do no harm.
void sennicfirmwareupdate::stopUSB()
{
    connected = false;
    if (!device)
        return;
    device->stopAsyncRead();
    disconnect(device, nullptr, this, nullptr);
    delete device;
    device = nullptr;
}

// ---------------------------------------------------------------- timers

void sennicfirmwareupdate::refreshTimeoutTimer(unsigned int ms)
{
    if (!timeoutTimer) {
        timeoutTimer = new QTimer(this);
        timeoutTimer->setSingleShot(true);
        connect(timeoutTimer, &QTimer::timeout, this, &sennicfirmwareupdate::onTimeout);
    }
    timeoutTimer->stop();
    timeoutTimer->start(int(ms));
}

// The timer repeats by itself; performNextStep stops it on entry, so a step runs once for each
// arming.
void sennicfirmwareupdate::refreshProcessTimer(unsigned int ms)
{
    if (!stepTimer) {
        stepTimer = new QTimer(this);
        connect(stepTimer, &QTimer::timeout, this, &sennicfirmwareupdate::performNextStep);
    }
    stepTimer->stop();
    stepTimer->start(int(ms));
}

// The timers may be the sender of the slot that drops them.
void sennicfirmwareupdate::killTimeoutTimer()
{
    if (!timeoutTimer)
        return;
    timeoutTimer->stop();
    timeoutTimer->disconnect(this);
    timeoutTimer->deleteLater();
    timeoutTimer = nullptr;
}

void sennicfirmwareupdate::killProcessTimer()
{
    if (!stepTimer)
        return;
    stepTimer->stop();
    stepTimer->disconnect(this);
    stepTimer->deleteLater();
    stepTimer = nullptr;
}

// ---------------------------------------------------------------- run

void sennicfirmwareupdate::startUpgrade()
{
    step = 0;
    QTimer::singleShot(250, this, &sennicfirmwareupdate::upgrade);
}

// A controller found running its application starts at step 2. One found in its bootloader starts
// at step 6, with no calibration saved, so steps 2 to 5 and later step 18 are left out.
void sennicfirmwareupdate::upgrade()
{
    // Must be nonzero before connecting, since finishUpdate emits updateComplete only while a run
    // is under way.
    step = 1;
    calibrationSaved = false;
    transferOffset = 0;
    if (connectToBoard()) {
        step = 2;
    } else if (connectToBoot()) {
        step = 6;   // recovery: the controller waits in its bootloader
    } else {
        fail("*** Failed to connect to application");
        finishUpdate(false);
        return;
    }
    refreshTimeoutTimer(5000);
    refreshProcessTimer(10);
}

void sennicfirmwareupdate::finishUpdate(bool success)
{
    // The step is cleared before the signal goes out, so a nested or second call emits nothing and
    // a run reports its result once.
    if (step != 0) {
        step = 0;
        emit updateComplete(success);
    }
    stopUSB();
    killTimeoutTimer();
    killProcessTimer();
}

void sennicfirmwareupdate::onTimeout()
{
    fail("*** Timeout");
    finishUpdate(false);
}

// Programming fills 0 to 88 percent: 1000 of 4000 bytes give 22. Later steps add one percent each,
// from 90 at step 9 to 100 at step 19. Steps below 8 report nothing.
void sennicfirmwareupdate::updateProgress(unsigned int done, unsigned int total)
{
    if (step < 8)
        return;
    int percentage;
    if (step == 8)
        percentage = total ? int(double(done) / double(total) * 88.0) : 0;
    else
        percentage = int(step) + 81;
    qDebug().noquote() << QStringLiteral("Progress = %1%").arg(percentage);
    emit update(percentage, step == 11 ? 1 : 0);
}

// A failed send has already run finishUpdate and set the step to 0. The "if (step == n)" tests
// after sending keep such a run from being revived, since arming a timer would create it anew.
void sennicfirmwareupdate::performNextStep()
{
    if (stepTimer)
        stepTimer->stop();
    // Steps 5 and 11 open the connection themselves, so they have to run without one.
    if (!connected && step != 5 && step != 11)
        return;
    switch (step) {
    case 2: getID(); break;
    case 3: requestCalibrationData(); break;
    case 4:
        resetToBootloader();
        if (step == 4) {
            // No reply is awaited here. The first look for the bootloader comes after 5 seconds
            // and repeats 2 seconds after each failure, until the 30-second limit ends the run.
            step = 5;
            refreshTimeoutTimer(30000);
            refreshProcessTimer(5000);
        }
        break;
    case 5:
        if (connectToBoot()) {
            step = 6;
            refreshProcessTimer(10);
        } else {
            fail("*** Attempting to connect to bootloader");
            refreshProcessTimer(2000);
        }
        break;
    case 6:
        eraseFlash();
        if (step == 6) {
            step = 7;
            refreshTimeoutTimer(20000);
            refreshProcessTimer(1000);
        }
        break;
    case 7:
        queryErase();
        // Asks again every second until the bootloader answers. The 20 seconds set in step 6 are
        // not renewed, so they bound the whole erase.
        if (step == 7)
            refreshProcessTimer(1000);
        break;
    case 8:
        if (upgradeFirmware()) {
            step = 9;
            refreshProcessTimer(10);
        }
        break;
    case 9:
        bootToApplication();
        if (step == 9) {
            step = 10;
            refreshProcessTimer(10);
        }
        break;
    case 10:
        // Armed before sending, so that a failed reset() can drop both timers again. The
        // application is first looked for after 25 seconds, which leaves about 5 for the retries
        // of step 11.
        refreshTimeoutTimer(30000);
        refreshProcessTimer(25000);
        reset();
        if (step == 10)
            step = 11;
        break;
    case 11:
        if (connectToBoard()) {
            setupToBoot();
            // These 10 seconds also cover steps 12 to 18, none of which renews them.
            if (step == 11)
                refreshTimeoutTimer(10000);
        } else {
            fail("*** Attempting to connect to application");
            refreshProcessTimer(1000);
        }
        break;
    case 12: getID(); break;
    case 13:
        scheme.populate_specific_record();
        configureSchemeSpecific();
        break;
    case 14: querySchemeHardware(); break;
    case 15: configureSchemeHardware(); break;
    case 16: configureSchemeStructure(); break;
    case 17: configureSchemeLayout(); break;
    case 18: sendCalibrationData(); break;
    case 19:
        resetScanner();
        if (step == 19) {
            refreshTimeoutTimer(1000);
            killProcessTimer();
        }
        break;
    default: break;
    }
    updateProgress(0, 0);
}

void sennicfirmwareupdate::onDataReceived(QByteArray packet, unsigned long bytesRead)
{
    if (step == 0 || bytesRead == 0 || packet.isEmpty())
        return;
    // Takes the smaller of the two sizes, so the checks below stay within the bytes actually held.
    const size_t length = std::min<size_t>(bytesRead, size_t(packet.size()));
    const auto* r = reinterpret_cast<const unsigned char*>(packet.constData());
    if (r[0] == kBootQuery) {
        // Only the query of step 7 is answered so; programming starts nowhere else.
        if (step == 7) {
            step = 8;
            refreshProcessTimer(10);
        }
        return;
    }
    if (r[0] != kReportId)
        return;
    if (!replyValid(r, length)) {
        fail("*** Failed checksum");
        finishUpdate(false);
        return;
    }
    const unsigned char code = r[kReplyCode];
    // Replies other than the two calibration ones must carry these two bytes, or they are ignored
    // without ending the run.
    if (code != ReadCalibrationArea && code != WriteCalibrationArea && (r[2] != 0x01 || r[3] != 0x11))
        return;
    switch (code) {
    case GetIdentity:
        versionByte = r[6];
        if (step == 2) {
            // Judges the firmware found before flashing: 52 ends the run here, 53 goes on. Nothing
            // has been erased yet.
            if (versionByte < kMinimumVersionByte) {
                fail("*** Board cannot be upgraded");
                finishUpdate(false);
                return;
            }
            step = 3;
        } else if (step == 12) {
            // Judges the firmware now running: versions 60 to 79 get the scheme's records, others
            // go straight to the calibration, or to the scanner reset if none was saved.
            if (versionByte >= kSchemeVersionFirst && versionByte <= kSchemeVersionLast && scheme.loaded)
                step = 13;
            else
                step = calibrationSaved ? 18 : 19;
        } else {
            return;
        }
        break;
    case ReadCalibrationArea:
        // The step moves on even if no calibration could be taken from the reply; the flag then
        // makes the run skip step 18.
        if (calibrationFromReply(r, length, savedCalibration.data()))
            calibrationSaved = true;
        if (step != 3)
            return;
        step = 4;
        break;
    case WriteCalibrationArea:
        if (step != 18)
            return;
        step = 19;
        break;
    case ResetScanner:
        // Only the reply to the last step's own request ends the update.
        if (step == 19)
            finishUpdate(true);
        return;
    case SetUpToBoot:
        if (step != 11)
            return;
        step = 12;
        break;
    case ReadConfigurationArea:
        if (step != 14)
            return;
        onAreaReadReply(r);
        // A rejected piece has ended the run, and arming the timer below would bring a dropped
        // timer back.
        if (step == 0)
            return;
        break;
    case WriteConfigurationArea:
        if (step != 13 && (step < 15 || step > 17))
            return;
        onAreaWriteReply();
        break;
    default: return;
    }
    // Reached only when the reply belonged to the current step; the short delay lets
    // performNextStep send the next command from the event loop.
    refreshProcessTimer(10);
}

void sennicfirmwareupdate::onAreaReadReply(const unsigned char* reply)
{
    const unsigned offset = replyOffset(reply), length = replyLength(reply);
    // The length is tested first and the end is held to the 64 bytes of the record, so the copy
    // below cannot run past hardwareArea.
    if (length > kMaxPieceLength || offset + length > hardwareArea.size()) {
        fail("*** Area reply outside the hardware record");
        finishUpdate(false);
        return;
    }
    if (transferOffset == 0)
        hardwareArea.fill(0);
    std::memcpy(hardwareArea.data() + offset, reply + kReplyData, length);
    transferOffset += length;
    if (transferOffset >= hardwareArea.size()) {
        // Builds the records for areas 2 to 4, so steps 15 to 17 depend on this having run.
        scheme.mergeHardwareArea(hardwareArea.data(), hardwareArea.size());
        transferOffset = 0;
        step = 15;
    }
}

void sennicfirmwareupdate::onAreaWriteReply()
{
    // Area 1 is written by a single command, so its one reply finishes the step; the offset is
    // cleared for reading area 2.
    if (step == 13) {
        step = 14;
        transferOffset = 0;
        return;
    }
    const unsigned size = step == 17 ? unsigned(sizeof(record_layout)) : 64u;
    // Counts a full piece even when the last one was shorter, hence the comparison with "less
    // than" rather than equality. While bytes remain the step stays, and the next piece is sent
    // from the new offset.
    transferOffset += kMaxPieceLength;
    if (transferOffset < size)
        return;
    transferOffset = 0;
    if (step == 17)
        step = calibrationSaved ? 18 : 19;
    else
        ++step;
}

// ---------------------------------------------------------------- commands

bool sennicfirmwareupdate::sendCommand(unsigned char* record, unsigned int length)
{
    if (!connected || !device)
        return false;
    unsigned char sum = 0;
    // The sum covers the bytes from index 4 and keeps its low 8 bits: 0xF0 + 0x20 gives 0x10.
    for (unsigned i = 4; i < kRecordLength && i < length; ++i)
        sum = static_cast<unsigned char>(sum + record[i]);
    record[kChecksum] = sum;
    unsigned long written = 0;
    device->write(kReportId, record, length + 1, written);
    // The expected count is one higher than the length because the report id is sent ahead of the
    // record.
    if (written != length + 1) {
        fail("*** Failed to write command");
        finishUpdate(false);
        return false;
    }
    return true;
}

bool sennicfirmwareupdate::sendBootCommand(unsigned char* command, unsigned int length)
{
    if (!connected || !device)
        return false;
    unsigned long written = 0;
    device->write(0, command, length + 1, written);
    if (written != length + 1) {
        fail("*** Failed to write boot command");
        finishUpdate(false);
        return false;
    }
    return true;
}

void sennicfirmwareupdate::getID()
{
    SennicCommandReport r = command(GetIdentity);
    sendCommand(r.data(), kRecordLength);
}

void sennicfirmwareupdate::requestCalibrationData()
{
    // Cleared before asking, so calibration from an earlier read is not written back.
    calibrationSaved = false;
    SennicCommandReport r = areaCommand(ReadCalibrationArea, AreaCalibration, 0, 0);
    sendCommand(r.data(), kRecordLength);
}

void sennicfirmwareupdate::resetToBootloader()
{
    SennicCommandReport r = command(ResetToBootloader);
    sendCommand(r.data(), kRecordLength);
}

void sennicfirmwareupdate::setupToBoot()
{
    SennicCommandReport r = command(SetUpToBoot);
    sendCommand(r.data(), kRecordLength);
}

void sennicfirmwareupdate::configureSchemeSpecific()
{
    SennicCommandReport r = areaCommand(WriteConfigurationArea, AreaSpecific, 0, sizeof(record_specific),
                                        reinterpret_cast<const uint8_t*>(&scheme.record_specific),
                                        sizeof(record_specific));
    sendCommand(r.data(), kRecordLength);
}

void sennicfirmwareupdate::querySchemeHardware()
{
    const auto n = uint16_t(std::min<unsigned>(64 - std::min(transferOffset, 64u), kMaxPieceLength));
    SennicCommandReport r = areaCommand(ReadConfigurationArea, AreaHardware, uint16_t(transferOffset), n);
    sendCommand(r.data(), kRecordLength);
}

// Sends one piece, starting at transferOffset, which onAreaWriteReply advances. Both the start and
// the length are clamped to the record, so no byte beyond it is read.
void sennicfirmwareupdate::configureSchemeArea(unsigned short area, const void* record, unsigned int size)
{
    const unsigned at = std::min(transferOffset, size);
    const auto n = uint16_t(std::min<unsigned>(size - at, kMaxPieceLength));
    SennicCommandReport r = areaCommand(WriteConfigurationArea, area, uint16_t(at), n,
                                        static_cast<const uint8_t*>(record) + at, n);
    sendCommand(r.data(), kRecordLength);
}

void sennicfirmwareupdate::configureSchemeHardware()
{
    configureSchemeArea(AreaHardware, &scheme.record_hardware, sizeof(record_hardware));
}

void sennicfirmwareupdate::configureSchemeStructure()
{
    configureSchemeArea(AreaStructure, &scheme.record_structure, sizeof(record_structure));
}

void sennicfirmwareupdate::configureSchemeLayout()
{
    configureSchemeArea(AreaLayout, &scheme.record_layout, sizeof(record_layout));
}

// Step 18 is entered only with calibrationSaved set, so the buffer holds what step 3 received.
void sennicfirmwareupdate::sendCalibrationData()
{
    SennicCommandReport r = calibrationWrite(AreaCalibration, savedCalibration.data());
    sendCommand(r.data(), kRecordLength);
}

void sennicfirmwareupdate::resetScanner()
{
    SennicCommandReport r = command(ResetScanner);
    sendCommand(r.data(), kRecordLength);
}

void sennicfirmwareupdate::eraseFlash()
{
    // The bytes not listed are zero, here and in the other boot commands.
    unsigned char c[kBootCommandLength] = {kBootErase};
    sendBootCommand(c, kBootCommandLength);
}

void sennicfirmwareupdate::queryErase()
{
    unsigned char c[kBootCommandLength] = {kBootQuery};
    sendBootCommand(c, kBootCommandLength);
}

void sennicfirmwareupdate::flush()
{
    unsigned char c[kBootCommandLength] = {kBootProgramComplete};
    sendBootCommand(c, kBootCommandLength);
}

void sennicfirmwareupdate::bootToApplication()
{
    unsigned char c[kBootCommandLength] = {kBootApplication, kBootApplicationKey};
    sendBootCommand(c, kBootCommandLength);
}

void sennicfirmwareupdate::reset()
{
    unsigned char c[kBootCommandLength] = {kBootReset};
    sendBootCommand(c, kBootCommandLength);
}

// Sends each block in chunks of up to 56 bytes and a flush after it, all within one call. A failed
// write closes the connection through finishUpdate, which ends both loops and makes the result
// false.
bool sennicfirmwareupdate::upgradeFirmware()
{
    const unsigned long total = image_.size();
    unsigned long sent = 0;
    for (const auto& [start, bytes] : image_.blocks) {
        if (!connected)
            break;
        const unsigned long end = start + bytes.size();
        for (unsigned long address = start; address < end && connected;) {
            const unsigned n = unsigned(std::min<unsigned long>(end - address, kProgramChunk));
            // Rounds the chunk up to a multiple of 4 with zeros. As 56 is such a multiple, only a
            // block's last chunk is padded: a 61-byte block goes out as 56 bytes, then 5 with 3
            // zeros, announced as 8.
            const unsigned pad = (4 - n % 4) % 4;
            unsigned char c[kBootCommandLength] = {kBootProgram, static_cast<unsigned char>(address),
                                                   static_cast<unsigned char>(address >> 8),
                                                   static_cast<unsigned char>(address >> 16),
                                                   static_cast<unsigned char>(address >> 24),
                                                   static_cast<unsigned char>(n + pad)};
            // Data and padding are aligned to the end of the command: 56 bytes start at index 8,
            // while 5 bytes with 3 of padding start at index 56.
            std::memcpy(c + kBootCommandLength - pad - n, bytes.data() + (address - start), n);
            if (!sendBootCommand(c, kBootCommandLength))
                break;
            sent += n;
            updateProgress(unsigned(sent), unsigned(total));
            // Renewed for each chunk, so a long image does not run into the limit left over from
            // the erase.
            refreshTimeoutTimer(3000);
            address += n;
        }
        if (connected)
            flush();
    }
    return connected;
}
