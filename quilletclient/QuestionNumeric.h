// A question answered with a number.
#pragma once

#include "QuestionBase.h"

namespace Quillet {

// Adds one property to the base question, so it needs its own Q_OBJECT for the JSON key to exist.
class QUILLET_EXPORT QuestionNumeric : public QuestionBase {
    Q_OBJECT
    Q_PROPERTY(int noOfDecimals READ noOfDecimals WRITE setnoOfDecimals)
public:
    explicit QuestionNumeric(QObject* parent = nullptr);

    QString getType() const override;

    int noOfDecimals() const { return m_noOfDecimals; }

public slots:
    // Stores the value unchecked; negative numbers are kept too.
    void setnoOfDecimals(int value) { m_noOfDecimals = value; }

private:
    int m_noOfDecimals = 0;
};

} // namespace Quillet
