#include "Card.h"

namespace Quillet {

Card::Card(QObject* parent)
    : QObject(parent),
      m_id(QStringLiteral("")),
      m_notes(QStringLiteral("")),
      m_remoteId(QStringLiteral("")),
      m_styles(QVariantMap{{QStringLiteral("backgroundColor"), QStringLiteral("")}, {QStringLiteral("backgroundImage"), QStringLiteral("")}, {QStringLiteral("backgroundSize"), QStringLiteral("100%")}}),
      m_type(QStringLiteral("TEACHER"))
{
}

void Card::setBackgroundImage(QString url)
{
    m_styles.insert(QStringLiteral("backgroundImage"), url);
}

} // namespace Quillet
