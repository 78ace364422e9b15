/*
 * Builds the byte buffers of the board's commands and leaves the sending to the callers. Each
 * frame starts as a zero-filled buffer of fixed size and has its meaningful bytes set by offset,
 * so untouched bytes go out as zero. The offsets do not count the report ID, which callers pass
 * separately when they write.
 */
#include "CorvelFrames.h"

namespace corvel {

// 501 is written as F5 01, and 0 with a minimum of 2 as 00 00. The minimum is no upper bound:
// 70000 takes three bytes, so the buffer needs room for the largest value passed.
int toLittleEndianCharArray(long value, char* buffer, int minimumBytes)
{
    int n = 0;
    unsigned long rest = value < 0 ? 0 : static_cast<unsigned long>(value);
    while (n < minimumBytes || rest != 0) {
        buffer[n++] = static_cast<char>(rest & 0xFF);
        rest >>= 8;
    }
    return n;
}

QByteArray commandFrame(const QByteArray& text, int sequence)
{
    // An empty array means refusal. An empty text still gives a full frame, so callers can test
    // isEmpty().
    if (text.size() > kMaxCommandText)
        return QByteArray();
    QByteArray frame(int(kCommandReportSize), '\0');
    // Counts the bytes after this field: kind, sequence, two fixed bytes, the two-byte text length
    // and the text. A text of 10 bytes gives 16 here and 10 at offset 6.
    toLittleEndianCharArray(6 + text.size(), frame.data(), 2);
    frame[2] = char(kFrameKindCommand);
    // The low byte alone is sent, so 256 goes out as 0.
    frame[3] = char(sequence & 0xFF);
    frame[4] = 0x20;
    frame[5] = 0;
    toLittleEndianCharArray(text.size(), frame.data() + 6, 2);
    frame.replace(kCommandHeaderSize, text.size(), text);
    return frame;
}

QByteArray stopFrame(int sequence)
{
    QByteArray frame(int(kCommandReportSize), '\0');
    // Kind and sequence are the two bytes that follow the length.
    toLittleEndianCharArray(2, frame.data(), 2);
    frame[2] = char(kFrameKindStop);
    frame[3] = char(sequence & 0xFF);
    return frame;
}

QByteArray laserFeature(bool on)
{
    QByteArray data(int(kLaserReportSize) - 1, '\0');
    data[0] = 0x05;
    data[1] = ':';
    data[2] = 'V';
    data[3] = 'L';
    data[4] = on ? 1 : 0;
    data[5] = 0x0D;
    return data;
}

QByteArray calibrationFrame(CALIBRATION_COMMAND command, unsigned char mode, unsigned char parameter,
                            unsigned char step)
{
    QByteArray frame(kCalibrationBufferSize, '\0');
    switch (command) {
    case CALIBRATION_START: {
        static const unsigned char tail[] = {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F};
        frame[0] = 0x13;
        frame[2] = 0x01;
        frame[3] = char(mode);
        frame[4] = char(parameter);
        // Fills bytes 11 to 18; bytes 5 to 10 stay zero.
        for (int k = 0; k < 8; ++k)
            frame[11 + k] = char(tail[k]);
        break;
    }
    case CALIBRATION_STEP_SHOWN:
        frame[0] = 0x02;
        frame[2] = 0x07;
        frame[3] = char(step);
        break;
    case CALIBRATION_STOP:
        frame[0] = 0x01;
        frame[2] = 0x02;
        break;
    case CALIBRATION_KEEP_ALIVE:
        frame[0] = 0x01;
        frame[2] = 0x03;
        break;
    }
    return frame;
}

// Not built through CALIBRATION_START, because that would add the tail bytes.
QByteArray cameraVisibleStartFrame()
{
    QByteArray frame(kCalibrationBufferSize, '\0');
    frame[0] = 0x13;
    frame[2] = 0x01;
    frame[3] = char(kModeCameraVisible);
    return frame;
}

} // namespace corvel
