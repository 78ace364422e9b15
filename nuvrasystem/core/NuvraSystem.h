// The response-system library's entry: one object per process. It binds the
// client library, keeps every hub it has found by device handle, runs the one
// event thread and passes the hubs' writes and settings to the client library.
#pragma once

#include "AbstractAsEventHandler.h"
#include "HubDisplayInfo.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>

class NuvraWrapper;
class VarrowSDKInterface;

namespace boost {
class thread;
}

namespace Nuvrasystem {

class Hub;
class VirtualQuilletHub;
class VirtualRallio2Hub;

typedef int HubHandle_t;

class NuvraSystem : public QObject {
    Q_OBJECT
public:
    enum Error {
        Error_None = 0,
        Error_Failed = 1,
        Error_NotInitialised = 2,
        Error_DriverNotInstalled = 3,
        Error_BadPacketWrite = 4
    };
    Q_ENUM(Error)

    struct AsEvent {
        EventType type = EventType_Rescan;
        QByteArray data;
        AbstractAsEventHandler* handler = nullptr;
    };

    typedef void (*HubConnectedCallback)(Hub* hub, bool connected, void* user);

    static constexpr int kQueueMutexLimitMs = 10000;
    static constexpr HubHandle_t kRallio2HubHandle = 123379;
    static constexpr HubHandle_t kQuilletHubHandle = 12330;

    static NuvraSystem* instance();
    ~NuvraSystem() override;

    virtual bool initialiseNuvraWrapper();
    // Enumerates the hubs; this class itself makes none.
    virtual void updateHubs();

    bool initialise();
    bool shutdown();
    bool isInitialised() const { return m_initialised; }
    bool getHubList(QList<Hub*>* list);

    void asPostEvent(const AsEvent& event);
    void removeEvents(EventType type, AbstractAsEventHandler* handler);

    static void pnpCallback(void* user);
    static void processPacketCallback(int handle, const unsigned char* data, unsigned int length, void* user);

    void setHubConnectedCallback(HubConnectedCallback callback, void* user);
    void recordError(Error error);
    Error lastError() const { return m_lastError; }
    static QString errorAsString(Error error);
    VarrowSDKInterface* Varrow() const { return m_varrow; }

    // Mathematics of question texts and answers: 0 on success, out written
    // only then. Mixed texts are plain text with embedded <math> parts, each
    // replaced by open, the LaTeX (after its length as one character when
    // withLength) and close; withLength also selects the handsets' dialect.
    int translateTextMathmlToLatex(const QString& text, QString& out, const QString& open, const QString& close,
                                   bool withLength, bool mixed);
    int translateTextMathmlToLatex(const QString& text, QString& out, bool withLength, bool mixed);
    int translateTextLatexToMathml(const QString& latex, QString& mathml, bool expressionV2LatexFormat);

    // The hubs' road to the client library.
    bool sendCommand(Hub* hub, const QByteArray& bytes);
    void lockDriver();
    void unlockDriver();
    bool sendTouchInfoToOS(Hub* hub, const unsigned char* packet, unsigned char length);
    void setTouchSystemRedirectionEnabled(Hub* hub, bool enabled);
    bool getTouchSystemRedirectionEnabled(Hub* hub);
    void setLATEDetection(Hub* hub, bool enabled);
    bool getLATEDetection(Hub* hub);
    void setPenMode(Hub* hub, unsigned char mode);
    unsigned char getPenMode(Hub* hub);
    void setPenReportMode(Hub* hub, unsigned char pen, bool flag, unsigned char destination);
    void getPenReportMode(Hub* hub, unsigned char pen, unsigned char* destination);
    void setTouchReportMode(Hub* hub, unsigned char destination);
    void getTouchReportMode(Hub* hub, unsigned char* destination);

signals:
    void newHubConnected(Nuvrasystem::Hub* pHub);
    void hubDisconnected(Nuvrasystem::Hub* pHub);
    void newNuvraHubConnected(Nuvrasystem::HubHandle_t hubHandle);
    void nuvraHubDisconnected(Nuvrasystem::HubHandle_t hubHandle);
    void newLegacyHubConnected(Nuvrasystem::HubHandle_t hubHandle);
    void legacyHubDisconnected(Nuvrasystem::HubHandle_t hubHandle);
    void processPnpCallback();

protected:
    // libraryFile: the client library as dlopen finds it.
    explicit NuvraSystem(const QByteArray& libraryFile = QByteArray("libnuvraboardex.so"));

    // Adds a hub under its handle (the map owns it) and registers the packet
    // callback of its device.
    void insertHub(Hub* hub);
    NuvraWrapper* wrapper() const { return m_wrapper; }

    std::atomic<bool> m_initialised{false};
    int m_openSessionKind = 0;
    HubConnectedCallback m_hubConnectedCallback = nullptr;
    void* m_hubConnectedUser = nullptr;
    NuvraWrapper* m_wrapper = nullptr;
    // Guards the hub map and both information maps: shared on the packet
    // thread, exclusive for changes. A callback that asks for the hub list
    // inside a packet takes it shared again, which the lock allows.
    mutable std::shared_mutex m_hubsLock;
    QMap<HubHandle_t, Hub*> m_hubs;
    QMap<int, HubDisplayInfo> m_nuvraHubInfo;
    QMap<int, HubDisplayInfo> m_legacyHubInfo;
    Hub* m_sessionHub = nullptr;
    VarrowSDKInterface* m_varrow = nullptr;
    std::atomic<Error> m_lastError{Error_Failed};
    std::mutex m_queueMutex;
    std::condition_variable m_queueCondition;
    QList<AsEvent> m_queue;
    bool m_stop = false;   // under m_queueMutex
    VirtualRallio2Hub* m_rallio2Hub = nullptr;
    HubHandle_t m_rallio2HubHandle = kRallio2HubHandle;
    VirtualQuilletHub* m_quilletHub = nullptr;
    HubHandle_t m_quilletHubHandle = kQuilletHubHandle;
    QString m_quilletUrl;
    QString m_quilletUser;
    QString m_quilletPassword;

private:
    void nuvrasystemEventHandler();
    void stopEventThread();
    void deleteHubs();

    QByteArray m_libraryFile;
    std::unique_ptr<boost::thread> m_eventThread;
};

} // namespace Nuvrasystem

