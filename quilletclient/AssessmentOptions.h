// The settings of an assessment: the data of its start message. Qt property names are the JSON keys.
#pragma once

#include "QuilletExport.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace Quillet {

class QUILLET_EXPORT AssessmentOptions : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString assessmentToken READ assessmentToken WRITE setassessmentToken)
    Q_PROPERTY(bool allowSkipQuestion READ allowSkipQuestion WRITE setallowSkipQuestion)
    Q_PROPERTY(bool allowNavigateQuestionSet READ allowNavigateQuestionSet WRITE setallowNavigateQuestionSet)
    Q_PROPERTY(bool allowResubmitResponse READ allowResubmitResponse WRITE setallowResubmitResponse)
    Q_PROPERTY(bool showSummaryOnAssessmentCompletion READ showSummaryOnAssessmentCompletion WRITE setshowSummaryOnAssessmentCompletion)
    Q_PROPERTY(bool showAnswerOnIncorrectResponse READ showAnswerOnIncorrectResponse WRITE setshowAnswerOnIncorrectResponse)
    Q_PROPERTY(bool showFeedback READ showFeedback WRITE setshowFeedback)
    Q_PROPERTY(int questionCount READ questionCount WRITE setquestionCount)
    Q_PROPERTY(int startingQuestionNumber READ startingQuestionNumber WRITE setstartingQuestionNumber)
    Q_PROPERTY(int allowedTime READ allowedTime WRITE setallowedTime)
    Q_PROPERTY(QString currentAssessmentSectionId READ currentAssessmentSectionId WRITE setcurrentAssessmentSectionId)
    Q_PROPERTY(QString title READ title WRITE settitle)
    Q_PROPERTY(QString description READ description WRITE setdescription)
    Q_PROPERTY(bool scored READ scored WRITE setscored)
    Q_PROPERTY(QVariantMap assessmentSectionConfigurations READ assessmentSectionConfigurations WRITE setassessmentSectionConfigurations)
public:
    explicit AssessmentOptions(QObject* parent = nullptr);

    QString assessmentToken() const { return m_assessmentToken; }
    bool allowSkipQuestion() const { return m_allowSkipQuestion; }
    bool allowNavigateQuestionSet() const { return m_allowNavigateQuestionSet; }
    bool allowResubmitResponse() const { return m_allowResubmitResponse; }
    bool showSummaryOnAssessmentCompletion() const { return m_showSummaryOnAssessmentCompletion; }
    bool showAnswerOnIncorrectResponse() const { return m_showAnswerOnIncorrectResponse; }
    bool showFeedback() const { return m_showFeedback; }
    int questionCount() const { return m_questionCount; }
    int startingQuestionNumber() const { return m_startingQuestionNumber; }
    int allowedTime() const { return m_allowedTime; }
    QString currentAssessmentSectionId() const { return m_currentAssessmentSectionId; }
    QString title() const { return m_title; }
    QString description() const { return m_description; }
    bool scored() const { return m_scored; }
    QVariantMap assessmentSectionConfigurations() const { return m_assessmentSectionConfigurations; }

public slots:
    void setassessmentToken(QString value) { m_assessmentToken = value; }
    void setallowSkipQuestion(bool value) { m_allowSkipQuestion = value; }
    void setallowNavigateQuestionSet(bool value) { m_allowNavigateQuestionSet = value; }
    void setallowResubmitResponse(bool value) { m_allowResubmitResponse = value; }
    void setshowSummaryOnAssessmentCompletion(bool value) { m_showSummaryOnAssessmentCompletion = value; }
    void setshowAnswerOnIncorrectResponse(bool value) { m_showAnswerOnIncorrectResponse = value; }
    void setshowFeedback(bool value) { m_showFeedback = value; }
    void setquestionCount(int value) { m_questionCount = value; }
    void setstartingQuestionNumber(int value) { m_startingQuestionNumber = value; }
    void setallowedTime(int value) { m_allowedTime = value; }
    void setcurrentAssessmentSectionId(QString value) { m_currentAssessmentSectionId = value; }
    void settitle(QString value) { m_title = value; }
    void setdescription(QString value) { m_description = value; }
    void setscored(bool value) { m_scored = value; }
    void setassessmentSectionConfigurations(QVariantMap value) { m_assessmentSectionConfigurations = value; }

private:
    QString m_assessmentToken;
    bool m_allowSkipQuestion = false;
    bool m_allowNavigateQuestionSet = false;
    bool m_allowResubmitResponse = true;
    bool m_showSummaryOnAssessmentCompletion = false;
    bool m_showAnswerOnIncorrectResponse = false;
    bool m_showFeedback = false;
    int m_questionCount = 1;
    int m_startingQuestionNumber = 0;
    int m_allowedTime = 0;
    QString m_currentAssessmentSectionId;
    QString m_title;
    QString m_description;
    bool m_scored = false;
    QVariantMap m_assessmentSectionConfigurations;
};

} // namespace Quillet
