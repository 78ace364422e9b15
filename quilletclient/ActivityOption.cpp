#include "ActivityOption.h"

namespace Quillet {

ActivityOption::ActivityOption(QObject* parent)
    : QObject(parent),
      m_id(QStringLiteral("")),
      m_optionText(QStringLiteral(""))
{
}

} // namespace Quillet
