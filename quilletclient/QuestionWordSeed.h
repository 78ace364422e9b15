// A word-seed question.
#pragma once

#include "QuestionBase.h"

namespace Quillet {

class QUILLET_EXPORT QuestionWordSeed : public QuestionBase {
    // No meta-object of its own: the JSON keys are those of QuestionBase.
public:
    explicit QuestionWordSeed(QObject* parent = nullptr);

    QString getType() const override;
};

} // namespace Quillet
