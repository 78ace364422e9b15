// A question answered with a text.
#pragma once

#include "QuestionBase.h"

namespace Quillet {

// Carries maxChars as a Qt property, so it can be set by name through the meta-object. It is 0
// until set, and any int is stored as given.
class QUILLET_EXPORT QuestionText : public QuestionBase {
    Q_OBJECT
    Q_PROPERTY(int maxChars READ maxChars WRITE setmaxChars)
public:
    explicit QuestionText(QObject* parent = nullptr);

    QString getType() const override;

    int maxChars() const { return m_maxChars; }

public slots:
    void setmaxChars(int value) { m_maxChars = value; }

private:
    int m_maxChars = 0;
};

} // namespace Quillet
