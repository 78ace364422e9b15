// A question answered with a formula.
#pragma once

#include "QuestionBase.h"

namespace Quillet {

class QUILLET_EXPORT QuestionMathFormula : public QuestionBase {
    // No meta-object of its own: the JSON keys are those of QuestionBase.
public:
    explicit QuestionMathFormula(QObject* parent = nullptr);

    QString getType() const override;
};

} // namespace Quillet
