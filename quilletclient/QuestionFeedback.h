// The feedback and answer state of one question. Qt property names are the JSON keys.
#pragma once

#include "QuilletExport.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace Quillet {

// A plain value holder: setters store what they get, without checks, change signals or updates to
// related fields. QuestionBase creates one as its child and records prior answers in it, either as
// one value in answer or as entries in optionAnswers.
class QUILLET_EXPORT QuestionFeedback : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showFeedback READ showFeedback WRITE setshowFeedback)
    Q_PROPERTY(bool showCorrectAnswer READ showCorrectAnswer WRITE setshowCorrectAnswer)
    Q_PROPERTY(QVariant correctAnswer READ correctAnswer WRITE setcorrectAnswer)
    Q_PROPERTY(QVariant activityScoreStatus READ activityScoreStatus WRITE setactivityScoreStatus)
    Q_PROPERTY(QVariant activityResponseStatus READ activityResponseStatus WRITE setactivityResponseStatus)
    Q_PROPERTY(QVariantList correctOptions READ correctOptions WRITE setcorrectOptions)
    Q_PROPERTY(bool allowResubmit READ allowResubmit WRITE setallowResubmit)
    Q_PROPERTY(QVariant correctFeedback READ correctFeedback WRITE setcorrectFeedback)
    Q_PROPERTY(QVariant inCorrectFeedback READ inCorrectFeedback WRITE setinCorrectFeedback)
    Q_PROPERTY(QVariant answer READ answer WRITE setanswer)
    Q_PROPERTY(QVariant jsonAnswer READ jsonAnswer WRITE setjsonAnswer)
    Q_PROPERTY(QVariantList optionAnswers READ optionAnswers WRITE setoptionAnswers)
    Q_PROPERTY(QVariantList optionFeedbacks READ optionFeedbacks WRITE setoptionFeedbacks)
    Q_PROPERTY(int numberOfRetries READ numberOfRetries WRITE setnumberOfRetries)
    Q_PROPERTY(int numberOfRetriesRemaining READ numberOfRetriesRemaining WRITE setnumberOfRetriesRemaining)
    Q_PROPERTY(QVariant remainingTime READ remainingTime WRITE setremainingTime)
public:
    explicit QuestionFeedback(QObject* parent = nullptr);

    // Independent of showCorrectAnswer; setting one flag leaves the other alone.
    bool showFeedback() const { return m_showFeedback; }
    bool showCorrectAnswer() const { return m_showCorrectAnswer; }
    // An invalid QVariant until set, so isValid() tells a missing value from an empty string or 0.
    QVariant correctAnswer() const { return m_correctAnswer; }
    QVariant activityScoreStatus() const { return m_activityScoreStatus; }
    QVariant activityResponseStatus() const { return m_activityResponseStatus; }
    QVariantList correctOptions() const { return m_correctOptions; }
    bool allowResubmit() const { return m_allowResubmit; }
    QVariant correctFeedback() const { return m_correctFeedback; }
    QVariant inCorrectFeedback() const { return m_inCorrectFeedback; }
    // QuestionBase::setPriorAnswer stores the learner's string here unchanged, so "12" stays text
    // and is not turned into a number.
    QVariant answer() const { return m_answer; }
    // Kept apart from answer: setting one does not fill or clear the other.
    QVariant jsonAnswer() const { return m_jsonAnswer; }
    // For prior answers each entry is a map with the key "activityOptionId". A multiple-choice
    // answer "AC" gives two entries, one for A and one for C.
    QVariantList optionAnswers() const { return m_optionAnswers; }
    QVariantList optionFeedbacks() const { return m_optionFeedbacks; }
    // Not tied to numberOfRetriesRemaining; nothing in this class counts down or compares the two.
    int numberOfRetries() const { return m_numberOfRetries; }
    // Becomes 99 when a prior answer is recorded, whatever numberOfRetries holds.
    int numberOfRetriesRemaining() const { return m_numberOfRetriesRemaining; }
    QVariant remainingTime() const { return m_remainingTime; }

public slots:
    void setshowFeedback(bool value) { m_showFeedback = value; }
    void setshowCorrectAnswer(bool value) { m_showCorrectAnswer = value; }
    void setcorrectAnswer(QVariant value) { m_correctAnswer = value; }
    void setactivityScoreStatus(QVariant value) { m_activityScoreStatus = value; }
    void setactivityResponseStatus(QVariant value) { m_activityResponseStatus = value; }
    void setcorrectOptions(QVariantList value) { m_correctOptions = value; }
    void setallowResubmit(bool value) { m_allowResubmit = value; }
    void setcorrectFeedback(QVariant value) { m_correctFeedback = value; }
    void setinCorrectFeedback(QVariant value) { m_inCorrectFeedback = value; }
    void setanswer(QVariant value) { m_answer = value; }
    void setjsonAnswer(QVariant value) { m_jsonAnswer = value; }
    // Replaces the whole list, so recording a second prior answer discards the first one's
    // entries.
    void setoptionAnswers(QVariantList value) { m_optionAnswers = value; }
    void setoptionFeedbacks(QVariantList value) { m_optionFeedbacks = value; }
    void setnumberOfRetries(int value) { m_numberOfRetries = value; }
    // Accepts any int, including negative values and values above numberOfRetries.
    void setnumberOfRetriesRemaining(int value) { m_numberOfRetriesRemaining = value; }
    void setremainingTime(QVariant value) { m_remainingTime = value; }

private:
    bool m_showFeedback = false;
    bool m_showCorrectAnswer = false;
    QVariant m_correctAnswer;
    QVariant m_activityScoreStatus;
    QVariant m_activityResponseStatus;
    QVariantList m_correctOptions;
    // The one flag here that starts as true: resubmitting is allowed until it is switched off.
    bool m_allowResubmit = true;
    QVariant m_correctFeedback;
    QVariant m_inCorrectFeedback;
    QVariant m_answer;
    QVariant m_jsonAnswer;
    QVariantList m_optionAnswers;
    QVariantList m_optionFeedbacks;
    int m_numberOfRetries = 0;
    // Both retry counts start at 0, so a new question has none remaining until a setter is called.
    int m_numberOfRetriesRemaining = 0;
    // A QVariant rather than an int, so a time that was never set differs from a time of 0.
    QVariant m_remainingTime;
};

} // namespace Quillet
