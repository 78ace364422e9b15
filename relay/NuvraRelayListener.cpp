/*
 * Translates between the packets of the relay server and the calls and signals of one relay
 * client. An incoming packet is parsed into a numbered command with a list of arguments, and
 * dispatch() turns it into a call on the client. In the other direction each client signal reaches
 * a slot that has ProtocolGenerator build a packet and hands it to publish(). Four kinds of answer
 * pass through running totals that are cleared after each publication. A timer sends keep-alive
 * packets independently of this traffic.
 */
#include "NuvraRelayListener.h"

#include "NuvraRelayServer.h"
#include "NuvraSystemClient.h"
#include "NuvraSystemClientFactory.h"
#include "ProtocolGenerator.h"
#include "ProtocolInterpreter.h"

#include <QTimer>

// Sets up in a fixed order: the client must exist before connectClient() uses it, and the timer
// starts last, when both sides are connected.
NuvraRelayListener::NuvraRelayListener(NuvraRelayServer* server, QObject* parent, INuvraRelayClient* client)
    : QObject(parent), m_server(server)
{
    resetResponses();
    // A client passed in is taken over: the destructor deletes it just like one made by the
    // factory, so the caller must not delete it or place it on the stack.
    if (client) {
        m_client = client;
    } else {
        NuvraSystemClientFactory factory;
        m_client = factory.getClient();
    }
    // The server is optional. Without one no commands arrive and publish() drops its packets, but
    // the client's signals are still handled.
    if (m_server) {
        connect(m_server, SIGNAL(apiMessageReceived(QString)), this, SLOT(onRelayMessageReceived(QString)));
        connect(m_server, SIGNAL(setNumConnections(int)), this, SLOT(onSetNumConnections(int)));
    }
    connectClient();
    m_keepAliveTimer = new QTimer(this);
    connect(m_keepAliveTimer, &QTimer::timeout, this, &NuvraRelayListener::onKeepAlive);
    // The timer repeats, so the first keep-alive packet follows one full interval after
    // construction and not at once.
    m_keepAliveTimer->start(KeepAliveMs);
}

// The client goes with the listener, so that the boards report to the
// system pointer again when the relay stops.
NuvraRelayListener::~NuvraRelayListener()
{
    delete m_client;
}

// Connects by name because the first group of events are plain virtual functions in the interface
// and become signals only in the implementing class. Qt looks the names up in the actual object at
// run time, so a misspelled name or a changed parameter type compiles, prints a warning and leaves
// that event unheard. When a signature changes, the interface, the implementation, this list and
// the slot must change together.
void NuvraRelayListener::connectClient()
{
    INuvraRelayClient* c = m_client;
    connect(c, SIGNAL(penAndTouchCount(int, int)), this, SLOT(onPenAndTouchCount(int, int)));
    connect(c, SIGNAL(erasesCount(int)), this, SLOT(onErasesCount(int)));
    connect(c, SIGNAL(hubConnected()), this, SLOT(onHubConnected()));
    connect(c, SIGNAL(boardDisconnected(int, int)), this, SLOT(onBoardDisconnected(int, int)));
    connect(c, SIGNAL(hubCount(int)), this, SLOT(onHubCount(int)));
    connect(c, SIGNAL(pen(PenData)), this, SLOT(onPen(PenData)));
    connect(c, SIGNAL(touch(QList<TouchData>)), this, SLOT(onTouch(QList<TouchData>)));
    connect(c, SIGNAL(eraser(QList<EraserData>)), this, SLOT(onEraser(QList<EraserData>)));
    connect(c, SIGNAL(sendGetSessionParameters(quint32, quint32, int)), this,
            SLOT(onGetSessionParameters(quint32, quint32, int)));
    connect(c, SIGNAL(sendGetQuestion(quint32, quint32, int)), this, SLOT(onGetQuestion(quint32, quint32, int)));
    connect(c, SIGNAL(sendMultichoiceAnswer(quint32, quint32, int, QString)), this,
            SLOT(onMultichoiceAnswer(quint32, quint32, int, QString)));
    connect(c, SIGNAL(sendYesNoAnswer(quint32, quint32, int, int)), this,
            SLOT(onYesNoAnswer(quint32, quint32, int, int)));
    connect(c, SIGNAL(sendTrueFalseAnswer(quint32, quint32, int, int)), this,
            SLOT(onTrueFalseAnswer(quint32, quint32, int, int)));
    connect(c, SIGNAL(sendLikertAnswer(quint32, quint32, int, int)), this,
            SLOT(onLikertAnswer(quint32, quint32, int, int)));
    connect(c, SIGNAL(sendNumericAnswer(quint32, quint32, int, QString)), this,
            SLOT(onNumericAnswer(quint32, quint32, int, QString)));
    connect(c, SIGNAL(sendTextAnswer(quint32, quint32, int, QString, bool)), this,
            SLOT(onTextAnswer(quint32, quint32, int, QString, bool)));
    connect(c, SIGNAL(sendSortInOrderAnswer(quint32, quint32, int, QString)), this,
            SLOT(onSortInOrderAnswer(quint32, quint32, int, QString)));
    connect(c, SIGNAL(sendDeviceShutDown(quint32, quint32)), this, SLOT(onDeviceShutDown(quint32, quint32)));
    connect(c, SIGNAL(sendHubState(quint32)), this, SLOT(onHubState(quint32)));
    connect(c, SIGNAL(sendEnhancedSessionID(quint32)), this, SLOT(onEnhancedSessionID(quint32)));
    connect(c, SIGNAL(sendResetHubSessionResult(quint32)), this, SLOT(onResetHubSessionResult(quint32)));
    connect(c, SIGNAL(sendRegistrationComplete(quint32)), this, SLOT(onRegistrationComplete(quint32)));
    connect(c, SIGNAL(sendNamingSessionStatus(quint32)), this, SLOT(onNamingSessionStatus(quint32)));
    connect(c, SIGNAL(updateExpressionName(quint32, QString)), this, SLOT(onExpressionName(quint32, QString)));
    connect(c, SIGNAL(sendExpressionDeviceRegistered(QString, quint32, quint32, quint32)), this,
            SLOT(onExpressionDeviceRegistered(QString, quint32, quint32, quint32)));
    connect(c, SIGNAL(sendRemoveNuvraDevice(quint32, unsigned char, bool)), this,
            SLOT(onRemoveNuvraDevice(quint32, unsigned char, bool)));
    // From here on the signals again belong to the implementing class, apart from the send...
    // signals above that the interface declares itself.
    connect(c, SIGNAL(questionSession(bool)), this, SLOT(onQuestionSession(bool)));
    connect(c, SIGNAL(questionResponse(quint32, int, QString, QString)), this,
            SLOT(onQuestionResponse(quint32, int, QString, QString)));
    connect(c, SIGNAL(questionDevices(QList<QuestionDevice>)), this, SLOT(onQuestionDevices(QList<QuestionDevice>)));
    connect(c, SIGNAL(allCapabilities(int, int, QuestionCapabilities)), this,
            SLOT(onAllCapabilities(int, int, QuestionCapabilities)));
    connect(c, SIGNAL(boardCapabilities(int, int)), this, SLOT(onBoardCapabilities(int, int)));
    connect(c, SIGNAL(questionCapabilities(QuestionCapabilities)), this,
            SLOT(onQuestionCapabilities(QuestionCapabilities)));
    connect(c, SIGNAL(queryCapabilities()), this, SLOT(onQueryCapabilities()));
    connect(c, SIGNAL(error(NuvraRelayErrorType)), this, SLOT(onError(NuvraRelayErrorType)));
    connect(c, SIGNAL(information(NuvraRelayInformationType)), this, SLOT(onInformation(NuvraRelayInformationType)));
}

void NuvraRelayListener::getNuvraRelayClient(NuvraRelayClientType type)
{
    if (type != RelayClient_NuvraSystem)
        return;
    NuvraSystemClientFactory factory;
    m_client = factory.getClient();
}

// Every outgoing packet of this class passes through here, so the check for a missing server is
// needed only once.
void NuvraRelayListener::publish(const QString& packet)
{
    if (m_server)
        m_server->publish(packet);
}

// ---- commands --------------------------------------------------------------------

void NuvraRelayListener::onRelayMessageReceived(QString packet)
{
    const RelayCommand command = ProtocolInterpreter::parse(packet);
    // A packet that does not parse is dropped silently: no call, no reply and no
    // relayMessageReceived signal.
    if (!command.valid)
        return;
    // The command is carried out before the signal goes out, so receivers of relayMessageReceived
    // see the client after the call. The signal also follows a valid command that dispatch() had
    // no use for.
    dispatch(command);
    emit relayMessageReceived(packet);
}

// Works in two stages. The first switch holds the commands that any client understands and returns
// after each of them; what is left falls through to a second switch that needs a
// NuvraSystemClient. The numbers are the command types, so they must agree with what
// ProtocolInterpreter produces.
void NuvraRelayListener::dispatch(const RelayCommand& command)
{
    // Each case reads its arguments by position, and at() requires the index to exist, so a valid
    // command must carry at least as many arguments as its case uses. An argument that is present
    // but cannot be converted becomes 0, false or an empty string instead of an error.
    const QVariantList& a = command.arguments;
    auto i = [&](int n) { return a.at(n).toInt(); };
    auto u = [&](int n) { return a.at(n).toUInt(); };
    auto b = [&](int n) { return a.at(n).toBool(); };
    auto s = [&](int n) { return a.at(n).toString(); };
    INuvraRelayClient* c = m_client;
    // Null for any other implementation of the interface, for example one handed to the
    // constructor.
    NuvraSystemClient* h = qobject_cast<NuvraSystemClient*>(m_client);
    switch (int(command.type)) {
    case 0: c->getPenAndTouchCount(); return;
    case 1: c->getErasesCount(); return;
    case 2: c->getHubCount(); return;
    case 19: c->setScreenSize(i(0), i(1)); return;
    case 20: c->setWindowPosition(i(0), i(1), i(2), i(3)); return;
    case 16: c->setPenPrivate(b(0), i(1)); return;
    case 17: c->setTouchPrivate(b(0)); return;
    // The question commands share one structure, and positions without an argument are filled with
    // 0 or false. Command 24 with the arguments 7 and true, for instance, gives {7, 0, 0, true}.
    case 21: c->startQuestion(QuestionType_MultipleChoice, {i(0), i(1), i(2), false}); return;
    case 22: c->startQuestion(QuestionType_SortInOrder, {i(0), i(1), i(2), false}); return;
    case 23: c->startQuestion(QuestionType_Likert, {i(0), i(1), 0, false}); return;
    case 24: c->startQuestion(QuestionType_YesNo, {i(0), 0, 0, b(1)}); return;
    case 25: c->startQuestion(QuestionType_TrueFalse, {i(0), 0, 0, b(1)}); return;
    case 26: c->startQuestion(QuestionType_Numeric, {i(0), 0, 0, false}); return;
    case 27: c->startQuestion(QuestionType_Text, {i(0), 0, 0, false}); return;
    case 28: c->stopQuestion(); return;
    case 29: c->getRegisteredDeviceList(); return;
    case 30: c->getAllCapabilities(); return;
    case 31: c->getBoardCapabilities(); return;
    case 32: c->getQuestionCapabilities(); return;
    case 33: c->setCapabilityReportMode(i(0)); return;
    case 34: c->setRelayIntelligence(b(0)); return;
    case 35: c->keepAlive(); return;
    case 36: c->setRelayFocus(b(0)); return;
    default: break;
    }
    // Other clients lack the operations below, so for them these commands end here without effect.
    if (!h)
        return;
    switch (int(command.type)) {
    case 3: h->resetHubSession(); break;
    case 4: h->changeBacklight(i(0), i(1)); break;
    case 5: h->getHubState(); break;
    case 6: h->clearExpressions(); break;
    case 7: h->stopRegistration(); break;
    case 8: h->startRegistration(i(0), i(1), i(2), s(3), i(4), i(5), i(6)); break;
    case 9: h->startStudentNamingSession(i(0), char(i(1)), i(2), i(3)); break;
    case 10: h->startTeacherNamingSession(); break;
    case 11: h->nameExpression(u(0), s(1)); break;
    case 12: h->startExpressionNamingSession(); break;
    case 13: h->stopExpressionNamingSession(); break;
    case 14: h->stopExpressionEndUserNamingSession(); break;
    // The conversion keeps only the low eight bits, so an argument of 258 would arrive as 2.
    case 15: h->removeNuvraDevice(u(0), static_cast<unsigned char>(i(1))); break;
    case 18: h->setErasePrivate(b(0)); break;
    case 37: h->nuvraExpressionStartEnhanced(static_cast<unsigned char>(i(0))); break;
    // The sixth argument has to hold a real QBitArray; QVariant returns an empty one for other
    // types.
    case 38: h->nuvraExpressionSessionParameters(u(0), u(1), i(2), i(3), b(4), a.at(5).toBitArray(), i(6)); break;
    // The question commands 39 to 45 share their first seven arguments: two unsigned numbers, an
    // integer, a string and three flags. From index 7 on the meaning depends on the question type,
    // so a new shared argument would shift every index after it.
    case 39:
        h->nuvraExpressionMultiChoiceQuestion(u(0), u(1), i(2), s(3), b(4), b(5), b(6), i(7), i(8), i(9), s(10));
        break;
    case 40: h->nuvraExpressionYesNoDontKnowQuestion(u(0), u(1), i(2), s(3), b(4), b(5), b(6), b(7), i(8)); break;
    case 41:
        h->nuvraExpressionTrueFalseDontKnowQuestion(u(0), u(1), i(2), s(3), b(4), b(5), b(6), b(7), i(8));
        break;
    case 42: h->nuvraExpressionLikertQuestion(u(0), u(1), i(2), s(3), b(4), b(5), b(6), i(7), i(8)); break;
    case 43: h->nuvraExpressionNumericQuestion(u(0), u(1), i(2), s(3), b(4), b(5), b(6), i(7), s(8)); break;
    case 44: h->nuvraExpressionTextQuestion(u(0), u(1), i(2), s(3), b(4), b(5), b(6), i(7), s(8), b(9)); break;
    case 45:
        h->nuvraExpressionSortInOrderQuestion(u(0), u(1), i(2), s(3), b(4), b(5), b(6), i(7), i(8), i(9), s(10));
        break;
    case 46: h->nuvraExpressionMessage(u(0), u(1), i(2), s(3)); break;
    case 47: h->nuvraExpressionPopup(u(0), u(1), b(2), s(3)); break;
    case 48: h->nuvraExpressionNoMoreQuestions(u(0), u(1), s(2)); break;
    default: break;
    }
}

// Only a NuvraSystemClient takes the number of connections; for other clients the change is
// ignored.
void NuvraRelayListener::onSetNumConnections(int numConnections)
{
    if (NuvraSystemClient* h = qobject_cast<NuvraSystemClient*>(m_client))
        h->setNumConnections(numConnections);
}

// Goes out to the relay's connections and does not touch the client; the incoming command 35 is
// what calls the client's own keepAlive().
void NuvraRelayListener::onKeepAlive()
{
    publish(ProtocolGenerator::keepAlive());
}

// Turns the client's question back into a request to that same client. Nothing is published here;
// the capabilities go out when the client reports them through its signals.
void NuvraRelayListener::onQueryCapabilities()
{
    m_client->getCapabilities();
}

// ---- answers -----------------------------------------------------------------------

bool NuvraRelayListener::isResponsesReady()
{
    ++m_responses;
    return true;
}

// Clears every total at once, whichever answer was just published. The constructor calls it too,
// so the first answer starts from zero.
void NuvraRelayListener::resetResponses()
{
    m_responses = 0;
    m_hubCount = 0;
    m_devices.clear();
    m_capabilities = QuestionCapabilities();
    m_pens = 0;
    m_touches = 0;
}

// Builds a new value and leaves both inputs untouched. A question type counts as supported when
// either side supports it, and an upper limit is the larger of the two: maxima of 4 and 6 options
// give 6. A field added to QuestionCapabilities must be merged here as well, or it keeps its
// default in the published result.
QuestionCapabilities NuvraRelayListener::combined(const QuestionCapabilities& a, const QuestionCapabilities& b)
{
    QuestionCapabilities c;
    c.multipleChoice = a.multipleChoice || b.multipleChoice;
    c.sortInOrder = a.sortInOrder || b.sortInOrder;
    c.likert = a.likert || b.likert;
    c.yesNo = a.yesNo || b.yesNo;
    c.trueFalse = a.trueFalse || b.trueFalse;
    c.numeric = a.numeric || b.numeric;
    c.text = a.text || b.text;
    c.multipleChoiceMinOptions = qMax(a.multipleChoiceMinOptions, b.multipleChoiceMinOptions);
    c.multipleChoiceMaxOptions = qMax(a.multipleChoiceMaxOptions, b.multipleChoiceMaxOptions);
    c.multipleChoiceMinResponses = qMax(a.multipleChoiceMinResponses, b.multipleChoiceMinResponses);
    c.multipleChoiceMaxResponses = qMax(a.multipleChoiceMaxResponses, b.multipleChoiceMaxResponses);
    c.sortInOrderMinOptions = qMax(a.sortInOrderMinOptions, b.sortInOrderMinOptions);
    c.sortInOrderMaxOptions = qMax(a.sortInOrderMaxOptions, b.sortInOrderMaxOptions);
    c.sortInOrderMinResponses = qMax(a.sortInOrderMinResponses, b.sortInOrderMinResponses);
    c.sortInOrderMaxResponses = qMax(a.sortInOrderMaxResponses, b.sortInOrderMaxResponses);
    c.likertMinScale = qMax(a.likertMinScale, b.likertMinScale);
    c.likertMaxScale = qMax(a.likertMaxScale, b.likertMaxScale);
    c.yesNoDontKnow = a.yesNoDontKnow || b.yesNoDontKnow;
    c.trueFalseDontKnow = a.trueFalseDontKnow || b.trueFalseDontKnow;
    return c;
}

// Merges into the running total, so the result reflects only this answer and those since the last
// reset.
void NuvraRelayListener::combineResponseQuestionCapabilities(const QuestionCapabilities& capabilities)
{
    m_capabilities = combined(m_capabilities, capabilities);
}

// Adds to the total, publishes it and clears it. The reset keeps successive answers apart: counts
// of 2 and then 3 go out as 2 and 3, whereas without it the second packet would say 5.
void NuvraRelayListener::onHubCount(int hubs)
{
    if (!isResponsesReady())
        return;
    m_hubCount += hubs;
    publish(ProtocolGenerator::hubCount(m_hubCount));
    resetResponses();
}

void NuvraRelayListener::onQuestionDevices(QList<QuestionDevice> devices)
{
    if (!isResponsesReady())
        return;
    m_devices += devices;
    // The list is published before the reset, which empties it; the reverse order would send no
    // devices.
    publish(ProtocolGenerator::questionDevices(m_devices));
    resetResponses();
}

// Pens and touches are added up while the capabilities are merged, and all three go out in one
// packet. The reset then also clears the totals that the other answers use.
void NuvraRelayListener::onAllCapabilities(int pens, int touches, QuestionCapabilities capabilities)
{
    if (!isResponsesReady())
        return;
    m_pens += pens;
    m_touches += touches;
    combineResponseQuestionCapabilities(capabilities);
    publish(ProtocolGenerator::allCapabilities(m_pens, m_touches, m_capabilities));
    resetResponses();
}

// Uses the same capability total as onAllCapabilities(), which is why each of them has to leave it
// cleared.
void NuvraRelayListener::onQuestionCapabilities(QuestionCapabilities capabilities)
{
    if (!isResponsesReady())
        return;
    combineResponseQuestionCapabilities(capabilities);
    publish(ProtocolGenerator::questionCapabilities(m_capabilities));
    resetResponses();
}

// From here on each slot turns one signal into one packet and publishes it at once. These slots
// neither read nor change the totals above, so they may arrive between answers in any order.
void NuvraRelayListener::onPenAndTouchCount(int pens, int touches)
{
    publish(ProtocolGenerator::penAndTouchCount(pens, touches));
}
void NuvraRelayListener::onErasesCount(int erases)
{
    publish(ProtocolGenerator::erasesCount(erases));
}
void NuvraRelayListener::onHubConnected()
{
    publish(ProtocolGenerator::hubConnected());
}
void NuvraRelayListener::onBoardDisconnected(int pens, int touches)
{
    publish(ProtocolGenerator::boardDisconnected(pens, touches));
}
void NuvraRelayListener::onPen(PenData data)
{
    publish(ProtocolGenerator::pen(data));
}
void NuvraRelayListener::onTouch(QList<TouchData> data)
{
    publish(ProtocolGenerator::touch(data));
}
void NuvraRelayListener::onEraser(QList<EraserData> data)
{
    publish(ProtocolGenerator::eraser(data));
}
// The session slots pass key, uid and question on in the order in which they arrive. Key and uid
// are both quint32, so an accidental swap would compile and produce a wrong packet.
void NuvraRelayListener::onGetSessionParameters(quint32 key, quint32 uid, int locale)
{
    publish(ProtocolGenerator::enhancedSessionGetSessionParameters(key, uid, locale));
}
void NuvraRelayListener::onGetQuestion(quint32 key, quint32 uid, int question)
{
    publish(ProtocolGenerator::enhancedSessionGetQuestion(key, uid, question));
}
void NuvraRelayListener::onMultichoiceAnswer(quint32 key, quint32 uid, int question, QString answer)
{
    publish(ProtocolGenerator::enhancedSessionMultichoiceAnswer(key, uid, question, answer));
}
void NuvraRelayListener::onYesNoAnswer(quint32 key, quint32 uid, int question, int answer)
{
    publish(ProtocolGenerator::enhancedSessionYesNoAnswer(key, uid, question, answer));
}
void NuvraRelayListener::onTrueFalseAnswer(quint32 key, quint32 uid, int question, int answer)
{
    publish(ProtocolGenerator::enhancedSessionTrueFalseAnswer(key, uid, question, answer));
}
void NuvraRelayListener::onLikertAnswer(quint32 key, quint32 uid, int question, int answer)
{
    publish(ProtocolGenerator::enhancedSessionLikertAnswer(key, uid, question, answer));
}
void NuvraRelayListener::onNumericAnswer(quint32 key, quint32 uid, int question, QString answer)
{
    publish(ProtocolGenerator::enhancedSessionNumericAnswer(key, uid, question, answer));
}
// Unlike the other answers, a text carries a flag, and it is forwarded along with the text: an
// answer marked as not valid is still published.
void NuvraRelayListener::onTextAnswer(quint32 key, quint32 uid, int question, QString answer, bool valid)
{
    publish(ProtocolGenerator::enhancedSessionTextAnswer(key, uid, question, answer, valid));
}
void NuvraRelayListener::onSortInOrderAnswer(quint32 key, quint32 uid, int question, QString answer)
{
    publish(ProtocolGenerator::enhancedSessionSortInOrderAnswer(key, uid, question, answer));
}
void NuvraRelayListener::onDeviceShutDown(quint32 key, quint32 uid)
{
    publish(ProtocolGenerator::enhancedSessionDeviceShutDown(key, uid));
}
void NuvraRelayListener::onHubState(quint32 state)
{
    publish(ProtocolGenerator::hubState(state));
}
void NuvraRelayListener::onEnhancedSessionID(quint32 key)
{
    publish(ProtocolGenerator::enhancedSessionID(key));
}
void NuvraRelayListener::onResetHubSessionResult(quint32 result)
{
    publish(ProtocolGenerator::resetHubSessionResult(result));
}
void NuvraRelayListener::onRegistrationComplete(quint32 registered)
{
    publish(ProtocolGenerator::registrationComplete(registered));
}
void NuvraRelayListener::onNamingSessionStatus(quint32 status)
{
    publish(ProtocolGenerator::namingSessionStatus(status));
}
void NuvraRelayListener::onExpressionName(quint32 uid, QString name)
{
    publish(ProtocolGenerator::expressionName(uid, name));
}
void NuvraRelayListener::onExpressionDeviceRegistered(QString name, quint32 uid, quint32 subType,
                                                      quint32 registered)
{
    publish(ProtocolGenerator::expressionDeviceRegistered(name, uid, subType, registered));
}
void NuvraRelayListener::onRemoveNuvraDevice(quint32 uid, unsigned char type, bool removed)
{
    publish(ProtocolGenerator::removeNuvraDevice(uid, type, removed));
}
void NuvraRelayListener::onQuestionSession(bool inProgress)
{
    publish(ProtocolGenerator::questionSession(inProgress));
}
// The generator takes one structure here. Filling it field by field keeps the two strings apart,
// which arrive as response and then name.
void NuvraRelayListener::onQuestionResponse(quint32 uid, int id, QString response, QString name)
{
    QuestionResponseData data;
    data.id = id;
    data.uid = uid;
    data.name = name;
    data.response = response;
    publish(ProtocolGenerator::questionResponse(data));
}
// Published as received, without the adding up that onAllCapabilities() does for its pens and
// touches.
void NuvraRelayListener::onBoardCapabilities(int pens, int touches)
{
    publish(ProtocolGenerator::boardCapabilities(pens, touches));
}
// An error from the client is only reported to the connections; the listener keeps running and
// changes no state.
void NuvraRelayListener::onError(NuvraRelayErrorType type)
{
    publish(ProtocolGenerator::error(type));
}
void NuvraRelayListener::onInformation(NuvraRelayInformationType type)
{
    publish(ProtocolGenerator::information(type));
}
