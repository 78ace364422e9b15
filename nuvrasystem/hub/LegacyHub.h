// The first-generation response hub, over USB or a serial line, with the
// board it may belong to. Its handsets and slates are kept in a settings
// file shared by every user of the machine (one group per hub), read when
// the hub connects and written when a registration or removal ends.
//
// The hub's device lock guards the handset and slate lists and the settings
// object: the packet thread appends to the lists while a registration runs.
#pragma once

#include "Device.h"
#include "Hub.h"
#include "RegistrationCode.h"

#include <QList>
#include <QString>

class QSettings;

namespace Nuvrasystem {

class LegacyNuvraboard;

class LegacyHub : public Hub {
    Q_OBJECT
public:
    static constexpr int kSerialConfigureTimeoutMs = 160;
    static constexpr int kSerialEnableTimeoutMs = 1000;
    static constexpr const char* kStandAloneGroup = "LegacyVoteHub";

    LegacyHub(NuvraSystem* system, int handle, quint64 serialNumber, bool connected, bool belongsToBoard,
              int connectionType, int productId, int penCount, int touchCount, int eraserCount, bool thirdParty);
    ~LegacyHub() override;

    static bool determineIfSupportsRegistration(int productId);
    static bool determineIfWX7Board(int productId);
    static int determinePenCount(int productId);
    static QChar toLegacyPINChar(ushort ch);
    // The settings file shared by the machine's users.
    static QString settingsFilePath();

    // Overrides, in the order of the base's virtual operations.
    bool isPenPacket(const QByteArray& packet) override;
    void getPenData(const QByteArray& packet, quint8& penId, int& x, int& y, bool& tip, bool& barrel,
                    bool& third) override;
    bool isHubBusy() override;
    bool hasWX7Board() const override;
    bool supportsRegistration() const override;
    int penCount() const override;
    int getNumTouchesSupported() override;
    bool isTouchSupported() override;
    int getNumErasesSupported() override;
    bool isEraseSupported() override;
    void setConnected(bool connected) override;
    Type hubType() override;
    bool getDeviceCount(Device::Type type, int* count) override;
    bool getDeviceList(Device::Type type, QList<Device*>* list) override;
    bool getCompleteDeviceList(QList<Device*>* list) override;
    bool readRegisteredDevicesLists() override;
    void processPacket(const QByteArray& packet) override;
    bool processPinNamingSessionResponse(const QByteArray& packet, quint32& uid, QString& name) override;
    bool stopSession() override;
    quint32 getDeviceId(quint32 address) override;
    ConnectionType connectionType() override;
    bool setHubBusyCallback(HubBusyCallback callback, void* user) override;
    bool preprocessNuvravoteSession() override;

    bool configureHub();
    bool getSlateChannel(quint8& channel);
    bool getVoteChannel(quint8& channel);
    bool getBoardID(quint8& id);
    bool getRFBand(quint8& band);
    bool changeSlateChannel(quint8 channel);
    bool changeVoteChannel(quint8 channel);
    bool changeBoardID(quint8 id);
    bool clearHub();
    bool clearHubOfVotes();
    bool clearHubOfSlates();
    bool clearVoteWithID(quint64 uid);
    bool disableSlates();
    bool useRFSlates();
    bool startVoteRegistrationSession();
    bool stopVoteRegistrationSession();
    bool startSlateRegistrationSession();
    bool stopSlateRegistrationSession();
    bool startSlatePINRegistration(quint8 slateId, RegistrationCode code);
    bool enableSlate(quint8 slateId);
    bool removeSlate(quint8 slateId);
    bool startVoteTestSession();
    bool readNuvravoteList(QList<Device*>* list);
    bool readNuvraSlateList(QList<Device*>* list);
    int nuvraboardCount();
    void removeVotes();
    void removeSlates();
    bool readDevicesInformation(Device::Type type);
    // False (and Error_Failed) when the file could not be written.
    bool writeDevicesInformation(Device::Type type);

    QString expectedPin() const;

signals:
    void voteDeviceRegistered(quint32 deviceId, bool batteryLow, int deviceVersion);
    void generatePinforSlateRegistration(quint8);
    void slateDeviceRegistered(quint8);

private:
    QString groupName() const;
    bool resetSteps();
    bool changeChannel(const QByteArray& command, quint8 channel, int& stored);
    bool holdsVote(quint32 uid) const;
    bool holdsSlate(quint32 uid) const;

    LegacyNuvraboard* m_board = nullptr;
    ConnectionType m_connectionType;
    QList<Device*> m_votes;
    QList<Device*> m_slates;
    QSettings* m_settings = nullptr;
    int m_slateChannel = 0;
    int m_voteChannel = 0;
    int m_boardId = 0;
    int m_rfBand = 0;
    bool m_belongsToBoard;
    bool m_supportsRegistration;
    bool m_wx7Board;
    int m_penCount;
    QString m_expectedPin;   // under m_deviceLock
};

} // namespace Nuvrasystem
