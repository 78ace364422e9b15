// A true/false or yes/no question.
#pragma once

#include "QuestionBaseWithOptions.h"

namespace Quillet {

class QUILLET_EXPORT QuestionYesNo : public QuestionBaseWithOptions {
    Q_OBJECT
public:
    explicit QuestionYesNo(QObject* parent = nullptr);

    QString getType() const override;

    bool isTrueFalse = false;
};

} // namespace Quillet
