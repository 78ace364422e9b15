// The hub's and the singleton's interface as clients see it: signal and slot
// texts in order, error texts, validators, callbacks and the operations a
// hub does not offer. No service is needed: the system is not initialised.
#include "NuvraSystem.h"
#include "TwoPointFourGHzHub.h"
#include "VirtualQuilletHub.h"
#include "VirtualRallio2Hub.h"
#include "VirtualTwoPointFourGHzHub.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QStringList>

#include <gtest/gtest.h>

using namespace Nuvrasystem;

namespace {

// Each text as a client connects by it (quint32 is uint to the meta-object
// system) names the method of that place among the class's own methods of
// that kind; "" when it is a method of another place or none.
std::string methods(const QMetaObject& meta, QMetaMethod::MethodType type, const QStringList& texts)
{
    // Holds the absolute indexes of the methods of the wanted kind, in declaration order. Starting
    // at methodOffset() leaves out what the base classes declare. A signal or slot with a default
    // argument has an extra entry for its shorter form, which counts here too.
    QList<int> own;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        if (meta.method(i).methodType() == type)
            own << i;
    // Collects the matched texts, or a marker in place of each one that fails, so that a failed
    // comparison shows which place is wrong.
    QStringList found;
    for (int n = 0; n < texts.size(); ++n) {
        // The lookup compares signatures as plain text, so spacing and const references have to be
        // brought to Qt's normal form first.
        const QByteArray text = QMetaObject::normalizedSignature(texts.at(n).toLatin1().constData());
        // The result is an absolute index, or -1 when nothing matches, and so can be compared
        // directly with the entries of own. The lookup also searches the base classes, but an
        // inherited match is never in own and therefore counts as missing.
        const int index = type == QMetaMethod::Signal ? meta.indexOfSignal(text) : meta.indexOfSlot(text);
        // The size check has to come first, because at(n) is out of range when the class has fewer
        // methods than the list has texts.
        found << (n < own.size() && index == own.at(n) ? texts.at(n) : QString("missing: ") + texts.at(n));
    }
    // The loop sees only the listed texts, so a method added at the end of the class would go
    // unnoticed without this extra line.
    if (own.size() != texts.size())
        found << QString("%1 methods").arg(own.size());
    return found.join('\n').toStdString();
}

// Joins the expected list in the same way as methods() joins its result, so the two strings are
// equal only when each text is found in its place and the counts agree.
std::string lines(const QStringList& list)
{
    return list.join('\n').toStdString();
}

// The caller owns the returned hub. The numbers are checked again in FreshHub: handle 0x1234,
// serial number 42 and product id 7.
VirtualTwoPointFourGHzHub* newNetworkHub()
{
    return new VirtualTwoPointFourGHzHub(NuvraSystem::instance(), 0x1234, 42, true, 7, "hub");
}

// The hub interface with nothing of a driver's own.
class BareHub : public Hub {
public:
    // Passes the same handle, serial number and product id as newNetworkHub(). The overrides below
    // do no work, so the tests see the answers that Hub itself gives.
    BareHub() : Hub(NuvraSystem::instance(), 0x1234, 42, true, 7) {}
    bool isPenPacket(const QByteArray&) override { return false; }
    // Leaves its output references untouched, so a caller has to ask isPenPacket() first, which
    // answers false here.
    void getPenData(const QByteArray&, quint8&, int&, int&, bool&, bool&, bool&) override {}
    bool isHubBusy() override { return false; }
    bool hasWX7Board() const override { return false; }
    bool supportsRegistration() const override { return false; }
    int penCount() const override { return 0; }
    bool isTouchSupported() override { return false; }
    bool isEraseSupported() override { return false; }
    Type hubType() override { return Type_TwoPointFourGHz; }
    bool getDeviceCount(Device::Type, int*) override { return true; }
    // Reports success without adding anything to the list, as do the other list and count queries
    // of this class.
    bool getDeviceList(Device::Type, QList<Device*>*) override { return true; }
    bool getCompleteDeviceList(QList<Device*>*) override { return true; }
    bool readRegisteredDevicesLists() override { return true; }
    bool processPinNamingSessionResponse(const QByteArray&, quint32&, QString&) override { return false; }
    quint32 getDeviceId(quint32 address) override { return address; }
    bool setHubBusyCallback(HubBusyCallback, void*) override { return false; }
};

// Returns the base type, which keeps the tests to the interface of Hub. The caller owns the
// object.
Hub* newHub()
{
    return new BareHub;
}

// Serves only as a non-null address for the setter; the tests here raise no pen event.
void penCallback(Hub*, quint32, int, int, bool, bool, void*) {}

} // namespace

TEST(HubInterface, SignalsAndSlotsInOrder)
{
    // The order matters as much as the texts: a signal inserted in the middle shifts the later
    // ones to other places, and each of them is then reported as missing.
    const QStringList signalTexts = {
        "connected(Nuvrasystem::Hub*)",
        "disconnected(Nuvrasystem::Hub*)",
        "hubReset(Nuvrasystem::Hub*)",
        "hubBusy(Nuvrasystem::Hub*)",
        "reenumerateAfterTimeout(int)",
        "deviceListChanged()",
        "voteReceived(Nuvrasystem::Hub*,quint32,int,int)",
        "multichoiceSessionResponse(Nuvrasystem::Hub*,quint32,int,QString)",
        "yesNoSessionResponse(Nuvrasystem::Hub*,quint32,int,Nuvrasystem::Hub::YesNoResponse)",
        "trueFalseSessionResponse(Nuvrasystem::Hub*,quint32,int,Nuvrasystem::Hub::TrueFalseResponse)",
        "likertSessionResponse(Nuvrasystem::Hub*,quint32,int,int)",
        "numericSessionResponse(Nuvrasystem::Hub*,quint32,int,QString)",
        "textSessionResponse(Nuvrasystem::Hub*,quint32,int,QString,bool)",
        "sortInOrderSessionResponse(Nuvrasystem::Hub*,quint32,int,QString)",
        "messageSessionResponse(Nuvrasystem::Hub*,quint32,int)",
        "penEventReceived(Nuvrasystem::Hub*,Nuvrasystem::Hub::PenEvent,quint8,int,int,bool,bool)",
        "touchEventReceived(Nuvrasystem::Hub*,QList<Nuvrasystem::Hub::TouchInfo>)",
        "touchStatusEventReceived(Nuvrasystem::Hub*,bool)",
        "eraserEventReceived(Nuvrasystem::Hub*,QList<Nuvrasystem::Hub::EraserInfo>)",
        "endUserNamingSessionResponse(Nuvrasystem::Hub*,quint32,int,QString)",
        "pinNamingSessionResponse(Nuvrasystem::Hub*,quint32,QString)",
        "batteryLow(Nuvrasystem::Hub*,quint32)",
        "quilletDeviceRegistered(QString,quint32,Nuvrasystem::Device::SubType,QString)",
        "quilletDeviceRemoved(int)",
        "remoteControlMessage(QString,QString,QVariant)",
        "collaborationMessage(QVariantMap,QVariant)",
        "controllerRegister(bool)",
        "quilletSessionDisconnected(bool)",
        "asyncGetMsg(Nuvrasystem::Hub*,quint32,QByteArray)",
        "asyncReceiveMsg(Nuvrasystem::Hub*,quint32,QByteArray,bool)",
    };
    EXPECT_EQ(methods(Hub::staticMetaObject, QMetaMethod::Signal, signalTexts), lines(signalTexts));
    // Slots are compared apart from signals, with places counted within their own kind, so a new
    // signal does not disturb this list.
    const QStringList slotTexts = {"onReenumerateAfterTimeout(int)", "reenumerateDevices()"};
    EXPECT_EQ(methods(Hub::staticMetaObject, QMetaMethod::Slot, slotTexts), lines(slotTexts));
    // Parameter names are part of what clients see.
    const int vote = Hub::staticMetaObject.indexOfSignal("voteReceived(Nuvrasystem::Hub*,quint32,int,int)");
    // A signature holds only the parameter types, so the comparison above would not notice a
    // renamed parameter. This one is the last of four.
    EXPECT_EQ(Hub::staticMetaObject.method(vote).parameterNames().last(), QByteArray("batterylow"));

    // The handle-based signals stand beside those that pass a Hub pointer, and
    // processPnpCallback() is listed last because it is declared as a signal as well.
    const QStringList systemSignals = {"newHubConnected(Nuvrasystem::Hub*)", "hubDisconnected(Nuvrasystem::Hub*)",
                                       "newNuvraHubConnected(Nuvrasystem::HubHandle_t)",
                                       "nuvraHubDisconnected(Nuvrasystem::HubHandle_t)",
                                       "newLegacyHubConnected(Nuvrasystem::HubHandle_t)",
                                       "legacyHubDisconnected(Nuvrasystem::HubHandle_t)", "processPnpCallback()"};
    EXPECT_EQ(methods(NuvraSystem::staticMetaObject, QMetaMethod::Signal, systemSignals), lines(systemSignals));
    const QStringList deviceSignals = {"connected(Nuvrasystem::Device*)", "disconnected(Nuvrasystem::Device*)"};
    EXPECT_EQ(methods(Device::staticMetaObject, QMetaMethod::Signal, deviceSignals), lines(deviceSignals));
}

TEST(HubInterface, ErrorTexts)
{
    EXPECT_EQ(Hub::errorAsString(Hub::Error_StringTooLong), QString("Error_StringTooLong"));
    EXPECT_EQ(Hub::errorAsString(Hub::Error_CommsFailure), QString("Error_CommsFailure"));
    EXPECT_EQ(Hub::errorAsString(Hub::Error_InvalidEquationAnswer), QString("Error_InvalidEquationAnswer"));
    // A value outside the known errors gives an empty string, above the range as well as below it,
    // so a caller can pass any number cast to Error.
    EXPECT_TRUE(Hub::errorAsString(Hub::Error(20)).isEmpty());
    EXPECT_TRUE(Hub::errorAsString(Hub::Error(-1)).isEmpty());
    EXPECT_EQ(NuvraSystem::errorAsString(NuvraSystem::Error_BadPacketWrite), QString("Error_BadPacketWrite"));
    EXPECT_EQ(NuvraSystem::errorAsString(NuvraSystem::Error_DriverNotInstalled),
              QString("Error_DriverNotInstalled"));
    // The singleton has its own error enum and its own texts, with the same empty answer for an
    // unknown value.
    EXPECT_TRUE(NuvraSystem::errorAsString(NuvraSystem::Error(7)).isEmpty());
}

TEST(HubInterface, FreshHub)
{
    // A new hub starts with Error_Failed rather than Error_None, before any call has been made.
    // The temporary pointer deletes the hub when the statement ends.
    EXPECT_EQ(std::unique_ptr<Hub>(newHub())->lastError(), Hub::Error_Failed);
    // From here on the virtual hub is tested through a Hub pointer, so the answers come from its
    // overrides where it has them.
    std::unique_ptr<Hub> hub(newNetworkHub());
    EXPECT_EQ(hub->sessionState(), 0);
    EXPECT_EQ(hub->serialNumber(), 42u);
    EXPECT_EQ(hub->productId(), 7);
    EXPECT_EQ(hub->hubHandle(), 0x1234);
    EXPECT_TRUE(hub->isVirtual());
    EXPECT_EQ(hub->replyTimeout(), 6000);
    EXPECT_EQ(hub->hubType(), Hub::Type_TwoPointFourGHz);
    EXPECT_EQ(hub->connectionType(), Hub::ConnectionType_USB);
    // The answer is -1 and not 0, so code that uses it as a count has to handle a negative value.
    EXPECT_EQ(hub->getNumErasesSupported(), -1);
    EXPECT_FALSE(hub->isThirdParty());
    EXPECT_FALSE(hub->isReservedHubKind());
    EXPECT_FALSE(hub->isQuilletHub());
    EXPECT_EQ(hub->quilletPresenterClient(), nullptr);
    EXPECT_EQ(hub->Varrow(), nullptr);
    QStringList votes;
    // The call succeeds although the test prepares no votes, so true does not mean that the list
    // holds any.
    EXPECT_TRUE(hub->readVirtualVoteFile(votes));
    hub->setConnected(false);
    EXPECT_FALSE(hub->isConnected());
}

TEST(HubInterface, Validators)
{
    std::unique_ptr<Hub> hub(newHub());
    // Pairs a validator, as a member pointer, with an input, the wanted answer and the error the
    // hub should hold afterwards. For a valid value that error is the one set before the call.
    struct Case {
        bool (Hub::*validator)(int);
        int value;
        bool valid;
        Hub::Error error;
    };
    // The values sit on both sides of the limits. Options run from 1 to 6 and the Likert scale
    // from 4 to 9; a response size of 255 is the last one accepted, and a name may have 14
    // characters but not 15 or 0.
    const Case cases[] = {
        {&Hub::isValidNumberOfOptions, 0, false, Hub::Error_NumOfOptionsNotWithinTheRange},
        {&Hub::isValidNumberOfOptions, 1, true, Hub::Error_Failed},
        {&Hub::isValidNumberOfOptions, 6, true, Hub::Error_Failed},
        {&Hub::isValidNumberOfOptions, 7, false, Hub::Error_NumOfOptionsNotWithinTheRange},
        {&Hub::isValidNumberOfResponses, 0, false, Hub::Error_NumOfResponsesNotWithinTheRange},
        {&Hub::isValidNumberOfResponses, 6, true, Hub::Error_Failed},
        {&Hub::isValidLikertScaleValue, 3, false, Hub::Error_ScaleValueNotWithinTheRange},
        {&Hub::isValidLikertScaleValue, 4, true, Hub::Error_Failed},
        {&Hub::isValidLikertScaleValue, 9, true, Hub::Error_Failed},
        {&Hub::isValidLikertScaleValue, 10, false, Hub::Error_ScaleValueNotWithinTheRange},
        {&Hub::isValidMaxResponseSize, -1, false, Hub::Error_ResponseSizeNotWithinTheRange},
        {&Hub::isValidMaxResponseSize, 255, true, Hub::Error_Failed},
        {&Hub::isValidMaxResponseSize, 256, false, Hub::Error_ResponseSizeNotWithinTheRange},
        {&Hub::isValidMaxNameLength, 0, false, Hub::Error_NameLengthNotWithinTheRange},
        {&Hub::isValidMaxNameLength, 14, true, Hub::Error_Failed},
        {&Hub::isValidMaxNameLength, 15, false, Hub::Error_NameLengthNotWithinTheRange},
    };
    for (const Case& c : cases) {
        // Sets a known error before each row. A valid value has to leave it alone, and without
        // this step the error of an earlier refused value would still be there.
        hub->recordError(Hub::Error_Failed);
        // The parentheses are needed because a call binds more tightly than the member-pointer
        // operator.
        EXPECT_EQ((hub.get()->*c.validator)(c.value), c.valid) << c.value;
        EXPECT_EQ(hub->lastError(), c.error) << c.value;
    }
}

TEST(HubInterface, OperationsTheHubDoesNotOffer)
{
    std::unique_ptr<Hub> hub(newHub());
    // Clears the error between calls. Otherwise Error_NotSupported from one operation would remain
    // and make the check of the next one pass by itself.
    auto fresh = [&] { hub->recordError(Hub::Error_None); };
    // Each operation is wrapped in a function without arguments, so calls with different
    // parameters fit in one table. The lambdas refer to the local hub and run only in the loop
    // below, while it still exists.
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"multichoice", [&] { return hub->startMultichoiceSession(1, 2, 1, DisplayOption_Digits, TimeUnit_Seconds, 9,
                                                                  nullptr, nullptr); }},
        {"yes/no", [&] { return hub->startYesNoSession(1, false, TimeUnit_Seconds, 9, nullptr, nullptr); }},
        {"true/false", [&] { return hub->startTrueFalseSession(1, false, TimeUnit_Seconds, 9, nullptr, nullptr); }},
        {"likert", [&] { return hub->startLikertSession(1, 5, TimeUnit_Seconds, 9, nullptr, nullptr); }},
        {"numeric", [&] { return hub->startNumericSession(1, "q", 5, TimeUnit_Seconds, 9, nullptr, nullptr); }},
        {"text", [&] { return hub->startTextSession(1, "q", 5, TimeUnit_Seconds, 9, false, nullptr, nullptr); }},
        {"sort", [&] { return hub->startSortInOrderSession(1, 3, 3, DisplayOption_Digits, TimeUnit_Seconds, 9,
                                                           nullptr, nullptr); }},
        {"message", [&] { return hub->startMessageSession(1, "m", TimeUnit_Seconds, 9, nullptr, nullptr); }},
        {"stop", [&] { return hub->stopSession(); }},
        {"reset", [&] { return hub->resetHubSession(); }},
        {"end-user naming", [&] { return hub->startExpressionEnduserNamingSession(1, CharacterType_Any, 5, false,
                                                                                  nullptr, nullptr); }},
        {"stop end-user naming", [&] { return hub->stopExpressionEndUserNamingSession(); }},
        {"backlight", [&] { return hub->setBacklight(1, 2); }},
        {"async", [&] { return hub->startAsyncSession(nullptr, nullptr, nullptr); }},
        {"generic", [&] { return hub->startEnhancedGenericSession(nullptr, nullptr); }},
        {"async send", [&] { return hub->asyncSendMsg(1, "x"); }},
        {"generic send", [&] { return hub->sendGenericAsyncMessage(1, "x"); }},
        {"battery low", [&] { return hub->setBatteryLowCallback(nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        fresh();
        EXPECT_FALSE(c.second()) << c.first;
        EXPECT_EQ(hub->lastError(), Hub::Error_NotSupported) << c.first;
    }
    // Every hub votes; without a started system its start command cannot be written.
    fresh();
    // This operation gets as far as sending, so it fails with Error_CommsFailure and not with
    // Error_NotSupported as the table's rows do.
    EXPECT_FALSE(hub->startVotingSession(Hub::VotingMode_Single, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    // A start that fails leaves the session state at 0, so no session has to be stopped
    // afterwards.
    EXPECT_EQ(hub->sessionState(), 0);
    fresh();
    // The returned 0 does not show by itself that the query is unsupported; the recorded error
    // does.
    EXPECT_EQ(hub->getHubState(), 0);
    EXPECT_EQ(hub->lastError(), Hub::Error_NotSupported);
    fresh();
    hub->setApplicationFileList({});
    EXPECT_EQ(hub->lastError(), Hub::Error_NotSupported);
    // The next two queries answer false as an ordinary result and record no error, which is why
    // Error_None is still expected after both.
    fresh();
    EXPECT_FALSE(hub->asyncIsReadyToReceive(1));
    RegistrationCode code;
    EXPECT_FALSE(hub->asGetRegistrationPin(code));
    EXPECT_EQ(hub->lastError(), Hub::Error_None);
    EXPECT_EQ(hub->enhancedQuestionSession(), nullptr);
    EXPECT_EQ(hub->getEnhancedGenericSession(), nullptr);
    // The default answer is true, unlike the refusals above, so a hub without preprocessing of its
    // own does not report a failure here.
    EXPECT_TRUE(hub->preprocessNuvravoteSession());
    EXPECT_EQ(hub->canRegisterVotingDevicesCount(), 0);
}

TEST(HubInterface, NullCallbackKeepsThePreviousOne)
{
    std::unique_ptr<Hub> hub(newHub());
    // A non-null callback is accepted, with or without user data: the second argument is null
    // here.
    EXPECT_TRUE(hub->setPenEventCallback(penCallback, nullptr));
    // Null is refused with false even though a callback is already set, so this setter cannot be
    // used to remove one.
    EXPECT_FALSE(hub->setPenEventCallback(nullptr, nullptr));
    // The touch, touch status and eraser setters refuse null in the same way when no callback was
    // set before.
    EXPECT_FALSE(hub->setTouchEventCallback(nullptr, nullptr));
    EXPECT_FALSE(hub->setTouchStatusEventCallback(nullptr, nullptr));
    EXPECT_FALSE(hub->setEraserEventCallback(nullptr, nullptr));
}

TEST(HubInterface, WritesBeforeInitialiseFail)
{
    std::unique_ptr<Hub> hub(newHub());
    NuvraSystem* system = NuvraSystem::instance();
    // The whole test depends on this state. The singleton is shared by the tests of this program,
    // so a test that initialised it and left it so would break the checks below.
    EXPECT_FALSE(system->isInitialised());
    EXPECT_FALSE(system->sendCommand(hub.get(), ":GI\r"));
    EXPECT_EQ(system->lastError(), NuvraSystem::Error_NotInitialised);
    // Overwrites the error left by the direct call, so that finding Error_NotInitialised again
    // proves that the hub's send() reached the system.
    system->recordError(NuvraSystem::Error_Failed);
    // The failure is recorded twice: the hub keeps the general Error_CommsFailure, while the
    // system keeps the cause.
    EXPECT_FALSE(hub->send(":GI\r"));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    EXPECT_EQ(system->lastError(), NuvraSystem::Error_NotInitialised);
    // An empty command (one a builder refused) is never written.
    system->recordError(NuvraSystem::Error_Failed);
    // The hub rejects the empty command itself. The system's error stays at the value set just
    // before, which shows that the command never got that far.
    EXPECT_FALSE(hub->send(QByteArray()));
    EXPECT_EQ(hub->lastError(), Hub::Error_InvalidParameter);
    EXPECT_EQ(system->lastError(), NuvraSystem::Error_Failed);
    QList<Hub*> hubs;
    // Listing hubs needs an initialised system and answers false, whereas shutdown() below counts
    // as a success in the same state.
    EXPECT_FALSE(system->getHubList(&hubs));
    EXPECT_TRUE(system->shutdown());   // before initialise: nothing to do
    // Driver calls without a binding answer the binding's defaults.
    EXPECT_TRUE(hub->getLATEDetection());
    EXPECT_EQ(system->getPenMode(hub.get()), 0);
    // Locking and unlocking have no result to check; without a driver they only have to return.
    // The calls are paired so that no lock is left held.
    hub->lockDriver();
    hub->unlockDriver();
}

TEST(VirtualHubs, StandIns)
{
    NuvraSystem* system = NuvraSystem::instance();
    // Built on the stack with one of the system's fixed handles. Construction alone leaves the hub
    // neither connected nor initialised, as the checks below show.
    VirtualRallio2Hub rallio(system, NuvraSystem::kRallio2HubHandle, false, 20, "http://127.0.0.1:8081", "Room",
                             &NuvraSystem::pnpCallback);
    EXPECT_TRUE(rallio.isVirtual());
    EXPECT_FALSE(rallio.isConnected());
    EXPECT_FALSE(rallio.initialized());
    EXPECT_EQ(rallio.hubName(), QString("Room"));
    EXPECT_EQ(rallio.replyTimeout(), 6000);
    QString url, name;
    // Called without an object. The call answers true here, and the test does not look at the two
    // output strings.
    EXPECT_TRUE(VirtualRallio2Hub::readUrl(url, name));
    VirtualQuilletHub quillet(system, NuvraSystem::kQuilletHubHandle, false, 20, "https://x", "Quillet Virtual Hub",
                              "u", "p", &NuvraSystem::pnpCallback);
    // True for this class, while the virtual hub in FreshHub answers false, so callers can tell
    // the kinds apart without a cast. The hub type does not help with that, since both report
    // Type_TwoPointFourGHz.
    EXPECT_TRUE(quillet.isQuilletHub());
    EXPECT_TRUE(quillet.isVirtual());
    // The session does not start on a hub that has only been constructed, and the refusal is a
    // plain false.
    EXPECT_FALSE(quillet.startQuilletSession());
    EXPECT_EQ(quillet.hubType(), Hub::Type_TwoPointFourGHz);
}

int main(int argc, char** argv)
{
    // Created before the tests run and destroyed after they end, so the application object exists
    // for as long as the hubs and the singleton are in use.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit code, which is not zero when a test fails.
    return RUN_ALL_TESTS();
}

// Runs although it stands below main(), because tests register themselves during static
// initialisation, before main() starts.
TEST(HubInterface, TwoPointFourGHzHubSignalsInOrder)
{
    // Lists only what the derived class declares, since methods() skips the signals inherited from
    // Hub. Some names occur in both classes, and hubBusy has an extra bool here, so the full
    // signature decides which one is meant. The lookup starts at the most derived class and finds
    // its own declaration first.
    const QStringList signalTexts = {
        "expressionDeviceNamed(QString,uint)",
        "expressionDeviceRegistered(QString,uint,Nuvrasystem::Device::SubType)",
        "voteDeviceRegistered(QString,uint)",
        "slateDeviceRegistered(QString,uint)",
        "voteDeviceNamed(QString,uint)",
        "slateDeviceNamed(QString,uint)",
        "asyncGetMsg(Nuvrasystem::Hub*,uint,QByteArray)",
        "asyncReceiveMsg(Nuvrasystem::Hub*,uint,QByteArray,bool)",
        "registrationChanged(Nuvrasystem::Hub*)",
        "hubBusy(Nuvrasystem::Hub*,bool)",
    };
    EXPECT_EQ(methods(TwoPointFourGHzHub::staticMetaObject, QMetaMethod::Signal, signalTexts), lines(signalTexts));
}
