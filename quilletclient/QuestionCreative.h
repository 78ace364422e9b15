// A creative question.
#pragma once

#include "QuestionBaseWithOptions.h"

namespace Quillet {

class QUILLET_EXPORT QuestionCreative : public QuestionBaseWithOptions {
    // No meta-object of its own: the JSON keys are those of QuestionBaseWithOptions.
public:
    explicit QuestionCreative(QObject* parent = nullptr);

    QString getType() const override;
};

} // namespace Quillet
