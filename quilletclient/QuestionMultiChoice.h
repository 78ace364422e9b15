// A multiple-choice question.
#pragma once

#include "QuestionBaseWithOptions.h"

namespace Quillet {

// Needs its own Q_OBJECT because it adds a property, which becomes a further JSON key.
class QUILLET_EXPORT QuestionMultiChoice : public QuestionBaseWithOptions {
    Q_OBJECT
    Q_PROPERTY(int numberOfCorrectOptions READ numberOfCorrectOptions WRITE setnumberOfCorrectOptions)
public:
    explicit QuestionMultiChoice(QObject* parent = nullptr);

    QString getType() const override;
    // Each character is one option id, so "AC" selects A and C; longer ids cannot be expressed.
    void setPriorAnswer(QString answer) override;

    int numberOfCorrectOptions() const { return m_numberOfCorrectOptions; }

public slots:
    void setnumberOfCorrectOptions(int value) { m_numberOfCorrectOptions = value; }

private:
    // Not checked against the number of options.
    int m_numberOfCorrectOptions = 1;
};

} // namespace Quillet
