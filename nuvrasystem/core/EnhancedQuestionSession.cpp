/*
 * Runs a question session between a hub's devices and a client: device requests come in through
 * two static hub callbacks and go out as client callbacks or signals, and the client answers with
 * the send methods, which pack typed, length-prefixed messages. sendQuestion records per device
 * what was asked, and handleAnswer needs that record to decode the reply, so an answer without a
 * record is dropped. The record map is shared under m_questionsMutex. In simulation, one-shot
 * timers stand in for the devices and feed made-up requests and answers through the same
 * callbacks.
 */
#include "EnhancedQuestionSession.h"

#include "Device.h"
#include "Hub.h"
#include "LikertQuestion.h"
#include "MultichoiceQuestion.h"
#include "NumericQuestion.h"
#include "NuvraSystem.h"
#include "SortInOrderQuestion.h"
#include "TextQuestion.h"

#include <QRandomGenerator>
#include <QTime>
#include <QTimerEvent>

#include <atomic>
#include <cstdlib>

namespace Nuvrasystem {

namespace {
// Shared by all sessions in the process. Each timer reads it when it starts, so a change leaves
// timers that are already running at their old interval.
std::atomic<int> simulationStepMs{EnhancedQuestionSession::kSimulationStepMs};

// High byte first: 300 is written as 0x01 0x2C.
void appendBe16(QByteArray& bytes, int value)
{
    bytes.append(char((value >> 8) & 0xFF)).append(char(value & 0xFF));
}

// The message [type][length 2][body].
QByteArray message(quint8 type, const QByteArray& body, int length)
{
    // The length is passed in by the caller and counts the body only, not these three header
    // bytes.
    QByteArray bytes(1, char(type));
    appendBe16(bytes, length);
    return bytes + body;
}

// A draw that differs from the kind's last non-zero draw.
int simulatedDraw(std::atomic<int>& last, int (*draw)())
{
    // Zero doubles as "nothing drawn yet", so a zero may repeat while other values may not. After
    // a 2 the loop redraws until something else comes up; after a 0 the first draw is taken.
    int value;
    do {
        value = draw();
    } while (last != 0 && value == last);
    last = value;
    return value;
}

// These last draws outlive a single session and are shared by all of them. Yes/no and true/false
// questions use the same one.
std::atomic<int> lastLetter{0};
std::atomic<int> lastYesNo{0};
std::atomic<int> lastLikert{0};
} // namespace

void EnhancedQuestionSession::setSimulationStepMs(int ms)
{
    // Zero or a negative value restores the default step.
    simulationStepMs = ms > 0 ? ms : kSimulationStepMs;
}

EnhancedQuestionSession::EnhancedQuestionSession(Hub* hub)
    : m_hub(hub)
{
    // Qt can carry these enums through a queued signal connection only once they are registered
    // under the names the signals use.
    qRegisterMetaType<YesNoQuestion::Answer>("Nuvrasystem::YesNoQuestion::Answer");
    qRegisterMetaType<TrueFalseQuestion::Answer>("Nuvrasystem::TrueFalseQuestion::Answer");
}

EnhancedQuestionSession::~EnhancedQuestionSession()
{
    // Timers go first, so that none is left pointing at a record while the question records are
    // freed.
    killSimulationTimers();
    std::lock_guard<std::mutex> lock(m_questionsMutex);
    qDeleteAll(m_questions);
    m_questions.clear();
}

bool EnhancedQuestionSession::startSession(bool simulate)
{
    // The mode is taken over even when the session already runs, so a second call can switch
    // simulation for later questions. It does not start the device scan again, since that happens
    // only on the first successful start.
    m_simulate = simulate;
    if (m_started)
        return true;
    // The user pointer stays null because the static callbacks find the session through the hub
    // they are given.
    if (!m_hub->startAsyncSession(&EnhancedQuestionSession::getMsgCallback,
                                  &EnhancedQuestionSession::responseCallback, nullptr))
        return false;
    m_started = true;
    // Kind 3 is the first link of the simulated chain and has no device, hence uid 0.
    if (m_simulate)
        startSimulationTimer(0, 3);
    return true;
}

bool EnhancedQuestionSession::stopSession()
{
    // The result is false when no session was running.
    bool ok = false;
    if (m_started) {
        ok = m_hub->stopSession();
        // If the hub refuses to stop, the session still counts as started and the call can be
        // repeated. The simulation timers are killed in either case.
        m_started = !ok;
    }
    killSimulationTimers();
    return ok;
}

void EnhancedQuestionSession::setCallbacks(CallbacksInfo callbacks)
{
    // A callback that is set replaces the matching signal, which is then not emitted. The choice
    // is made separately for each kind of event, so a client may mix both.
    m_callbacks = callbacks;
}

void EnhancedQuestionSession::setDefaultSessionParameters(int totalQuestions, int startingQuestionNumber,
                                                          bool navigation, QBitArray questionBits,
                                                          int trailingValue)
{
    m_defaultTotalQuestions = totalQuestions;
    m_defaultStartingQuestionNumber = startingQuestionNumber;
    m_defaultNavigation = navigation;
    m_defaultQuestionBits = questionBits;
    m_defaultTrailingValue = trailingValue;
    // Setting the values also switches them on: from here handleRequest answers parameter requests
    // itself and the client is no longer asked.
    m_useDefaultParameters = true;
}

void EnhancedQuestionSession::useDefaultSessionParameters(bool use)
{
    // Turning the defaults off keeps their values, so they can be turned on again without being
    // set anew.
    m_useDefaultParameters = use;
}

bool EnhancedQuestionSession::useExpressionV2LatexFormat() const
{
    // This one result picks both the question text and the expected text answer in sendQuestion,
    // and tells the answer decoding which LaTeX form a simulated reply uses. The three must agree.
    return true;
}

// ---- messages -----------------------------------------------------------------

quint8 EnhancedQuestionSession::toMCDisplayOptionsByte(int options, int responses, DisplayOption display)
{
    // Options sit in the top three bits, responses in the next three, the display code in the low
    // two. Counts of 6 and above are packed as 6. Four options, one response and upper case give
    // 128 + 4 + 2 = 0x86.
    const int optionBits = options < 6 ? options << 5 : 0xC0;
    const int responseBits = responses < 6 ? responses << 2 : 0x18;
    const int displayCode = display == DisplayOption_UpperCase ? 2 : display == DisplayOption_LowerCase ? 1 : 0;
    return quint8(optionBits + responseBits + displayCode);
}

quint8 EnhancedQuestionSession::toSCDisplayOptionsByte(bool flag)
{
    return flag ? 1 : 0;
}

QByteArray EnhancedQuestionSession::questionSessionStartMessage(int totalQuestions, int startingQuestionNumber,
                                                                bool navigation, const QBitArray& questionBits,
                                                                int trailingValue)
{
    // An empty result marks a bit list that is too long; sendSessionParameters turns it into false
    // without sending.
    if (questionBits.size() > kMaxQuestionBits)
        return QByteArray();
    // Rounded up to whole bytes: 10 questions need 2 bytes, so the body length below is 4 + 2 = 6.
    const int bitBytes = (questionBits.size() + 7) / 8;
    QByteArray body;
    body.append(char(totalQuestions & 0xFF));
    quint8 flags = 0;
    // With a total of 0 the flags stay 0, but the start number, the bits and the trailing value
    // are still written, so the layout does not change.
    if (totalQuestions != 0) {
        if (startingQuestionNumber != 0)
            flags |= 1;
        if (questionBits.count(true) > 0)
            flags |= 2;
        if (navigation)
            flags |= 4;
    }
    body.append(char(flags));
    body.append(char(startingQuestionNumber & 0xFF));
    QByteArray bits(bitBytes, '\0');
    // Question i goes to byte i / 8, lowest bit first: index 9 sets 0x02 in the second byte.
    for (int i = 0; i < questionBits.size(); ++i)
        if (questionBits.testBit(i))
            bits[i / 8] = char(quint8(bits.at(i / 8)) | (1 << (i % 8)));
    body.append(bits);
    body.append(char(trailingValue & 0xFF));
    return message(1, body, 4 + bitBytes);
}

// A Likert question carries its expected point as one byte, 0 for none, so
// that the length and the bytes that follow agree.
QByteArray EnhancedQuestionSession::questionInformationMessage(int type, int questionNumber, const QString& text,
                                                               bool f1, bool f2, bool f3, bool f4,
                                                               const QString& answer, quint8 optionsByte)
{
    // Devices get each formula in square brackets instead of the tags that EnhancedQuestion puts
    // around it. This must happen before the text is measured, since the brackets are shorter.
    QString shown = text;
    shown.replace(QLatin1String("<LaTeX>"), QLatin1String("["));
    shown.replace(QLatin1String("</LaTeX>"), QLatin1String("]"));
    // Lengths are counted in UTF-8 bytes, not characters: an "é" counts as 2.
    const QByteArray textBytes = shown.toUtf8();
    const QByteArray answerBytes = answer.toUtf8();
    QByteArray answerField = answerBytes;
    if (type == 4)
        answerField = QByteArray(1, char(answerBytes.isEmpty() ? 0 : answer.toInt() & 0xFF));
    QByteArray body;
    body.append(char(questionNumber & 0xFF));
    body.append(char(type));
    body.append(char(optionsByte));
    // The flags are not in parameter order: f3 takes the bit worth 2 and f2 the one worth 4.
    // sendQuestion passes m_deviceFlagBit2 as f2 and m_deviceFlagBit1 as f3, so each lands on the
    // bit in its name.
    body.append(char((f1 ? 1 : 0) | (f3 ? 2 : 0) | (f2 ? 4 : 0) | (f4 ? 8 : 0)));
    appendBe16(body, textBytes.size());
    appendBe16(body, answerBytes.size());
    body.append(textBytes);
    body.append(answerField);
    // The 8 covers the four single bytes and the two 16-bit lengths ahead of the text.
    return message(2, body, 8 + textBytes.size() + answerField.size());
}

bool EnhancedQuestionSession::sendSessionParameters(quint32 uid, int totalQuestions, int startingQuestionNumber,
                                                    bool navigation, const QBitArray& questionBits,
                                                    int trailingValue)
{
    const QByteArray bytes =
        questionSessionStartMessage(totalQuestions, startingQuestionNumber, navigation, questionBits, trailingValue);
    if (bytes.isEmpty())
        return false;
    return m_hub->asyncSendMsg(uid, bytes);
}

bool EnhancedQuestionSession::sendMessage(quint32 uid, MessageControlFlags flags, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // The flags byte belongs to the body, so the length is one more than the text.
    return m_hub->asyncSendMsg(uid, message(3, QByteArray(1, char(int(flags) & 0xFF)) + bytes, bytes.size() + 1));
}

bool EnhancedQuestionSession::sendNoMoreQuestionsNotification(quint32 uid, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return m_hub->asyncSendMsg(uid, message(4, bytes, bytes.size()));
}

bool EnhancedQuestionSession::sendPopUpMessage(quint32 uid, bool flag, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // An empty text sends a pop-up message with no body at all; the flag is left out too.
    if (bytes.isEmpty())
        return m_hub->asyncSendMsg(uid, message(5, QByteArray(), 0));
    return m_hub->asyncSendMsg(uid, message(5, QByteArray(1, char(flag ? 1 : 0)) + bytes, bytes.size() + 1));
}

bool EnhancedQuestionSession::sendQuestion(quint32 uid, const EnhancedQuestion* question)
{
    // A question whose formulas failed to convert is refused before the device's record is
    // touched, so the earlier question can still be answered.
    if (!question || !question->m_valid)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_questionsMutex);
        // The old record goes before the new question is checked. If a check below fails, the
        // device has no record and handleAnswer ignores its answers until a question is accepted.
        delete m_questions.take(uid);
    }
    DeviceQuestionInfo info;
    info.questionType = question->type();
    info.questionNumber = quint16(question->m_questionNumber & 0xFFFF);
    quint8 optionsByte = 0;
    QString answer;
    int type = question->type();
    switch (type) {
    case 1:
    case 7: {
        int options, responses;
        DisplayOption display;
        if (type == 1) {
            // The value from type() and the real class must agree; a mismatch ends in false rather
            // than in a wrong cast.
            auto* q = dynamic_cast<const MultichoiceQuestion*>(question);
            if (!q)
                return false;
            options = q->m_numberOfOptions;
            responses = q->m_numberOfResponses;
            display = q->m_displayOption;
            answer = q->m_correctAnswer;
        } else {
            auto* q = dynamic_cast<const SortInOrderQuestion*>(question);
            if (!q)
                return false;
            options = q->m_numberOfOptions;
            responses = q->m_numberOfResponses;
            display = q->m_displayOption;
            answer = q->m_correctAnswer;
        }
        // Besides both ranges, there must be at least as many options as responses: 3 options with
        // 4 responses are refused.
        if (!m_hub->isValidNumberOfOptions(options) || !m_hub->isValidNumberOfResponses(responses) ||
            options < responses)
            return false;
        optionsByte = toMCDisplayOptionsByte(options, responses, display);
        // Kept for the answer, because the letters a device sends become digits or lower case only
        // according to this display form.
        info.displayOption = display;
        break;
    }
    case 2:
    case 3: {
        bool dontKnow;
        int expected;
        if (type == 2) {
            auto* q = dynamic_cast<const YesNoQuestion*>(question);
            if (!q)
                return false;
            dontKnow = q->m_dontKnowOption;
            expected = q->m_correctAnswer;
        } else {
            auto* q = dynamic_cast<const TrueFalseQuestion*>(question);
            if (!q)
                return false;
            dontKnow = q->m_dontKnowOption;
            expected = q->m_correctAnswer;
        }
        optionsByte = toSCDisplayOptionsByte(dontKnow);
        // Indexed by the question's answer value: 2 sends A, the letter the decoding reads as yes
        // or true, and 1 sends B. A value outside 0 to 3 sends no expected answer.
        static const char* const letters[] = {"?", "B", "A", "C"};
        answer = expected >= 0 && expected <= 3 ? QString::fromLatin1(letters[expected]) : QString();
        break;
    }
    case 4: {
        auto* q = dynamic_cast<const LikertQuestion*>(question);
        if (!q || !m_hub->isValidLikertScaleValue(q->m_scaleValue))
            return false;
        optionsByte = quint8(q->m_scaleValue & 0xFF);
        // Zero means no expected point. The empty string becomes a single 0 byte in
        // questionInformationMessage.
        answer = q->m_correctAnswer != 0 ? QString::number(q->m_correctAnswer) : QString();
        break;
    }
    case 5: {
        auto* q = dynamic_cast<const NumericQuestion*>(question);
        if (!q || !m_hub->isValidMaxResponseSize(q->m_maxResponseSize))
            return false;
        optionsByte = quint8(q->m_maxResponseSize & 0xFF);
        answer = q->m_correctAnswer;
        break;
    }
    case 6: {
        auto* q = dynamic_cast<const TextQuestion*>(question);
        if (!q)
            return false;
        // handleAnswer needs this to know whether the reply is to be converted from LaTeX to
        // MathML.
        info.mathAllowed = q->m_mathAnswer;
        if (!m_hub->isValidMaxResponseSize(q->m_maxResponseSize))
            return false;
        optionsByte = quint8(q->m_maxResponseSize & 0xFF);
        answer = useExpressionV2LatexFormat() ? q->m_correctAnswerLatexV2 : q->m_correctAnswerLatex;
        break;
    }
    default:
        return false;
    }
    const QString text = useExpressionV2LatexFormat() ? question->m_latexTextV2 : question->m_latexText;
    const QByteArray bytes =
        questionInformationMessage(type, question->m_questionNumber, text, question->m_showQuestionNumber,
                                   question->m_deviceFlagBit2, question->m_deviceFlagBit1, question->m_mathAnswer,
                                   answer, optionsByte);
    {
        std::lock_guard<std::mutex> lock(m_questionsMutex);
        // The record is stored before the message is sent, so that even a very quick answer finds
        // it. The map owns the copy, and the caller keeps its question.
        m_questions.insert(uid, new DeviceQuestionInfo(info));
    }
    // In simulation the message is built but not sent; a timer of kind 1 produces the answer
    // instead.
    if (m_simulate) {
        startSimulationTimer(uid, 1, type);
        return true;
    }
    return m_hub->asyncSendMsg(uid, bytes);
}

// ---- requests and answers -------------------------------------------------------

void EnhancedQuestionSession::getMsgCallback(Hub* hub, quint32 uid, const QByteArray& data, void*)
{
    // The hub takes plain function pointers, so the session is looked up at each call. With no hub
    // or no session the request is dropped.
    if (EnhancedQuestionSession* session = hub ? hub->enhancedQuestionSession() : nullptr)
        session->handleRequest(uid, data);
}

void EnhancedQuestionSession::responseCallback(Hub* hub, quint32 uid, const QByteArray& data, void*,
                                               bool expressionV2Latex)
{
    if (EnhancedQuestionSession* session = hub ? hub->enhancedQuestionSession() : nullptr)
        session->handleAnswer(uid, data, expressionV2Latex);
}

void EnhancedQuestionSession::handleRequest(quint32 uid, const QByteArray& data)
{
    if (data.isEmpty())
        return;
    // The first byte selects the request: 0xFF shutdown, 1 next question, 0 session parameters.
    // Other kinds are ignored. A request too short to hold its question number or locale is passed
    // on with 0 in that place.
    const quint8 kind = quint8(data.at(0));
    if (kind == 0xFF) {
        notifyDeviceShutdown(uid);
    } else if (kind == 1) {
        requestQuestion(uid, data.size() > 2 ? quint8(data.at(2)) : 0);
    } else if (kind == 0) {
        if (m_useDefaultParameters) {
            sendSessionParameters(uid, m_defaultTotalQuestions, m_defaultStartingQuestionNumber, m_defaultNavigation,
                                  m_defaultQuestionBits, m_defaultTrailingValue);
            return;
        }
        requestSessionParameters(uid, data.size() >= 6 ? quint8(data.at(5)) : 0);
    }
}

void EnhancedQuestionSession::requestSessionParameters(quint32 uid, int localeId)
{
    if (m_callbacks.getSessionParameters)
        m_callbacks.getSessionParameters(this, uid, localeId, m_callbacks.userData);
    else
        emit getSessionParameters(this, uid, localeId);
}

void EnhancedQuestionSession::requestSessionParametersOfEveryDevice()
{
    QList<Device*> devices;
    m_hub->getCompleteDeviceList(&devices);
    // This goes straight to the client with locale 1, so the client is asked even while default
    // parameters are in use.
    for (Device* device : qAsConst(devices))
        requestSessionParameters(device->uid(), 1);
}

void EnhancedQuestionSession::requestQuestion(quint32 uid, int questionNumber)
{
    if (m_callbacks.getQuestion)
        m_callbacks.getQuestion(this, uid, questionNumber, m_callbacks.userData);
    else
        emit getQuestion(this, uid, questionNumber);
}

void EnhancedQuestionSession::notifyDeviceShutdown(quint32 uid)
{
    if (m_callbacks.deviceShutDown)
        m_callbacks.deviceShutDown(this, uid, m_callbacks.userData);
    else
        emit deviceShutDown(this, uid);
}

QString EnhancedQuestionSession::translateToMultichoiceResponse(const QByteArray& data, DisplayOption display)
{
    // Digits are accepted only in the digit display; other characters are skipped rather than
    // ending the answer.
    const QString allowed = display == DisplayOption_Digits ? QStringLiteral("123456abcdef")
                                                            : QStringLiteral("abcdef");
    QString answer;
    // The last two bytes are not part of the choice: "AC" followed by two zero bytes gives "AC",
    // or "13" in the digit display. Data of two bytes or fewer gives an empty answer.
    for (int i = 0; i + 2 < data.size(); ++i) {
        const QChar c(ushort(quint8(data.at(i))));
        if (allowed.contains(c, Qt::CaseInsensitive))
            answer += c;
    }
    if (display == DisplayOption_Digits)
        translateToNumericResponse(answer);
    else if (display == DisplayOption_LowerCase)
        answer = answer.toLower();
    return answer;
}

YesNoQuestion::Answer EnhancedQuestionSession::translateToYesNoResponse(const QByteArray& data)
{
    // Only the first byte counts. An empty answer, or a letter other than A and B, is taken as
    // don't know.
    const char first = data.isEmpty() ? 0 : data.at(0);
    return first == 'A' ? YesNoQuestion::Answer_Yes : first == 'B' ? YesNoQuestion::Answer_No
                                                                   : YesNoQuestion::Answer_DontKnow;
}

TrueFalseQuestion::Answer EnhancedQuestionSession::translateToTrueFalseResponse(const QByteArray& data)
{
    const char first = data.isEmpty() ? 0 : data.at(0);
    return first == 'A' ? TrueFalseQuestion::Answer_True : first == 'B' ? TrueFalseQuestion::Answer_False
                                                                        : TrueFalseQuestion::Answer_DontKnow;
}

void EnhancedQuestionSession::translateToNumericResponse(QString& answer)
{
    // Works in place and leaves characters outside A to F alone: C becomes 1 + 2 = 3, and a digit
    // stays as it is.
    for (QChar& c : answer)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            c = QChar(ushort('1' + (c.unicode() - 'A')));
}

QString EnhancedQuestionSession::splitQuestionText(const QString& text, QStringList* optionTexts)
{
    // The first line is the question, the others are options: "Pick", "A:red", "B:blue" gives
    // "Pick" with "red" and "blue". Splitting an empty text still yields one empty line, so there
    // is always a first one to take.
    QStringList lines = text.split(QLatin1Char('\n'));
    const QString question = lines.takeFirst();
    if (optionTexts) {
        optionTexts->clear();
        for (const QString& line : qAsConst(lines)) {
            const int colon = line.indexOf(QLatin1Char(':'));
            // Only the first colon separates, so an option text may hold more of them. A line
            // without a colon adds an empty entry, which keeps the later options at their
            // positions.
            optionTexts->append(colon < 0 ? QString() : line.mid(colon + 1));
        }
    }
    return question;
}

QString EnhancedQuestionSession::optionLabel(DisplayOption display, int index)
{
    // The index counts from 0: 2 gives C, c or 3.
    switch (display) {
    case DisplayOption_UpperCase: return QString(QChar('A' + index));
    case DisplayOption_LowerCase: return QString(QChar('a' + index));
    case DisplayOption_Digits: return QString(QChar('1' + index));
    default: return QString();
    }
}

QByteArray EnhancedQuestionSession::answerTextToDeviceBytes(int questionType, const QString& answer)
{
    // The reverse of the decoding in handleAnswer: it turns a readable answer into the bytes a
    // device would send. For yes/no and true/false, any other text becomes C, which decodes as
    // don't know.
    switch (questionType) {
    case 2:
        return answer == QLatin1String("Yes") ? "A" : answer == QLatin1String("No") ? "B" : "C";
    case 3:
        return answer == QLatin1String("True") ? "A" : answer == QLatin1String("False") ? "B" : "C";
    case 4: {
        bool ok = false;
        const int value = answer.trimmed().toInt(&ok);
        // Text that is not a number becomes point 0.
        return QByteArray(1, char(ok ? value : 0));
    }
    case 5:
    case 6:
        return answer.toUtf8();
    default: {
        // The choice conversion ignores the last two bytes of a device answer.
        QString picks = answer;
        picks.remove(QLatin1Char(','));
        picks.remove(QLatin1Char(' '));
        // "A, C" becomes "AC" plus two blanks, which translateToMultichoiceResponse skips again.
        return (picks + QStringLiteral("  ")).toLatin1();
    }
    }
}

void EnhancedQuestionSession::handleAnswer(quint32 uid, const QByteArray& data, bool expressionV2Latex)
{
    DeviceQuestionInfo info;
    {
        std::lock_guard<std::mutex> lock(m_questionsMutex);
        const DeviceQuestionInfo* stored = m_questions.value(uid, nullptr);
        if (!stored)
            return;
        // The record is copied and the lock released before the client is called. A callback may
        // send the next question at once, and sendQuestion takes this same non-recursive mutex.
        // The record stays in the map, so a repeated answer is reported again.
        info = *stored;
    }
    const int number = info.questionNumber;
    // Text and numeric answers end at the first zero byte; without one the whole data is used.
    // Choice and Likert answers are read from the raw data instead.
    const int end = data.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? data : data.left(end));
    void* user = m_callbacks.userData;
    switch (info.questionType) {
    case 1:
    case 7: {
        const QString answer = translateToMultichoiceResponse(data, info.displayOption);
        if (info.questionType == 1) {
            if (m_callbacks.multichoiceAnswer)
                m_callbacks.multichoiceAnswer(this, uid, number, answer, user);
            else
                emit multichoiceAnswer(this, uid, number, answer);
        } else if (m_callbacks.sortInOrderAnswer) {
            m_callbacks.sortInOrderAnswer(this, uid, number, answer, user);
        } else {
            emit sortInOrderAnswer(this, uid, number, answer);
        }
        break;
    }
    case 2: {
        const YesNoQuestion::Answer answer = translateToYesNoResponse(data);
        if (m_callbacks.yesNoAnswer)
            m_callbacks.yesNoAnswer(this, uid, number, answer, user);
        else
            emit yesNoAnswer(this, uid, number, answer);
        break;
    }
    case 3: {
        const TrueFalseQuestion::Answer answer = translateToTrueFalseResponse(data);
        if (m_callbacks.trueFalseAnswer)
            m_callbacks.trueFalseAnswer(this, uid, number, answer, user);
        else
            emit trueFalseAnswer(this, uid, number, answer);
        break;
    }
    case 4: {
        // The byte is read as signed, so 0xFF is reported as -1. No data is reported as 0.
        const int value = data.isEmpty() ? 0 : int(qint8(data.at(0)));
        if (m_callbacks.likertAnswer)
            m_callbacks.likertAnswer(this, uid, number, value, user);
        else
            emit likertAnswer(this, uid, number, value);
        break;
    }
    case 5:
        if (m_callbacks.numericAnswer)
            m_callbacks.numericAnswer(this, uid, number, text, user);
        else
            emit numericAnswer(this, uid, number, text);
        break;
    case 6: {
        QString answer = text;
        bool valid = true;
        if (info.mathAllowed) {
            QString mathml;
            // A result of 0 means the conversion worked. Otherwise the client gets the unconverted
            // text with valid set to false, so the answer is not lost.
            if (NuvraSystem* system = m_hub->system() ? m_hub->system() : NuvraSystem::instance();
                system->translateTextLatexToMathml(text, mathml, expressionV2Latex) == 0)
                answer = mathml;
            else
                valid = false;
        }
        if (m_callbacks.textAnswer)
            m_callbacks.textAnswer(this, uid, number, answer, user, valid);
        else
            emit textAnswer(this, uid, number, answer, valid);
        break;
    }
    default:
        break;
    }
}

// ---- simulation -------------------------------------------------------------------

void EnhancedQuestionSession::startSimulationTimer(quint32 uid, int kind, int questionType)
{
    // Qt timers belong to the object's thread and m_timers has no lock, so this must run on the
    // session's own thread. Qt returns 0 when no timer could be started, and then nothing is
    // stored.
    const int id = startTimer(simulationStepMs);
    if (id == 0)
        return;
    m_timers.insert(id, new TimerInfo{uid, kind, questionType});
}

void EnhancedQuestionSession::killSimulationTimers()
{
    for (auto it = m_timers.constBegin(); it != m_timers.constEnd(); ++it) {
        killTimer(it.key());
        delete it.value();
    }
    m_timers.clear();
}

void EnhancedQuestionSession::timerEvent(QTimerEvent* event)
{
    // Qt timers repeat until killed; killing it here makes each one fire once.
    killTimer(event->timerId());
    // The entry leaves the map before the step runs, because the step may add new timers or clear
    // them all.
    TimerInfo* timer = m_timers.take(event->timerId());
    if (!timer)
        return;
    const TimerInfo info = *timer;
    delete timer;
    switch (info.kind) {
    // The chain runs from kind 3, which gives every listed device a timer of kind 2, to kind 2,
    // where the device asks for a question, to kind 1, set by sendQuestion, where it answers.
    // After the answer simulateAnswer starts kind 2 again.
    case 3: {
        QList<Device*> devices;
        if (m_hub->getDeviceList(Device::NuvraexpressionType, &devices))
            for (const Device* device : qAsConst(devices))
                startSimulationTimer(device->uid(), 2);
        break;
    }
    case 2:
        // The size is given because the data holds a zero byte. With only two bytes, handleRequest
        // passes question number 0 to the client.
        getMsgCallback(m_hub, info.uid, QByteArray("\x01\x00", 2), nullptr);
        break;
    case 1:
        simulateAnswer(info.uid, info.questionType);
        break;
    default:
        break;
    }
}

void EnhancedQuestionSession::simulateAnswer(quint32 uid, int questionType)
{
    // Choice answers end in the two bytes that devices append and the
    // decoding skips; a Likert answer is the point itself, as devices send it.
    QByteArray answer;
    switch (questionType) {
    case 1:
        answer = QByteArray(1, "ABCDEF"[simulatedDraw(lastLetter, [] { return int(QRandomGenerator::global()->bounded(6)); })]) + QByteArray(2, '\0');
        break;
    case 2:
    case 3: answer = (simulatedDraw(lastYesNo, [] { return int(QRandomGenerator::global()->bounded(2)); }) == 0) ? "A" : "B"; break;
    // The draw is 0 to 6, so the point is 1 to 7.
    case 4: answer = QByteArray(1, char(1 + simulatedDraw(lastLikert, [] { return int(QRandomGenerator::global()->bounded(7)); }))); break;
    case 5: answer = "Numeric"; break;
    case 6: answer = "Text"; break;
    case 7: answer = QByteArray("ABCDEF") + QByteArray(2, '\0'); break;
    default: return;
    }
    // Goes through the hub's own entry point, so a simulated answer is decoded and reported just
    // like a real one.
    responseCallback(m_hub, uid, answer, nullptr, useExpressionV2LatexFormat());
    // The same device asks for its next question one step later, which keeps the simulation going
    // as long as the client sends questions.
    startSimulationTimer(uid, 2);
}

} // namespace Nuvrasystem
