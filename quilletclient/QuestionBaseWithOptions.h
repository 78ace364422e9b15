// A question with labelled options: their metadata and the option list.
#pragma once

#include "OrdinalType.h"
#include "QuestionBase.h"

#include <QList>
#include <QVariantList>

namespace Quillet {

class ActivityOption;
class QuestionMetadata;

class QUILLET_EXPORT QuestionBaseWithOptions : public QuestionBase {
    Q_OBJECT
    Q_PROPERTY(QObject* metadata READ metadata WRITE setmetadata)
    Q_PROPERTY(QVariantList activityOptions READ getactivityOptions)
public:
    explicit QuestionBaseWithOptions(QObject* parent = nullptr);

    void inferOrdinalType() override;
    void setPriorAnswer(QString answer) override;

    void addActivityOption(QString id, QString optionText, int displaySeqNumber);
    void setMetadata(QString ordinalType, int optionCount);
    void setMetadata(OrdinalType::ORDINAL_TYPE ordinal, int optionCount);
    void setOrdinals(OrdinalType::ORDINAL_TYPE ordinal);

    QObject* metadata() const;
    QuestionMetadata* questionMetadata() const { return m_metadata; }
    QVariantList getactivityOptions() const;
    QList<ActivityOption*> options() const { return m_options; }

public slots:
    void setmetadata(QuestionMetadata* value) { m_metadata = value; }
    // Kept only when it is a QuestionMetadata; null otherwise.
    void setmetadata(QObject* value);

protected:
    // One option answer per character of the answer.
    void setPriorAnswerPerCharacter(const QString& answer);

private:
    QuestionMetadata* m_metadata = nullptr;
    QList<ActivityOption*> m_options;
};

} // namespace Quillet
