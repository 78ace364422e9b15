/*
 * Turns the calls of an enhanced question session into requests on a hub entity. Static helpers
 * check a record and convert it to a field map, so the sending methods only pick the request and
 * the device. For each device a note of the last question sent is kept in m_questions under
 * m_questionsMutex, and processResponse reads the question kind from it to encode an answer. A
 * question therefore has to go out to a device before an answer from that device can be passed on.
 */
#include "Rallio2EnhancedQuestionSession.h"

#include "EnhancedQuestion.h"
#include "Hub.h"
#include "LikertQuestion.h"
#include "MultichoiceQuestion.h"
#include "NumericQuestion.h"
#include "PossibleResponse.h"
#include "Rallio_hub.h"
#include "SortInOrderQuestion.h"
#include "TestQuestionDocument.h"
#include "TestSessionParameters.h"
#include "TextQuestion.h"


#include <memory>
#include <vector>

namespace Nuvrasystem {

Rallio2EnhancedQuestionSession::Rallio2EnhancedQuestionSession(Hub* hub, Nuvra::Rallio_hub* hubEntity)
    : EnhancedQuestionSession(hub)
    , m_hubEntity(hubEntity)
{
}

Rallio2EnhancedQuestionSession::~Rallio2EnhancedQuestionSession() = default;

// ---- documents -------------------------------------------------------------------

QVariantMap Rallio2EnhancedQuestionSession::sessionParameterFields(int totalQuestions, int startingQuestionNumber,
                                                                   bool navigation)
{
    Nuvra::TestSessionParameters parameters;
    parameters.setTotalQuestions(totalQuestions);
    parameters.setStartingQuestionNumber(startingQuestionNumber);
    parameters.setNavType(navigation ? QStringLiteral("BetweenSectionsAndQuestions")
                                     : QStringLiteral("NoQuestionNavigation"));
    return parameters.getDelta();
}

namespace {

// The values both choice record classes supply, copied out so that kinds 1 and 7 can share one
// branch in questionFields.
struct ChoiceFields {
    int options = 0;
    int responses = 0;
    DisplayOption display = DisplayOption_Digits;
};

// Goes by the class of the record, not by its type() number. When neither class matches, it
// returns false and leaves the output untouched.
bool choiceFields(const EnhancedQuestion* record, ChoiceFields* fields)
{
    if (const auto* q = dynamic_cast<const MultichoiceQuestion*>(record)) {
        *fields = {q->m_numberOfOptions, q->m_numberOfResponses, q->m_displayOption};
        return true;
    }
    if (const auto* q = dynamic_cast<const SortInOrderQuestion*>(record)) {
        *fields = {q->m_numberOfOptions, q->m_numberOfResponses, q->m_displayOption};
        return true;
    }
    return false;
}

} // namespace

// Builds the document and the per-device note side by side and writes both outputs only at the
// end, so a refused record leaves them as they were. The record must not be null, as its type is
// read at once.
bool Rallio2EnhancedQuestionSession::questionFields(Hub* hub, const EnhancedQuestion* record, QVariantMap* fields,
                                                    DeviceQuestionInfo* info)
{
    const int kind = record->type();
    DeviceQuestionInfo stored;
    stored.questionType = kind;
    // Only the low 16 bits are kept here, while the document gets the full number: 65537 would be
    // noted as 1.
    stored.questionNumber = quint16(record->m_questionNumber & 0xFFFF);
    // Stays zero unless the choice branch replaces it.
    stored.displayOption = DisplayOption(0);

    Nuvra::TestQuestionDocument document;
    document.setID(record->m_questionNumber);
    document.setQuestionNumber(record->m_questionNumber);
    document.setShowQuestionNumber(record->m_showQuestionNumber);
    QStringList optionTexts;
    const QString questionText = splitQuestionText(record->m_latexText, &optionTexts);
    document.setMathFormat(QStringLiteral("MathML"));
    document.setQuestionText(questionText);

    // The option documents live until the delta has been taken from them.
    std::vector<std::unique_ptr<Nuvra::PossibleResponse>> options;
    // With an empty ordinal or a null text the matching setter is not called at all, instead of
    // being given an empty value.
    auto addOption = [&options](const QString& ordinal, const QString* answerText) {
        options.emplace_back(new Nuvra::PossibleResponse);
        if (!ordinal.isEmpty())
            options.back()->setOrdinal(ordinal);
        if (answerText)
            options.back()->setAnswerText(*answerText);
    };
    // Points into optionTexts, so that list must not change while options are added. Past its end
    // the result is null: with two texts and three options, the third option gets an ordinal but
    // no answer text.
    auto optionText = [&optionTexts](int i) { return i < optionTexts.size() ? &optionTexts.at(i) : nullptr; };

    switch (kind) {
    case 1:
    case 7: {
        ChoiceFields choice;
        if (!choiceFields(record, &choice))
            return false;
        // Besides the hub's own limits, responses may equal the options but not exceed them: 4 of
        // 4 can pass, 5 of 4 is refused.
        if (!hub->isValidNumberOfOptions(choice.options) || !hub->isValidNumberOfResponses(choice.responses)
            || choice.responses > choice.options)
            return false;
        // For kind 1 the number of responses picks the type: 1 gives MultipleChoice, 2 gives
        // MultipleResponse.
        if (kind == 1)
            document.setQuestionType(choice.responses >= 2 ? QStringLiteral("MultipleResponse")
                                                           : QStringLiteral("MultipleChoice"));
        else
            document.setQuestionType(QStringLiteral("SortAndOrder"));
        document.setMaxResponses(choice.responses);
        for (int i = 0; i < choice.options; ++i)
            addOption(optionLabel(choice.display, i), optionText(i));
        stored.displayOption = choice.display;
        break;
    }
    case 2:
    case 3: {
        bool dontKnow = false;
        if (const auto* q = dynamic_cast<const YesNoQuestion*>(record))
            dontKnow = q->m_dontKnowOption;
        else if (const auto* q = dynamic_cast<const TrueFalseQuestion*>(record))
            dontKnow = q->m_dontKnowOption;
        else
            return false;
        // Yes/no and true/false questions share this type. The ordinals added below are what tells
        // them apart.
        document.setQuestionType(QStringLiteral("TrueFalse"));
        addOption(kind == 2 ? QStringLiteral("Yes") : QStringLiteral("True"), nullptr);
        addOption(kind == 2 ? QStringLiteral("No") : QStringLiteral("False"), nullptr);
        if (dontKnow)
            addOption(QStringLiteral("?"), nullptr);
        break;
    }
    case 4: {
        const auto* q = dynamic_cast<const LikertQuestion*>(record);
        if (!q || !hub->isValidLikertScaleValue(q->m_scaleValue))
            return false;
        document.setQuestionType(QStringLiteral("ScaleScore"));
        // A scale of 5 gives the ordinals 1 to 5, each with its option text if there is one.
        for (int i = 0; i < q->m_scaleValue; ++i)
            addOption(QString::number(i + 1), optionText(i));
        break;
    }
    case 5: {
        const auto* q = dynamic_cast<const NumericQuestion*>(record);
        if (!q || !hub->isValidMaxResponseSize(q->m_maxResponseSize))
            return false;
        document.setQuestionType(QStringLiteral("Gridded"));
        // For numeric and text questions this field carries the maximum answer size, not a number
        // of picks.
        document.setMaxResponses(q->m_maxResponseSize);
        break;
    }
    case 6: {
        const auto* q = dynamic_cast<const TextQuestion*>(record);
        if (!q || !hub->isValidMaxResponseSize(q->m_maxResponseSize))
            return false;
        document.setQuestionType(q->m_mathAnswer ? QStringLiteral("Equation")
                                                 : QStringLiteral("ShortAnswerWithOptions"));
        document.setMaxResponses(q->m_maxResponseSize);
        stored.mathAllowed = q->m_mathAnswer;
        break;
    }
    default:
        return false;
    }
    // Numeric and text questions carry an empty list.
    QList<QVariant> list;
    // The list takes its values from the documents, which are destroyed when this method returns.
    for (const auto& option : options)
        list.append(option->toVariant());
    document.setPossibleResponses(list);
    *fields = document.getDelta();
    *info = stored;
    return true;
}

// ---- session ---------------------------------------------------------------------

bool Rallio2EnhancedQuestionSession::startSession(bool simulate)
{
    // With default parameters a single request covers all devices. Otherwise the parameters are
    // asked for, and sendSessionParameters is the request that serves one device.
    if (m_useDefaultParameters) {
        const QVariantMap parameters =
            sessionParameterFields(m_defaultTotalQuestions, m_defaultStartingQuestionNumber, m_defaultNavigation);
        m_hubEntity->doStartSessionAllDevices(parameters, this, "onStartSessionAllDevices", "fail_log");
    } else {
        requestSessionParametersOfEveryDevice();
    }
    // No callbacks are given to the hub, since answers reach this session through processResponse.
    m_hub->startAsyncSession(nullptr, nullptr, nullptr);
    m_simulate = simulate;
    m_started = true;
    return true;
}

// The question bits and the trailing value are ignored. True means that the request was handed
// over, as its outcome comes later in a slot.
bool Rallio2EnhancedQuestionSession::sendSessionParameters(quint32 uid, int totalQuestions, int startingQuestionNumber,
                                                           bool navigation, const QBitArray&, int)
{
    m_hubEntity->doStartSessionForDevice(int(uid), sessionParameterFields(totalQuestions, startingQuestionNumber,
                                                                          navigation),
                                         this, "onStartSessionForDevice", "fail_log");
    return true;
}

// A null or invalid record is refused before anything changes. A record refused by questionFields
// comes after the old note was dropped, so later answers of that device are discarded until
// another question is sent.
bool Rallio2EnhancedQuestionSession::sendQuestion(quint32 uid, const EnhancedQuestion* question)
{
    if (!question || !question->m_valid)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_questionsMutex);
        // For a device without a note take() gives null, which delete accepts. The lock ends with
        // this block, so it is not held during the conversion and the request.
        delete m_questions.take(uid);
    }
    QVariantMap fields;
    DeviceQuestionInfo info;
    if (!questionFields(m_hub, question, &fields, &info))
        return false;
    m_hubEntity->doSendQuestion(int(uid), fields, this, "success_log", "fail_log");
    std::lock_guard<std::mutex> lock(m_questionsMutex);
    // The map holds this heap copy until the next question for the same device deletes it. The old
    // entry must be taken out first, or its pointer would be overwritten and lost.
    m_questions.insert(uid, new DeviceQuestionInfo(info));
    return true;
}

bool Rallio2EnhancedQuestionSession::sendMessage(quint32 uid, MessageControlFlags flags, const QString& text)
{
    // The order of the tests matters: a message with both flag 4 and flag 2 goes out with
    // reviewAnswers and yesNo, not with yesNo alone. Flag 1 counts only when neither is set.
    if (flags.testFlag(MessageControlFlag_4))
        m_hubEntity->doSendMessageMeta(int(uid), text, true,
                                       {QStringLiteral("reviewAnswers"), QStringLiteral("yesNo")}, this,
                                       "success_log", "fail_log");
    else if (flags.testFlag(MessageControlFlag_2))
        m_hubEntity->doSendMessageMeta(int(uid), text, true, {QStringLiteral("yesNo")}, this, "success_log",
                                       "fail_log");
    else
        sendPopUpMessage(uid, flags.testFlag(MessageControlFlag_1), text);
    return true;
}

bool Rallio2EnhancedQuestionSession::sendPopUpMessage(quint32 uid, bool dismissable, const QString& text)
{
    m_hubEntity->doSendMessage(int(uid), text, dismissable, this, "success_log", "fail_log");
    return true;
}

bool Rallio2EnhancedQuestionSession::sendNoMoreQuestionsNotification(quint32 uid, const QString& text)
{
    // Sent like a pop-up, but with the dismissable argument fixed to false.
    m_hubEntity->doSendMessage(int(uid), text, false, this, "success_log", "fail_log");
    return true;
}

bool Rallio2EnhancedQuestionSession::useExpressionV2LatexFormat() const
{
    return false;
}

// Drops the answer when no question is noted for the device. The kind is copied under the lock and
// the lock released before the callback, because the mutex is not recursive and a callback that
// sends the next question would block on it.
void Rallio2EnhancedQuestionSession::processResponse(Hub* hub, quint32 uid, QString answer, void* userData)
{
    int kind = 0;
    {
        std::lock_guard<std::mutex> lock(m_questionsMutex);
        const DeviceQuestionInfo* info = m_questions.value(uid, nullptr);
        if (!info)
            return;
        kind = info->questionType;
    }
    responseCallback(hub, uid, answerTextToDeviceBytes(kind, answer), userData, false);
}

// Requests report nothing back: a lost one is not retried.
void Rallio2EnhancedQuestionSession::onStartSessionForDevice(QNetworkReply*, QVariant) {}

void Rallio2EnhancedQuestionSession::onStartSessionAllDevices(QNetworkReply*, QVariant) {}

// The requests name their result slots as plain strings, which the compiler does not check, so a
// renamed slot needs the same change in those strings.
void Rallio2EnhancedQuestionSession::success_log(QNetworkReply*, QVariant) {}

void Rallio2EnhancedQuestionSession::fail_log(QNetworkReply*, QVariantMap) {}

} // namespace Nuvrasystem
