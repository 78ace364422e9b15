// The abstract classroom response hub. The order of the virtual operations
// and the signals is the library's exported interface: drivers and clients
// built against it rely on it.
#pragma once

#include "AbstractAsEventHandler.h"
#include "ApplicationFileInfo.h"
#include "Device.h"
#include "IResponseHandler.h"
#include "RegistrationCode.h"
#include "ResponseHandler.h"
#include "SessionOptions.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <typeinfo>

// Only pointers to these types appear in this header, so forward declarations are enough. They
// must stay outside the namespace, because declaring them inside it would create different,
// unrelated types.
class PresenterClient;
class QTimer;
class VarrowSDKInterface;

namespace Nuvrasystem {

class EnhancedGenericSession;
class EnhancedQuestionSession;
class NuvraSystem;
class NuvravoteSession;

// Common base of the hub drivers. A driver implements the pure virtual operations and registers
// one reply queue per reply type; the exchange templates then pair a written command with the
// packets that arrive in that queue. Results reach clients in two ways, through plain function
// callbacks with a user pointer and through Qt signals. Public calls and the packet thread share
// state, so the locks and atomics at the end of the class set the threading rules. QObject has to
// remain the first base, as moc requires.
class Hub : public QObject, public AbstractAsEventHandler {
    Q_OBJECT
public:
    // The numbers are spelled out because they are part of the exported interface; give a new
    // error a new number instead of renumbering. Error_Failed, not Error_None, is what a new hub
    // holds before anything has been recorded.
    enum Error {
        Error_None = 0,
        Error_Failed = 1,
        Error_NotSupported = 2,
        Error_NotConnected = 3,
        Error_CommsFailure = 4,
        Error_Busy = 5,
        Error_BadQuestionId = 6,
        Error_StringTooLong = 7,
        Error_NumOfOptionsNotWithinTheRange = 8,
        Error_NumOfResponsesNotWithinTheRange = 9,
        Error_ScaleValueNotWithinTheRange = 10,
        Error_ResponseSizeNotWithinTheRange = 11,
        Error_NumOfResponsesExceedsNumOfOptions = 12,
        Error_InCompleteAnswer = 13,
        Error_NameLengthNotWithinTheRange = 14,
        Error_CannotStartSessionBecauseCurrentlyInSession = 15,
        Error_InvalidSessionForRequest = 16,
        Error_InvalidParameter = 17,
        Error_InvalidMMLEquation = 18,
        Error_InvalidEquationAnswer = 19
    };
    // Registers the enumerators with the meta-object, so QMetaEnum can turn a value into its name
    // at run time.
    Q_ENUM(Error)

    enum Type { Type_Legacy = 1, Type_TwoPointFourGHz = 2 };
    enum ConnectionType { ConnectionType_Serial = 1, ConnectionType_USB = 2 };
    enum SessionType {
        SessionType_Multichoice = 1,
        SessionType_YesNo = 2,
        SessionType_TrueFalse = 3,
        SessionType_Likert = 4,
        SessionType_Numeric = 5,
        SessionType_Text = 6,
        SessionType_SortInOrder = 7,
        SessionType_Message = 8
    };
    enum VotingMode : int { VotingMode_Single = 0, VotingMode_Multiple = 1 };
    // Three-valued, like TrueFalseResponse: do not convert either to bool, since Other (2) would
    // become true just as Yes (1) does.
    enum YesNoResponse { YesNoResponse_No = 0, YesNoResponse_Yes = 1, YesNoResponse_Other = 2 };
    enum TrueFalseResponse { TrueFalseResponse_False = 0, TrueFalseResponse_True = 1, TrueFalseResponse_Other = 2 };

    // Pen, touch and eraser reports.
    enum PenEvent {
        PenEvent_None = 0,
        PenEvent_Move = 1,
        PenEvent_TipPressed = 2,
        PenEvent_TipReleased = 3,
        // Value 4 is not assigned. Keep the gap, because closing it would change the numbers that
        // clients were built with.
        PenEvent_BarrelPressed = 5,
        PenEvent_BarrelReleased = 6
    };
    enum PenType { PenType_0 = 4000, PenType_1 = 4001 };
    enum PenHardwareMode { PenHardwareMode_0 = 5000, PenHardwareMode_1 = 5001, PenHardwareMode_2 = 5002 };
    enum PenReportMode { PenReportMode_System = 6000, PenReportMode_Clients = 6001, PenReportMode_Both = 6002 };
    typedef quint8 TouchReportMode;
    enum EraseReportMode { EraseReportMode_Off = 0, EraseReportMode_On = 1 };
    // PenMode and TouchReportMode are both plain quint8 aliases, so the compiler accepts one in
    // place of the other, or any byte, without complaint.
    typedef quint8 PenMode;
    enum TouchInfoPacketType { TouchInfoPacketType_Touch = 0, TouchInfoPacketType_Pen = 1 };

    // One contact. In the record layout below, id and status share the first byte, so an id runs
    // from 0 to 127.
    struct TouchInfo {
        quint8 id = 0;
        int x = 0;
        int y = 0;
        int radius = 0;
        bool status = false;
    };
    struct EraserInfo {
        quint8 id = 0;
        int x = 0;
        int y = 0;
        int xRadius = 0;
        int yRadius = 0;
        bool status = false;
    };
    struct PenInfo {
        int penNumber = 0;
        PenType penType = PenType_0;
        // reportMode and hardwareMode are plain ints that start at 0, which is neither a
        // PenReportMode (6000 to 6002) nor a PenHardwareMode (5000 to 5002). Until a mode has been
        // stored, a cast to the enum gives no named value.
        int reportMode = 0;
        int hardwareMode = 0;
        // A pen report carries button states, while PenEvent names changes. Telling a press from a
        // move therefore needs the state before the report, which these two flags can hold for
        // each pen.
        bool tipPressed = false;
        bool barrelPressed = false;
    };

    // Report packets: [length][type] and records.
    static const quint8 TouchStatusPacket_Control = 0xA5;
    // Control values of 0x80 and above are declared quint8, but QByteArray holds char. Where char
    // is signed, the byte 0xA5 reads as -91 and never equals 165, so cast the packet byte to
    // quint8 before comparing.
    static const int TouchStatusPacket_Offset_Control = 1;
    static const int TouchStatusPacket_Offset_Length = 0;
    static const int TouchStatusPacket_Offset_Status = 6;
    // These static const members are not inline. Using one as a compile-time value is fine, but
    // binding it to a const reference, as qMin does, needs a definition outside the class in order
    // to link.
    static const int TouchStatusPacket_Length = 8;
    static const quint8 TouchPacket_Control = 0x45;
    static const int TouchPacket_Offset_Control = 1;
    // The header is the length byte and the control byte, so records start at index 2.
    static const int TouchPacket_Header_Length = 2;
    // One byte for id and status, then two each for x, y and radius: 1 + 2 + 2 + 2 = 7. A packet
    // with three touches is 2 + 3 * 7 = 23 bytes, and the x of its second touch starts at 2 + 7 +
    // 1 = 10. The record size and the offsets must change together.
    static const int Touch_Length = 7;
    static const int Touch_Id_Offset = 0;
    static const int Touch_X_Offset = 1;
    static const int Touch_Y_Offset = 3;
    static const int Touch_Radius_Offset = 5;
    // The cast is needed because 0x80 does not fit a signed char. For the first byte 0x83 this
    // mask finds the status bit set and the id mask leaves 3. Test the masked result against zero,
    // not against 0x80: with signed char it is -128.
    static const char Touch_Status_Data_Mask = char(0x80);
    static const char Touch_Id_Data_Mask = 0x7F;
    static const char EraserPacket_Control = 0x46;
    static const int EraserPacket_Offset_Control = 1;
    static const int EraserPacket_Header_Length = 2;
    // Two bytes longer than a touch record because an eraser has separate x and y radii: 1 + 4 * 2
    // = 9. Two erasers make a packet of 2 + 2 * 9 = 20 bytes.
    static const int Eraser_Length = 9;
    static const int Eraser_Id_Offset = 0;
    static const int Eraser_X_Offset = 1;
    static const int Eraser_Y_Offset = 3;
    static const int Eraser_X_Radius_Offset = 5;
    static const int Eraser_Y_Radius_Offset = 7;
    static const char Eraser_Status_Data_Mask = char(0x80);
    static const char Eraser_Id_Data_Mask = 0x7F;
    static const int PenPacket_Length = 8;
    static const char PenPacket_Control = 0x21;
    static const int PenPacket_Offset_Length = 0;
    static const int PenPacket_Offset_Control = 1;
    // The serial form is one byte longer than the other pen packet and has its control byte at
    // index 2 instead of 1, with a different value. The form has to be known before the control
    // byte is tested.
    static const int PenPacket_Serial_Length = 9;
    static const char PenPacket_Serial_Control = 1;
    static const int PenPacket_Serial_Offset_Length = 0;
    static const int PenPacket_Serial_Offset_Control = 2;
    // Pens are numbered from 1, so a loop over them runs from 1 to 4 inclusive and 0 is not a pen.
    static const int MaximumPens = 4;
    static const quint8 ReenumerartePacket_Control = 0xA0;
    static const int ReenumerartePacket_Offset_Control = 1;
    static const quint8 RFChangeStatePacket_Control = 0x56;
    static const int RFChangeStatePacket_Offset_Control = 1;
    static const int RFChangeStatePacket_Offset_PreviousState = 2;
    // Both states can be read only from a packet of at least 4 bytes, so check the size before
    // using this offset.
    static const int RFChangeStatePacket_Offset_NewState = 3;
    static const char chEndOfString = 13;
    static constexpr const char* cmdPenType = ":PK";
    static constexpr const char* cmdPenHardwareMode = ":PN";
    static const int ReenumerateDelayMs = 3000;

    // Callbacks: the hub first, the registered user pointer last (the text and
    // asynchronous response callbacks carry one more flag after it).
    typedef void (*VoteCallback)(Hub*, quint32 uid, int vote, bool batteryLow, void* user);
    // The callbacks are plain function pointers, so a lambda with captures cannot be passed.
    // Whatever state a client needs has to travel through the user pointer.
    typedef void (*PinNamingCallback)(Hub*, quint32 uid, const QString& name, void* user);
    typedef void (*PenEventCallback)(Hub*, quint32 penId, int x, int y, bool tipPressed, bool barrelPressed,
                                     void* user);
    // The list is passed by value, so the callback may keep or change it without touching the
    // hub's data.
    typedef void (*TouchEventCallback)(Hub*, QList<TouchInfo> touches, void* user);
    typedef void (*TouchStatusCallback)(Hub*, bool running, void* user);
    typedef void (*EraserEventCallback)(Hub*, QList<EraserInfo> erasers, void* user);
    typedef void (*BatteryLowCallback)(Hub*, quint32 uid, void* user);
    typedef void (*HubBusyCallback)(Hub*, bool busy, void* user);
    typedef void (*TextResponseCallback)(Hub*, quint32 uid, int questionId, const QString& response, void* user);
    typedef void (*YesNoCallback)(Hub*, quint32 uid, int questionId, YesNoResponse response, void* user);
    typedef void (*TrueFalseCallback)(Hub*, quint32 uid, int questionId, TrueFalseResponse response, void* user);
    typedef void (*LikertCallback)(Hub*, quint32 uid, int questionId, int value, void* user);
    typedef void (*TextSessionCallback)(Hub*, quint32 uid, int questionId, const QString& response, void* user,
                                        bool valid);
    typedef void (*MessageReadCallback)(Hub*, quint32 uid, int questionId, void* user);
    typedef void (*EndUserNameCallback)(Hub*, quint32 uid, int questionId, const QString& name, void* user);
    // The data arrives by reference and the signature does not promise that it outlives the call.
    // A callback that needs it later must take a copy.
    typedef void (*AsyncGetMessageCallback)(Hub*, quint32 uid, const QByteArray& data, void* user);
    typedef void (*AsyncResponseCallback)(Hub*, quint32 uid, const QByteArray& data, void* user, bool flag);

    Hub(NuvraSystem* system, int handle, quint64 serialNumber, bool connected, int productId);
    ~Hub() override;

    virtual bool getTouchStatus(quint8* status, quint8* numTouches);
    // The pure operations are those each concrete driver has to supply; the other virtual ones
    // have a base implementation that a driver may replace.
    virtual bool isPenPacket(const QByteArray& packet) = 0;
    // Returns nothing and so cannot report a packet of the wrong kind; test with isPenPacket
    // first.
    virtual void getPenData(const QByteArray& packet, quint8& penId, int& x, int& y, bool& tip, bool& barrel,
                            bool& third) = 0;
    virtual quint64 serialNumber();
    virtual int productId();
    virtual bool isHubBusy() = 0;
    virtual bool hasWX7Board() const = 0;
    virtual bool supportsRegistration() const = 0;
    virtual int penCount() const = 0;
    virtual int getNumTouchesSupported();
    virtual bool isTouchSupported() = 0;
    virtual int getNumErasesSupported();
    virtual bool isEraseSupported() = 0;
    virtual void setConnected(bool connected);
    virtual Type hubType() = 0;
    virtual bool isVirtual();
    virtual bool isReservedHubKind();
    virtual bool isQuilletHub();
    virtual int canRegisterVotingDevicesCount();
    virtual bool getDeviceCount(Device::Type type, int* count) = 0;
    virtual bool getExpressionTypeCount(Device::SubType subType, int* count);
    // The list receives pointers to devices that another thread may delete. Take deviceLock()
    // before this call, not after it, or a device could be gone between the return and the lock.
    // The mutex is recursive, so a thread that holds it can still call hub methods that lock it
    // again.
    virtual bool getDeviceList(Device::Type type, QList<Device*>* devices) = 0;
    virtual bool getCompleteDeviceList(QList<Device*>* devices) = 0;
    virtual bool readRegisteredDevicesLists() = 0;
    virtual PresenterClient* quilletPresenterClient();
    virtual void processPacket(const QByteArray& packet);
    virtual bool sendQuilletImageCard(const QByteArray& image, bool flag);
    virtual bool publishQuilletCollaborationMessage(QString a, QString b, QString c);
    virtual void sendQuilletPresenterIsActiveToRemote();
    virtual void sendQuilletCurrentLessonToRemote(QString a, QString b);
    virtual void sendQuilletCurrentCardToRemote(int a, int b);
    virtual void removeQuilletLearner(quint32 uid);
    virtual void setQuilletPollImage(const QByteArray& image);
    virtual void stopQuilletPoll();
    virtual void pauseQuilletPoll();
    virtual void resumeQuilletPoll();
    virtual QString getQuilletLastError();
    void handleAsEvent(EventType type, const QByteArray& data) override;
    // These range checks are virtual, so the accepted ranges can differ from one driver to
    // another. Ask the hub instead of hard-coding a limit in a client.
    virtual bool isValidNumberOfOptions(int numOptions);
    virtual bool isValidNumberOfResponses(int numResponses);
    virtual bool isValidLikertScaleValue(int scale);
    virtual bool isValidMaxResponseSize(int size);
    virtual bool isValidMaxNameLength(int length);
    virtual bool processPinNamingSessionResponse(const QByteArray& packet, quint32& uid, QString& name) = 0;
    virtual bool startVotingSession(VotingMode mode, VoteCallback callback, void* user);
    virtual bool startMultichoiceSession(int questionId, int numOptions, int numResponses, DisplayOption display,
                                         TimeUnit unit, int time, TextResponseCallback callback, void* user);
    virtual bool startYesNoSession(int questionId, bool flag, TimeUnit unit, int time, YesNoCallback callback,
                                   void* user);
    virtual bool startTrueFalseSession(int questionId, bool flag, TimeUnit unit, int time,
                                       TrueFalseCallback callback, void* user);
    virtual bool startLikertSession(int questionId, int scale, TimeUnit unit, int time, LikertCallback callback,
                                    void* user);
    virtual bool startNumericSession(int questionId, const QString& text, int maxResponseSize, TimeUnit unit,
                                     int time, TextResponseCallback callback, void* user);
    virtual bool startTextSession(int questionId, const QString& text, int maxResponseSize, TimeUnit unit,
                                  int time, bool flag, TextSessionCallback callback, void* user);
    virtual bool startSortInOrderSession(int questionId, int numOptions, int numResponses, DisplayOption display,
                                         TimeUnit unit, int time, TextResponseCallback callback, void* user);
    virtual bool startMessageSession(int questionId, const QString& text, TimeUnit unit, int time,
                                     MessageReadCallback callback, void* user);
    virtual bool stopSession();
    virtual bool resetHubSession();
    virtual int getHubState();
    virtual EnhancedQuestionSession* enhancedQuestionSession();
    virtual EnhancedGenericSession* getEnhancedGenericSession();
    virtual bool startExpressionEnduserNamingSession(int questionId, CharacterType type, int maxLength, bool flag,
                                                     EndUserNameCallback callback, void* user);
    virtual bool stopExpressionEndUserNamingSession();
    virtual bool startNuvravotePinNamingSession(int n, PinNamingCallback callback, void* user);
    virtual bool setBacklight(quint8 first, quint8 second);
    virtual quint32 getDeviceId(quint32 address) = 0;
    virtual ConnectionType connectionType();
    virtual bool asGetRegistrationPin(RegistrationCode& code);
    virtual bool startAsyncSession(AsyncGetMessageCallback getMessage, AsyncResponseCallback response, void* user);
    virtual bool startEnhancedGenericSession(AsyncResponseCallback response, void* user);
    virtual bool asyncSendMsg(quint32 uid, const QByteArray& message);
    virtual bool sendGenericAsyncMessage(quint32 uid, const QByteArray& message);
    virtual void setApplicationFileList(const QList<ApplicationFileInfo>& files);
    virtual bool asyncIsReadyToReceive(quint32 uid);
    virtual bool setHubBusyCallback(HubBusyCallback callback, void* user) = 0;
    virtual bool setPenEventCallback(PenEventCallback callback, void* user);
    virtual bool setTouchEventCallback(TouchEventCallback callback, void* user);
    virtual bool setTouchStatusEventCallback(TouchStatusCallback callback, void* user);
    virtual bool setEraserEventCallback(EraserEventCallback callback, void* user);
    // The list is taken by non-const reference and may be changed; pass a copy if the original is
    // still needed.
    virtual bool sendTouchInfoToOS(QList<TouchInfo>& touches, TouchInfoPacketType type);
    virtual bool setBatteryLowCallback(BatteryLowCallback callback, void* user);
    virtual bool preprocessNuvravoteSession();

    // A snapshot: the event thread may change the flag right after it is read, so a command sent
    // on the strength of it can still fail and its result has to be checked.
    bool isConnected() const { return m_connected; }
    // Held while the devices of a list read from the hub are used: the packet
    // thread replaces and deletes them under it.
    std::recursive_mutex& deviceLock() const { return m_deviceLock; }
    bool isThirdParty() const { return m_thirdParty; }
    int hubHandle() const { return m_handle; }
    // Meaningful only just after a call has failed. A successful exchange does not clear it, and
    // one value serves the threads using this hub, so a failure on another thread can replace it
    // before it is read.
    Error lastError() const { return m_lastError; }
    int sessionState() const { return m_sessionState; }
    int replyTimeout() const { return m_replyTimeout; }

    // Writes a command without waiting for a reply; an empty command (one a
    // builder refused) is not written and fails with Error_InvalidParameter.
    bool send(const QByteArray& command);
    void recordError(Error error);
    static QString errorAsString(Error error);
    NuvraSystem* system() const { return m_system; }
    VarrowSDKInterface* Varrow();
    bool readVirtualVoteFile(QStringList& votes);
    void enableEventRedirection(bool enable);
    bool getEnableEventRedirection();
    void setLATEDetection(bool enable);
    bool getLATEDetection();
    void lockDriver();
    void unlockDriver();

    // The command exchange: one at a time in the whole process.
    template <typename T>
    bool sendAndReceive(const QByteArray& command, T* reply, int timeoutMs);
    template <typename T>
    bool sendAndReceiveList(const QByteArray& command, QList<T>* replies);
    void reset(IResponseHandler* handler);
    bool getNextPacket(IResponseHandler* handler, QByteArray* packet, int timeoutMs);

    // Re-enumeration.
    static bool isReenumerartePacket(const QByteArray& packet);
    static bool isRFChangeStatePacket(const QByteArray& packet);
    void RFChangeStatePacketReceived(const QByteArray& packet);
    void reenumerateDevicesReceived();

    // Pen, touch and eraser reports.
    void findPenEvent(bool tip, quint8 penId, bool barrel, bool third, PenEvent& event);
    static bool isTouchPacket(const QByteArray& packet);
    static bool isEraserPacket(const QByteArray& packet);
    static bool isTouchStatusPacket(const QByteArray& packet);
    static void getTouchData(const QByteArray& packet, QList<TouchInfo>& touches);
    static void getEraserData(const QByteArray& packet, QList<EraserInfo>& erasers);
    bool setPenType(quint8 pen, PenType type);
    void getPenType(quint8 pen, PenType* type);
    bool setPenHardwareMode(quint8 pen, PenHardwareMode mode);
    void getPenHardwareMode(quint8 pen, PenHardwareMode* mode);
    bool setPenReportMode(quint8 pen, PenReportMode mode);
    void getPenReportMode(quint8 pen, PenReportMode* mode);
    void setTouchReportMode(TouchReportMode mode);
    void getTouchReportMode(TouchReportMode* mode);
    void setPenMode(PenMode mode);
    quint8 getPenMode();
    void setEraseReportMode(EraseReportMode mode);
    bool isTouchRunning();

signals:
    // Parameter types are written with their full namespace because moc records the text as it
    // stands, and string-based connections match on that text. Shortening a type here would break
    // clients that connect by the full name.
    void connected(Nuvrasystem::Hub* pHub);
    void disconnected(Nuvrasystem::Hub* pHub);
    void hubReset(Nuvrasystem::Hub* pHub);
    void hubBusy(Nuvrasystem::Hub* pHub);
    void reenumerateAfterTimeout(int nTimeout);
    void deviceListChanged();
    void voteReceived(Nuvrasystem::Hub* pHub, quint32 uid, int vote, int batterylow);
    void multichoiceSessionResponse(Nuvrasystem::Hub* pHub, quint32 uid, int questionId, QString response);
    void yesNoSessionResponse(Nuvrasystem::Hub* pHub, quint32 uid, int questionId,
                              Nuvrasystem::Hub::YesNoResponse response);
    void trueFalseSessionResponse(Nuvrasystem::Hub* pHub, quint32 uid, int questionId,
                                  Nuvrasystem::Hub::TrueFalseResponse response);
    void likertSessionResponse(Nuvrasystem::Hub* pHub, quint32 uid, int questionId, int likertValue);
    void numericSessionResponse(Nuvrasystem::Hub* pHub, quint32 uid, int questionId, QString response);
    void textSessionResponse(Nuvrasystem::Hub* pHub, quint32 uid, int questionId, QString response, bool bIsValid);
    void sortInOrderSessionResponse(Nuvrasystem::Hub* pHub, quint32 uid, int questionId, QString response);
    void messageSessionResponse(Nuvrasystem::Hub* pHub, quint32 uid, int questionId);
    void penEventReceived(Nuvrasystem::Hub* pHub, Nuvrasystem::Hub::PenEvent ePenEvent, quint8 nPenId, int nX,
                          int nY, bool bTipPressed, bool bBarrelPressed);
    void touchEventReceived(Nuvrasystem::Hub* pHub, QList<Nuvrasystem::Hub::TouchInfo> listTouchInfo);
    void touchStatusEventReceived(Nuvrasystem::Hub* pHub, bool bRunning);
    void eraserEventReceived(Nuvrasystem::Hub* pHub, QList<Nuvrasystem::Hub::EraserInfo> listEraserInfo);
    void endUserNamingSessionResponse(Nuvrasystem::Hub* pHub, quint32 uid, int questionId, QString response);
    void pinNamingSessionResponse(Nuvrasystem::Hub* pHub, quint32 uid, QString response);
    void batteryLow(Nuvrasystem::Hub* pHub, quint32 uid);
    void quilletDeviceRegistered(QString name, quint32 uid, Nuvrasystem::Device::SubType subType,
                                 QString learnerDeviceType);
    void quilletDeviceRemoved(int uid);
    void remoteControlMessage(QString from, QString type, QVariant data);
    void collaborationMessage(QVariantMap jsonMessage, QVariant data);
    void controllerRegister(bool isRegister);
    void quilletSessionDisconnected(bool bClosedForInactivity);
    void asyncGetMsg(Nuvrasystem::Hub* pHub, quint32 uid, QByteArray getMsgData);
    void asyncReceiveMsg(Nuvrasystem::Hub* pHub, quint32 uid, QByteArray msg, bool expressionV2LatexFormat);

private slots:
    void onReenumerateAfterTimeout(int nTimeout);
    void reenumerateDevices();

protected:
    // Creates the reply queue of T; drivers call it in their constructors.
    template <typename T>
    void registerResponseHandler();
    template <typename T>
    static QString responseTypeName()
    {
        // The text is specific to the compiler, so it serves only as a key within the running
        // process. Do not store it or compare it with a literal.
        return QString::fromLatin1(typeid(T).name());
    }
    // The exchanges test the result for null, which is what they get for a reply type whose queue
    // was not registered, and then return false before writing anything.
    IResponseHandler* responseHandler(const QString& typeName) const;
    // The pen table of a driver: pens 1 to MaximumPens, each set to hardware
    // mode 5001, report mode 6000 and pen type 4000 on the board.
    void createPenRecords();
    void processPenReport(const QByteArray& packet);
    // The vote step of the dispatch in session state 9; true when the packet was a vote.
    bool processVotePacket(const QByteArray& packet);
    // The system's write of one command; false on failure (nothing recorded).
    bool writeCommand(const QByteArray& command);
    // Both exchanges call this while holding m_sendReceiveMutex: with their queue before the
    // command is written, and with null once the exchange is over.
    void setCurrentHandler(IResponseHandler* handler);

    // In milliseconds. sendAndReceiveList applies it to each packet, while sendAndReceive uses the
    // timeout its caller passes.
    int m_replyTimeout = 100;
    // -1 cannot be a real count, so it stays distinct from 0 touches; the eraser count below
    // starts the same way.
    int m_touchCount = -1;
    int m_eraserCount = -1;
    bool m_thirdParty = false;
    // A QTimer may be started and stopped only in the thread it lives in. Code on the packet
    // thread has to hand the request over, for which a signal such as reenumerateAfterTimeout is
    // suited.
    QTimer* m_reenumerateTimer = nullptr;
    // Each callback is stored with its own user pointer, and the two belong together. The hub
    // cannot tell when the object behind the pointer has gone, so the client must keep it alive
    // for as long as the callback is registered.
    PinNamingCallback m_pinNamingCallback = nullptr;
    void* m_pinNamingUser = nullptr;
    PenEventCallback m_penEventCallback = nullptr;
    void* m_penEventUser = nullptr;
    TouchEventCallback m_touchEventCallback = nullptr;
    void* m_touchEventUser = nullptr;
    TouchStatusCallback m_touchStatusCallback = nullptr;
    void* m_touchStatusUser = nullptr;
    EraserEventCallback m_eraserEventCallback = nullptr;
    void* m_eraserEventUser = nullptr;
    NuvraSystem* m_system;
    // Keyed by responseTypeName. Drivers fill it in their constructors and the exchanges look it
    // up before taking any lock, so registering a type later could change the map under a reader.
    // It holds plain pointers: removing an entry does not delete the queue.
    QMap<QString, IResponseHandler*> m_responseHandlers;
    int m_handle;
    quint64 m_serialNumber;
    std::atomic<bool> m_connected;   // set by the event thread, read by any
    std::atomic<Error> m_lastError{Error_Failed};   // written by the exchanges of any thread
    NuvravoteSession* m_votingSession = nullptr;   // under m_deviceLock
    // Guards the voting session and a driver's device lists and address map:
    // the packet thread reads them while other threads replace them.
    mutable std::recursive_mutex m_deviceLock;
    // Not a SessionType: the vote dispatch works in state 9, while SessionType ends at 8.
    std::atomic<int> m_sessionState{0};
    int m_productId;
    // Keyed by pen number. Look pens up with value() or find(), because operator[] on an unknown
    // pen would insert a null entry.
    QHash<quint8, PenInfo*> m_pens;
    // Null between exchanges. It points at a queue only while one exchange is writing its command
    // and waiting for the reply.
    IResponseHandler* m_currentHandler = nullptr;
    std::shared_mutex m_handlerLock;   // guards m_currentHandler
    std::atomic<bool> m_touchStatusQuery{false};

    // Serialises every exchange of every hub of the process.
    static std::mutex m_sendReceiveMutex;
};

template <typename T>
void Hub::registerResponseHandler()
{
    const QString name = responseTypeName<T>();
    // Registering a type twice keeps the first queue, so a pointer to it stays valid and no second
    // one is allocated. A base driver and a derived one can therefore both register the same type.
    if (!m_responseHandlers.contains(name))
        m_responseHandlers.insert(name, new ResponseHandler<T>);
}

// Sends one command and waits for one reply of type T. T needs a static isValidPacket, a
// constructor taking the packet, and assignment. The body stands in the header so that drivers can
// use it with reply types of their own.
template <typename T>
bool Hub::sendAndReceive(const QByteArray& command, T* reply, int timeoutMs)
{
    // If no queue exists for T the call returns false without recording an error, so lastError()
    // still shows an earlier one.
    IResponseHandler* handler = responseHandler(responseTypeName<T>());
    if (!handler)
        return false;
    // Refused before the lock is taken, so an empty command does not wait behind another hub's
    // exchange or disturb the reply queue.
    if (command.isEmpty()) {
        recordError(Error_InvalidParameter);
        return false;
    }
    // Held until the reply arrives or the wait ends, so a silent hub with a timeout of 100 delays
    // the exchanges of other hubs by up to about 100 ms. The mutex is not recursive: nothing
    // called from here on, T's constructor included, may start another exchange.
    std::lock_guard<std::mutex> exchange(m_sendReceiveMutex);
    // Empties the queue before the command goes out. Otherwise a reply that came too late for an
    // earlier exchange would be taken as the answer to this one.
    handler->reset();
    // Must come before the write, because the reply can arrive on another thread before
    // writeCommand returns and would then find no queue.
    setCurrentHandler(handler);
    bool ok = false;
    QByteArray packet;
    // The order matters: no wait if the write failed, and no check without a packet. Only one
    // packet is taken; if it is not valid for T the exchange fails instead of waiting for the
    // next.
    if (writeCommand(command) && handler->getNextPacket(&packet, timeoutMs) && T::isValidPacket(packet)) {
        // A null reply is allowed for a caller that only needs to know a valid answer came.
        if (reply)
            *reply = T(packet);
        ok = true;
    } else {
        // A failed write, a timeout and an invalid packet are all recorded as the same error, so
        // lastError() does not tell them apart.
        recordError(Error_CommsFailure);
    }
    // Reached on success and failure alike. An early return added above would leave later packets
    // going to this queue.
    setCurrentHandler(nullptr);
    return ok;
}

// Sends one command and gathers replies until the packet that ends the list. T needs a static
// isFakeListTerminationPacket and a constructor taking the packet; isValidPacket is not consulted
// here. Replies are appended, so pass an empty list unless the results should be added to earlier
// ones.
template <typename T>
bool Hub::sendAndReceiveList(const QByteArray& command, QList<T>* replies)
{
    IResponseHandler* handler = responseHandler(responseTypeName<T>());
    if (!handler)
        return false;
    if (command.isEmpty()) {
        recordError(Error_InvalidParameter);
        return false;
    }
    std::lock_guard<std::mutex> exchange(m_sendReceiveMutex);
    handler->reset();
    setCurrentHandler(handler);
    bool ok = false;
    if (writeCommand(command)) {
        for (;;) {
            QByteArray packet;
            // The timeout starts afresh for each packet, so a long list is not cut short: 20
            // packets arriving 90 ms apart take 1.8 s and stay within a limit of 100. A gap longer
            // than the limit leaves ok false, even if replies have already arrived.
            if (!handler->getNextPacket(&packet, m_replyTimeout))
                break;
            // Tested before the conversion, so the end marker never appears among the replies. It
            // is the only way to succeed, and a list with no entries is a success too.
            if (T::isFakeListTerminationPacket(packet)) {
                ok = true;
                break;
            }
            // With a null list the loop still reads on to the end marker, so the result tells
            // whether the whole list arrived.
            if (replies)
                replies->append(T(packet));
        }
    }
    // The entries received so far remain in the list. Three replies followed by silence return
    // false with three entries added, so callers should use the list only when the result is true.
    if (!ok)
        recordError(Error_CommsFailure);
    setCurrentHandler(nullptr);
    return ok;
}

} // namespace Nuvrasystem

// Lets QVariant and the meta-type system carry these types, for example as signal arguments. The
// macro specialises a Qt template, so it has to stand outside the namespace and after the full
// definitions. Lists of a declared type, such as QList<TouchInfo>, need no declaration of their
// own.
Q_DECLARE_METATYPE(Nuvrasystem::Hub::YesNoResponse)
Q_DECLARE_METATYPE(Nuvrasystem::Hub::TrueFalseResponse)
Q_DECLARE_METATYPE(Nuvrasystem::Hub::PenEvent)
Q_DECLARE_METATYPE(Nuvrasystem::Hub::TouchInfo)
Q_DECLARE_METATYPE(Nuvrasystem::Hub::EraserInfo)
