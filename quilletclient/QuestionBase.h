// The common part of every question (activity) shown on the learners'
// devices. Qt property names are the JSON keys.
#pragma once

#include "QuilletExport.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace Quillet {

class QuestionFeedback;

// Reading the "type" property calls the virtual getType(), so a subclass decides what appears in
// the JSON. The setters only store their value and emit no change signal.
class QUILLET_EXPORT QuestionBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ getID WRITE setID)
    Q_PROPERTY(QString questionSetMode READ questionSetMode WRITE setquestionSetMode)
    Q_PROPERTY(int questionNumber READ questionNumber WRITE setquestionNumber)
    Q_PROPERTY(QString type READ getType WRITE setType)
    Q_PROPERTY(QVariantMap activityType READ activityType WRITE setactivityType)
    Q_PROPERTY(QObject* feedBack READ feedBack WRITE setfeedBack)
    Q_PROPERTY(QString instructions READ instructions WRITE setinstructions)
    Q_PROPERTY(QString passage READ passage WRITE setpassage)
    Q_PROPERTY(QObject* card READ card WRITE setcard)
    Q_PROPERTY(QString hint READ hint WRITE sethint)
    Q_PROPERTY(bool math READ math WRITE setmath)
    Q_PROPERTY(bool hasNext READ hasNext WRITE sethasNext)
    Q_PROPERTY(bool navigable READ navigable WRITE setnavigable)
public:
    explicit QuestionBase(QObject* parent = nullptr);

    // The JSON "type" of the question.
    virtual QString getType() const;
    // Does nothing here; QuestionBaseWithOptions overrides it to derive the labelling from its
    // first option.
    virtual void inferOrdinalType();
    // Records an answer the learner gave earlier.
    virtual void setPriorAnswer(QString answer);
    // Sets the remaining retries to 99. Overrides of setPriorAnswer that store the answer in
    // another form call it afterwards, so they end in the same state.
    void configurePriorAnswer();

    QString getID() const { return m_id; }
    QString questionSetMode() const { return m_questionSetMode; }
    int questionNumber() const { return m_questionNumber; }
    QVariantMap activityType() const { return m_activityType; }
    // Defined in the source file because QuestionFeedback is incomplete here, and turning its
    // pointer into a QObject* needs the full class.
    QObject* feedBack() const;
    QuestionFeedback* feedback() const { return m_feedBack; }
    QString instructions() const { return m_instructions; }
    QString passage() const { return m_passage; }
    QObject* card() const { return m_card; }
    QString hint() const { return m_hint; }
    bool math() const { return m_math; }
    bool hasNext() const { return m_hasNext; }
    bool navigable() const { return m_navigable; }

public slots:
    // Replaces the id generated by the constructor, with no check for duplicates or an empty
    // string.
    void setID(QString value) { m_id = value; }
    void setquestionSetMode(QString value) { m_questionSetMode = value; }
    void setquestionNumber(int value) { m_questionNumber = value; }
    // Changes what the base getType() returns. A subclass that returns a fixed string, such as
    // QuestionNumeric with "number", still reports that string.
    void setType(QString value) { type = value; }
    void setactivityType(QVariantMap value) { m_activityType = value; }
    // Chosen when the argument is already a QuestionFeedback pointer, so no cast is needed. It
    // neither deletes the previous object nor reparents the new one.
    void setfeedBack(QuestionFeedback* value) { m_feedBack = value; }
    // Kept only when it is a QuestionFeedback; null otherwise.
    void setfeedBack(QObject* value);
    void setinstructions(QString value) { m_instructions = value; }
    void setpassage(QString value) { m_passage = value; }
    void setcard(QObject* value) { m_card = value; }
    void sethint(QString value) { m_hint = value; }
    void setmath(bool value) { m_math = value; }
    void sethasNext(bool value) { m_hasNext = value; }
    void setnavigable(bool value) { m_navigable = value; }

protected:
    QString type;

private:
    QString m_id;
    QString m_questionSetMode;
    int m_questionNumber = 0;
    QVariantMap m_activityType;
    // The constructor fills this, but a setter can make it null again, so code that uses it has to
    // test it first.
    QuestionFeedback* m_feedBack = nullptr;
    QString m_instructions;
    QString m_passage;
    // Starts as a plain child QObject; setcard() swaps the pointer without deleting the old card.
    QObject* m_card = nullptr;
    QString m_hint;
    bool m_math = false;
    bool m_hasNext = false;
    bool m_navigable = false;
};

} // namespace Quillet
