// A question whose options are put in order.
#pragma once

#include "QuestionBaseWithOptions.h"

namespace Quillet {

class QUILLET_EXPORT QuestionSort : public QuestionBaseWithOptions {
    // No meta-object of its own: the JSON keys are those of QuestionBaseWithOptions.
public:
    explicit QuestionSort(QObject* parent = nullptr);

    QString getType() const override;
    void setPriorAnswer(QString answer) override;
};

} // namespace Quillet
