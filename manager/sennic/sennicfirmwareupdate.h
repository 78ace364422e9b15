// The firmware updater of Sennic controllers: reads an enciphered firmware
// package (Intel HEX image and scheme), then saves the calibration, switches
// the controller into its bootloader, erases and programs the image, starts the
// new firmware, writes the scheme's configuration records and the calibration
// back and resets the scanner. A state machine of numbered steps driven by two
// timers and the controller's replies, all in the owner's (GUI) thread.
#pragma once

#include "hex_data.h"
#include "scheme.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

class HidWrapper;
class QTimer;

class sennicfirmwareupdate : public QObject {
    Q_OBJECT

public:
    static constexpr unsigned short kBootloaderVendor = 0x2309;
    static constexpr unsigned short kBootloaderProduct = 0x2001;
    static constexpr int kBootloaderUsagePage = 0xFF00;
    static constexpr int kBootloaderUsage = 1;

    static constexpr unsigned kBootCommandLength = 64;   // sent as 65 bytes, report id 0 first
    static constexpr unsigned kProgramChunk = 56;
    static constexpr unsigned char kMinimumVersionByte = 53;
    static constexpr unsigned char kSchemeVersionFirst = 60, kSchemeVersionLast = 79;

    sennicfirmwareupdate();
    ~sennicfirmwareupdate() override;

    // Package. The key is the manager setting teaPvKey unless one was given
    // with setTeaKey; a text that is not 32 hexadecimal digits is no key, and
    // no package loads under it.
    bool loadFile(const QString& path);
    bool validate(QString& message);
    void setTeaKey(const QString& hexKey);
    // Whole 8-byte blocks are deciphered with the key; the last length mod 8
    // bytes are copied. Without a valid key the bytes are copied unchanged.
    void decrypt(const char* source, char* destination, unsigned long length);
    void tea_decrypt(unsigned int* block, unsigned int* key);
    // The four key words from 32 hexadecimal digits (16 bytes in storage
    // order, each word little-endian); false for any other text.
    static bool parseTeaKey(const QString& text, unsigned int key[4]);

    void startUpgrade();
    // Whether a controller waits in its bootloader (or runs its application):
    // opened in a new wrapper and released at once (500 ms per attempt).
    bool sennicBootloaderDetected();
    bool sennicPresent();

    unsigned int currentStep() const { return step; }
    const intelhex::hex_data& image() const { return image_; }

signals:
    void update(int progress, int state);
    void updateComplete(bool success);

public slots:
    void upgrade();
    void performNextStep();
    void onDataReceived(QByteArray packet, unsigned long bytesRead);
    void onTimeout();

private:
    bool connectToBoard();
    bool connectToBoot();
    bool openDevice(unsigned short vendor, unsigned short product, unsigned char reportId, const char* what);
    void finishUpdate(bool success);
    void refreshTimeoutTimer(unsigned int ms);
    void refreshProcessTimer(unsigned int ms);
    void updateProgress(unsigned int done, unsigned int total);
    void stopUSB();
    void killTimeoutTimer();
    void killProcessTimer();

    bool sendCommand(unsigned char* record, unsigned int length);
    bool sendBootCommand(unsigned char* command, unsigned int length);
    void getID();
    void requestCalibrationData();
    void resetToBootloader();
    void setupToBoot();
    void configureSchemeSpecific();
    void querySchemeHardware();
    void configureSchemeArea(unsigned short area, const void* record, unsigned int size);
    void configureSchemeHardware();
    void configureSchemeStructure();
    void configureSchemeLayout();
    void sendCalibrationData();
    void resetScanner();
    void eraseFlash();
    void queryErase();
    void flush();
    void bootToApplication();
    void reset();
    bool upgradeFirmware();

    void onAreaReadReply(const unsigned char* reply);
    void onAreaWriteReply();
    bool keyWords(unsigned int key[4]);

    QTimer* timeoutTimer = nullptr;
    QTimer* stepTimer = nullptr;
    unsigned int step = 0;
    unsigned char versionByte = 0;
    ::scheme scheme;
    std::array<unsigned char, sizeof(record_hardware)> hardwareArea{};   // area 2 as read in step 14
    std::array<unsigned char, 36> savedCalibration{};
    bool calibrationSaved = false;
    intelhex::hex_data image_;
    bool connected = false;
    HidWrapper* device = nullptr;
    unsigned int transferOffset = 0;
    std::optional<QString> teaKey;   // never logged
};
