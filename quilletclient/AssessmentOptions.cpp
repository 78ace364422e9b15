#include "AssessmentOptions.h"

namespace Quillet {

AssessmentOptions::AssessmentOptions(QObject* parent)
    : QObject(parent),
      m_assessmentToken(QStringLiteral("")),
      m_currentAssessmentSectionId(QStringLiteral("")),
      m_title(QStringLiteral("")),
      m_description(QStringLiteral("")),
      m_assessmentSectionConfigurations(QVariantMap{{QStringLiteral("leveled"), false}})
{
}

} // namespace Quillet
