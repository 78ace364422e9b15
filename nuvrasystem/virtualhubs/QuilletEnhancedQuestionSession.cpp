/*
 * Connects the question session of a hub to a cloud assessment: questions and messages go out to
 * learners, and answers come back as device bytes. The base class knows devices by number and the
 * assessment knows learners by token, so each path translates between the two through the hub.
 * Session options are kept per token for learners who join later, and the type of the last
 * question sent is kept per device, because an answer cannot be decoded without it. That question
 * table is guarded by m_questionsMutex.
 */
#include "QuilletEnhancedQuestionSession.h"

#include "AssessmentOptions.h"
#include "EnhancedQuestion.h"
#include "LikertQuestion.h"
#include "MultichoiceQuestion.h"
#include "NumericQuestion.h"
#include "PresenterAssessment.h"
#include "PresenterCollab.h"
#include "QuestionMathFormula.h"
#include "QuestionMultiChoice.h"
#include "QuestionNumeric.h"
#include "QuestionScale.h"
#include "QuestionSort.h"
#include "QuestionText.h"
#include "QuestionYesNo.h"
#include "SortInOrderQuestion.h"
#include "TextQuestion.h"
#include "TrueFalseQuestion.h"
#include "VirtualQuilletHub.h"
#include "YesNoQuestion.h"

#include <QSet>

namespace Nuvrasystem {

const QString QuilletEnhancedQuestionSession::kSpanOpener =
    QStringLiteral("<span class=\"mathquill-embedded-latex\">");
const QString QuilletEnhancedQuestionSession::kSpanCloser = QStringLiteral("</span>");

QuilletEnhancedQuestionSession::QuilletEnhancedQuestionSession(VirtualQuilletHub* hub, PresenterCollab* channel)
    : EnhancedQuestionSession(hub)
{
    bind(channel);
}

QuilletEnhancedQuestionSession::~QuilletEnhancedQuestionSession()
{
    // Only the table is emptied here. The options objects are children of the session and are
    // deleted with it.
    m_pendingOptions.clear();
}

void QuilletEnhancedQuestionSession::bind(PresenterCollab* channel)
{
    m_channel = channel;
    // The assessment belongs to one channel, so a new channel needs a new assessment.
    m_assessment = new PresenterAssessment(this, channel);
    connect(m_assessment, &PresenterAssessment::learnerGetQuestion, this,
            &QuilletEnhancedQuestionSession::onlearnerGetQuestion);
    connect(channel, &PresenterCollab::learnerJoin, this, &QuilletEnhancedQuestionSession::onLearnerJoin);
    connect(channel, &PresenterCollab::learnerUnregister, this, &QuilletEnhancedQuestionSession::onLearnerUnregister);
}

// Moves a session to another channel and keeps its options and question tables, so that learners
// who join on the new channel are still started. A null channel or the current one changes
// nothing.
void QuilletEnhancedQuestionSession::rebind(PresenterCollab* channel)
{
    if (!channel || channel == m_channel)
        return;
    // The join and unregister signals of the old channel must be cut, or they would still reach
    // this session beside those of the new one.
    if (m_channel)
        m_channel->disconnect(this);
    // Deleting the assessment also drops its connection to onlearnerGetQuestion; bind makes both
    // anew.
    delete m_assessment;
    bind(channel);
}

VirtualQuilletHub* QuilletEnhancedQuestionSession::quilletHub() const
{
    // The cast is not checked at run time. It holds because the constructor takes nothing but a
    // VirtualQuilletHub.
    return static_cast<VirtualQuilletHub*>(m_hub);
}

QString QuilletEnhancedQuestionSession::getTokenForSerial(quint32 uid) const
{
    // The hub counts serials as signed. The cast keeps the 32 bits, so 4294967295 is looked up as
    // -1, and the handlers below cast back the same way.
    return quilletHub()->getTokenForSerial(qint32(uid));
}

// ---- markup ----------------------------------------------------------------------

QString QuilletEnhancedQuestionSession::convertToQuilletLatex(QString text)
{
    // Only this exact spelling of the tags is replaced; other text, including tags in another
    // case, passes through unchanged.
    text.replace(QStringLiteral("<LaTeX>"), kSpanOpener, Qt::CaseSensitive);
    text.replace(QStringLiteral("</LaTeX>"), kSpanCloser, Qt::CaseSensitive);
    return text;
}

// Text that already holds a span or a math element is returned as it is, so encoding twice does
// not wrap it twice.
QString QuilletEnhancedQuestionSession::encodeAsQuilletLatex(const QString& text)
{
    if (text.contains(kSpanOpener) || text.contains(QLatin1String("<math")))
        return text;
    return kSpanOpener + text + kSpanCloser;
}

// Returns what stands between the first opener and the next closer and drops the text around them:
// for an answer with x^2 inside the span, the result is x^2. Without a complete pair the whole
// text comes back, so plain answers pass through.
QString QuilletEnhancedQuestionSession::extractQuilletLatex(const QString& text)
{
    const int open = text.indexOf(kSpanOpener);
    if (open < 0)
        return text;
    const int start = open + kSpanOpener.size();
    const int close = text.indexOf(kSpanCloser, start);
    if (close < 0)
        return text;
    return text.mid(start, close - start);
}

// ---- session ---------------------------------------------------------------------

bool QuilletEnhancedQuestionSession::startSession(bool simulate)
{
    // With default parameters one options object serves all devices and the assessment is started
    // for everybody at once. Otherwise each device is asked for its parameters, and
    // sendSessionParameters starts its learner alone.
    if (m_useDefaultParameters) {
        auto* options = new Quillet::AssessmentOptions(this);
        options->setquestionCount(m_defaultTotalQuestions);
        options->setallowSkipQuestion(m_defaultNavigation);
        options->setallowNavigateQuestionSet(m_defaultNavigation);
        QList<Device*> devices;
        // Storing the options under each known token lets onLearnerJoin start a learner who
        // connects after this point.
        if (m_hub->getDeviceList(Device::Type(9), &devices))
            for (Device* device : qAsConst(devices))
                m_pendingOptions.insert(getTokenForSerial(device->uid()), options);
        m_assessment->start(options);
    } else {
        requestSessionParametersOfEveryDevice();
    }
    m_hub->startAsyncSession(nullptr, nullptr, nullptr);
    m_simulate = simulate;
    m_started = true;
    return true;
}

bool QuilletEnhancedQuestionSession::sendSessionParameters(quint32 uid, int totalQuestions, int, bool navigation,
                                                           const QBitArray&, int)
{
    // An empty token would start every learner of the session.
    const QString token = getTokenForSerial(uid);
    if (token.isEmpty())
        return false;
    auto* options = new Quillet::AssessmentOptions(this);
    options->setquestionCount(totalQuestions);
    options->setallowSkipQuestion(navigation);
    options->setallowNavigateQuestionSet(navigation);
    // Stored before the start, so that a learner who joins again gets the same options.
    m_pendingOptions.insert(token, options);
    return m_assessment->start(token, options);
}

namespace {

// Option i of the record's lines, or an empty text.
QString optionText(const QStringList& options, int i)
{
    return i < options.size() ? options.at(i) : QString();
}

} // namespace

// Turns a stored question into the assessment's form, or returns null for an unknown type or a
// value the hub rejects. The limits are checked before an object is created, so a rejected record
// leaves nothing behind. The casts rely on type() matching the real class of the record. The
// caller owns info; the display option and the math flag are filled in here.
Quillet::QuestionBase* QuilletEnhancedQuestionSession::buildQuestion(const EnhancedQuestion* record,
                                                                     DeviceQuestionInfo* info)
{
    QStringList options;
    // The split returns the question's own text and puts the option lines in options. The markup
    // is converted afterwards, in each piece separately.
    const QString text = convertToQuilletLatex(splitQuestionText(record->m_latexText, &options));
    for (QString& option : options)
        option = convertToQuilletLatex(option);
    Quillet::QuestionBase* question = nullptr;
    QString prior;
    switch (record->type()) {
    // Multiple choice and sorting have the same limits and labelled options, but their record
    // classes are separate, so each field is read through the matching cast.
    case 1:
    case 7: {
        const int count = record->type() == 1 ? static_cast<const MultichoiceQuestion*>(record)->m_numberOfOptions
                                              : static_cast<const SortInOrderQuestion*>(record)->m_numberOfOptions;
        const int responses = record->type() == 1
                                  ? static_cast<const MultichoiceQuestion*>(record)->m_numberOfResponses
                                  : static_cast<const SortInOrderQuestion*>(record)->m_numberOfResponses;
        const DisplayOption display = record->type() == 1
                                          ? static_cast<const MultichoiceQuestion*>(record)->m_displayOption
                                          : static_cast<const SortInOrderQuestion*>(record)->m_displayOption;
        // Asking for more responses than there are options could not be answered, so 3 responses
        // with 2 options is refused even if the hub accepts both numbers.
        if (!m_hub->isValidNumberOfOptions(count) || !m_hub->isValidNumberOfResponses(responses)
            || responses > count)
            return nullptr;
        Quillet::QuestionBaseWithOptions* withOptions = nullptr;
        if (record->type() == 1) {
            auto* choice = new Quillet::QuestionMultiChoice(this);
            choice->setnumberOfCorrectOptions(responses);
            prior = static_cast<const MultichoiceQuestion*>(record)->m_correctAnswer;
            withOptions = choice;
        } else {
            withOptions = new Quillet::QuestionSort(this);
            prior = static_cast<const SortInOrderQuestion*>(record)->m_correctAnswer;
        }
        // An empty first label means that this display option has no labels, and the question then
        // gets no options. Otherwise a count of 4 adds labels 0 to 3 at positions 1 to 4, and with
        // only three option lines the fourth gets an empty text.
        const QString firstId = optionLabel(display, 0);
        if (!firstId.isEmpty())
            for (int i = 0; i < count; ++i)
                withOptions->addActivityOption(optionLabel(display, i), optionText(options, i), i + 1);
        // Kept with the device's entry, next to the question type.
        info->displayOption = display;
        question = withOptions;
        break;
    }
    case 2:
    case 3: {
        const bool trueFalse = record->type() == 3;
        auto* yesNo = new Quillet::QuestionYesNo(this);
        yesNo->isTrueFalse = trueFalse;
        if (trueFalse) {
            const auto* r = static_cast<const TrueFalseQuestion*>(record);
            yesNo->addActivityOption("True", "TRUE", 1);
            yesNo->addActivityOption("False", "FALSE", 2);
            if (r->m_dontKnowOption)
                yesNo->addActivityOption("?", "DONTKNOW", 2);
            // The prior answer has to be spelled like the option ids added above. Any other value
            // leaves it empty, and no prior answer is set.
            switch (r->m_correctAnswer) {
            case TrueFalseQuestion::Answer_False: prior = QStringLiteral("False"); break;
            case TrueFalseQuestion::Answer_True: prior = QStringLiteral("True"); break;
            case TrueFalseQuestion::Answer_DontKnow: prior = QStringLiteral("?"); break;
            default: break;
            }
        } else {
            const auto* r = static_cast<const YesNoQuestion*>(record);
            yesNo->addActivityOption("Yes", "YES", 1);
            yesNo->addActivityOption("No", "NO", 2);
            if (r->m_dontKnowOption)
                yesNo->addActivityOption("?", "DONTKNOW", 2);
            // The same mapping as for true or false, with the ids of this question kind.
            switch (r->m_correctAnswer) {
            case YesNoQuestion::Answer_No: prior = QStringLiteral("No"); break;
            case YesNoQuestion::Answer_Yes: prior = QStringLiteral("Yes"); break;
            case YesNoQuestion::Answer_DontKnow: prior = QStringLiteral("?"); break;
            default: break;
            }
        }
        question = yesNo;
        break;
    }
    case 4: {
        const auto* r = static_cast<const LikertQuestion*>(record);
        if (!m_hub->isValidLikertScaleValue(r->m_scaleValue))
            return nullptr;
        auto* scale = new Quillet::QuestionScale(this);
        // The scale value decides how many steps there are, not the option lines. A value of 5
        // gives the ids 1 to 5; steps without a line get an empty text and surplus lines are
        // ignored.
        for (int i = 0; i < r->m_scaleValue; ++i)
            scale->addActivityOption(QString::number(i + 1), optionText(options, i), i);
        // Zero stands for no correct answer. Other values match the step ids, which start at 1.
        if (r->m_correctAnswer != 0)
            prior = QString::number(r->m_correctAnswer);
        question = scale;
        break;
    }
    case 5: {
        const auto* r = static_cast<const NumericQuestion*>(record);
        // The limit is checked first because the same number is passed on as the count of
        // decimals.
        if (!m_hub->isValidMaxResponseSize(r->m_maxResponseSize))
            return nullptr;
        auto* numeric = new Quillet::QuestionNumeric(this);
        numeric->setnoOfDecimals(r->m_maxResponseSize);
        prior = r->m_correctAnswer;
        question = numeric;
        break;
    }
    case 6: {
        const auto* r = static_cast<const TextQuestion*>(record);
        if (!m_hub->isValidMaxResponseSize(r->m_maxResponseSize))
            return nullptr;
        if (r->m_mathAnswer) {
            question = new Quillet::QuestionMathFormula(this);
            // A stored math element is preferred and used unchanged. Failing that, the LaTeX form
            // is wrapped in a span; if both are missing, the question has no prior answer.
            if (!r->m_correctAnswer.isEmpty() && r->m_correctAnswer.contains(QLatin1String("<math xmlns")))
                prior = r->m_correctAnswer;
            else if (!r->m_correctAnswerLatex.isEmpty())
                prior = encodeAsQuilletLatex(r->m_correctAnswerLatex);
            info->mathAllowed = true;
        } else {
            auto* textQuestion = new Quillet::QuestionText(this);
            textQuestion->setmaxChars(r->m_maxResponseSize);
            // A plain text answer is taken from the LaTeX field without adding a span.
            prior = r->m_correctAnswerLatex;
            question = textQuestion;
        }
        break;
    }
    default:
        return nullptr;
    }
    question->setinstructions(text);
    question->setID(QString::number(record->m_questionNumber));
    question->setquestionNumber(record->m_questionNumber);
    // An empty text means that the record has no usable answer, so the setter is not called at
    // all.
    if (!prior.isEmpty())
        question->setPriorAnswer(prior);
    return question;
}

bool QuilletEnhancedQuestionSession::sendQuestion(quint32 uid, const EnhancedQuestion* record)
{
    {
        std::lock_guard<std::mutex> lock(m_questionsMutex);
        // The old entry goes first, whatever happens next. If the new question cannot be sent, a
        // late answer to the old one finds no entry and is dropped. For a device without an entry
        // take() gives null, which delete ignores.
        delete m_questions.take(uid);
    }
    const QString token = getTokenForSerial(uid);
    if (!record || token.isEmpty())
        return false;
    auto* info = new DeviceQuestionInfo;
    info->questionType = record->type();
    info->questionNumber = quint16(record->m_questionNumber);
    Quillet::QuestionBase* question = buildQuestion(record, info);
    if (!question) {
        delete info;
        return false;
    }
    // These are the options that onLearnerJoin starts with, so a learner who joins later is
    // started with the number of this question and not with an earlier one.
    if (Quillet::AssessmentOptions* options = m_pendingOptions.value(token, nullptr))
        options->setstartingQuestionNumber(record->m_questionNumber);
    m_assessment->sendQuestion(token, question);
    // The session is the question's parent and would keep it until its own end; this frees it once
    // control is back in the event loop.
    question->deleteLater();
    // Taken again only for the insert. The mutex is not held while the question is built and sent,
    // since processResponse needs it too.
    std::lock_guard<std::mutex> lock(m_questionsMutex);
    m_questions.insert(uid, info);
    return true;
}

bool QuilletEnhancedQuestionSession::sendMessage(quint32 uid, MessageControlFlags flags, const QString& text)
{
    const QString token = getTokenForSerial(uid);
    if (token.isEmpty())
        return false;
    // The flags are tested in order of precedence: 4 wins over 2, and flag 1 counts only when
    // neither is set. It then decides whether the pop-up can be dismissed.
    if (flags.testFlag(MessageControlFlag_4))
        m_assessment->sendMessage(token, text, true, true);
    else if (flags.testFlag(MessageControlFlag_2))
        m_assessment->sendMessage(token, text, true, false);
    else
        return sendPopUpMessage(uid, flags.testFlag(MessageControlFlag_1), text);
    return true;
}

bool QuilletEnhancedQuestionSession::sendPopUpMessage(quint32 uid, bool dismissible, const QString& text)
{
    const QString token = getTokenForSerial(uid);
    // As in the other send methods, a device without a token is refused before the assessment is
    // called.
    if (token.isEmpty())
        return false;
    m_assessment->sendMessage(token, text, dismissible, false);
    return true;
}

bool QuilletEnhancedQuestionSession::sendNoMoreQuestionsNotification(quint32 uid, const QString& text)
{
    const QString token = getTokenForSerial(uid);
    if (token.isEmpty())
        return false;
    // Sent like a pop-up that the learner cannot dismiss.
    m_assessment->sendMessage(token, text, false, false);
    return true;
}

bool QuilletEnhancedQuestionSession::useExpressionV2LatexFormat() const
{
    return false;
}

QByteArray QuilletEnhancedQuestionSession::responseBytes(int questionType, const QString& response)
{
    // The span is removed first, so that the converter gets the bare answer.
    return answerTextToDeviceBytes(questionType, extractQuilletLatex(response));
}

// Hands a learner's answer to the base class in the form a device would have sent. An answer from
// a device with no question on record is dropped, since its type is unknown.
void QuilletEnhancedQuestionSession::processResponse(Hub* hub, quint32 uid, const QString& response, void* userData)
{
    int type = 0;
    {
        std::lock_guard<std::mutex> lock(m_questionsMutex);
        const DeviceQuestionInfo* info = m_questions.value(uid, nullptr);
        if (!info)
            return;
        // Copied while the lock is held, because sendQuestion may delete the entry as soon as it
        // is released. The callback below runs without the lock, so code it reaches can take the
        // mutex.
        type = info->questionType;
    }
    EnhancedQuestionSession::responseCallback(hub, uid, responseBytes(type, response), userData, false);
}

void QuilletEnhancedQuestionSession::stopQuilletAssessment()
{
    m_assessment->stop();
    // With the table empty, a learner who joins after the stop is not started again.
    m_pendingOptions.clear();
}

void QuilletEnhancedQuestionSession::onLearnerJoin(Quillet::Learner learner)
{
    // A learner without stored options is left alone, for instance when the device has not been
    // given its session parameters yet.
    if (Quillet::AssessmentOptions* options = m_pendingOptions.value(learner.userToken, nullptr))
        m_assessment->start(learner.userToken, options);
}

void QuilletEnhancedQuestionSession::onLearnerUnregister(QString userToken)
{
    // The learner's departure is reported to the base class as a device shutting down, under the
    // device's number.
    notifyDeviceShutdown(quint32(quilletHub()->getSerialForToken(userToken)));
}

void QuilletEnhancedQuestionSession::onlearnerGetQuestion(QString userToken, int questionNumber)
{
    // When a learner moves to another question, the request goes through the base class under the
    // device number, not directly to sendQuestion.
    requestQuestion(quint32(quilletHub()->getSerialForToken(userToken)), questionNumber);
}

} // namespace Nuvrasystem
