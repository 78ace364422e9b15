/*
 * Keeps a list of options and a metadata object describing their labels. Options are added first;
 * the labelling is then inferred from the first option's id or set explicitly. Prior answers
 * become a list of maps keyed by "activityOptionId", stored in the inherited feedback object.
 */
#include "QuestionBaseWithOptions.h"

#include "ActivityOption.h"
#include "JsonSerializer.h"
#include "QuestionFeedback.h"
#include "QuestionMetadata.h"

namespace Quillet {

QuestionBaseWithOptions::QuestionBaseWithOptions(QObject* parent)
    : QuestionBase(parent), m_metadata(new QuestionMetadata(this))
{
}

void QuestionBaseWithOptions::inferOrdinalType()
{
    // first() on an empty list is not allowed, so the metadata is left as it is.
    if (m_options.isEmpty())
        return;
    // Only the first id counts: "A", "a", or "0" and "1" select a style, and another id such as
    // "B" changes nothing. The count of 0 leaves the metadata's number list empty.
    const QString first = m_options.first()->id();
    if (first == QLatin1String("A"))
        setMetadata(OrdinalType::ALPHA_UPPER, 0);
    else if (first == QLatin1String("a"))
        setMetadata(OrdinalType::ALPHA_LOWER, 0);
    else if (first == QLatin1String("0") || first == QLatin1String("1"))
        setMetadata(OrdinalType::NUMBER, 0);
}

void QuestionBaseWithOptions::setPriorAnswer(QString answer)
{
    if (!feedback())
        return;
    // The whole answer is one option id, so "AC" gives a single entry, unlike the per-character
    // version.
    feedback()->setoptionAnswers(QVariantList{QVariantMap{{QStringLiteral("activityOptionId"), answer}}});
    configurePriorAnswer();
}

void QuestionBaseWithOptions::setPriorAnswerPerCharacter(const QString& answer)
{
    if (!feedback())
        return;
    QVariantList answers;
    for (const QChar c : answer)
        answers.append(QVariantMap{{QStringLiteral("activityOptionId"), QString(c)}});
    feedback()->setoptionAnswers(answers);
    configurePriorAnswer();
}

void QuestionBaseWithOptions::addActivityOption(QString id, QString optionText, int displaySeqNumber)
{
    // The question is the option's parent and frees it; the list only holds pointers.
    auto* option = new ActivityOption(this);
    option->setID(id);
    option->setoptionText(optionText);
    option->setdisplaySeqNumber(displaySeqNumber);
    m_options.append(option);
}

void QuestionBaseWithOptions::setMetadata(QString ordinalType, int optionCount)
{
    if (!m_metadata)
        return;
    m_metadata->setordinalType(ordinalType);
    QVariantList numbers;
    // Numbers start at 0: a count of 3 gives 0, 1, 2, and zero or less gives an empty list.
    for (int i = 0; i < optionCount; ++i)
        numbers.append(i);
    m_metadata->setoptions(numbers);
}

void QuestionBaseWithOptions::setMetadata(OrdinalType::ORDINAL_TYPE ordinal, int optionCount)
{
    setMetadata(OrdinalType::ORDINAL_TYPE_STR().value(ordinal), optionCount);
}

void QuestionBaseWithOptions::setOrdinals(OrdinalType::ORDINAL_TYPE ordinal)
{
    setMetadata(ordinal, m_options.size());
}

QObject* QuestionBaseWithOptions::metadata() const
{
    return m_metadata;
}

void QuestionBaseWithOptions::setmetadata(QObject* value)
{
    m_metadata = qobject_cast<QuestionMetadata*>(value);
}

QVariantList QuestionBaseWithOptions::getactivityOptions() const
{
    // The serializer call gets QObject pointers, and a QList of ActivityOption pointers does not
    // convert to that type, hence the copy.
    QList<QObject*> objects;
    for (ActivityOption* option : m_options)
        objects.append(option);
    return JsonSerializer::buildArrayObjectMap(objects);
}

} // namespace Quillet
