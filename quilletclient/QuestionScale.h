// A question answered on a scale.
#pragma once

#include "QuestionBaseWithOptions.h"

namespace Quillet {

class QUILLET_EXPORT QuestionScale : public QuestionBaseWithOptions {
    // No meta-object of its own: the JSON keys are those of QuestionBaseWithOptions.
public:
    explicit QuestionScale(QObject* parent = nullptr);

    QString getType() const override;
};

} // namespace Quillet
