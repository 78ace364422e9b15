// A pen expression device: an expression device of its own type.
#pragma once

#include "TwoPointFourGHzNuvraexpression.h"

namespace Nuvrasystem {

class PenExpression : public TwoPointFourGHzNuvraexpression {
    Q_OBJECT
public:
    using TwoPointFourGHzNuvraexpression::TwoPointFourGHzNuvraexpression;

    Type type() const override { return PenExpressionType; }
    bool isOfType(Type type) const override { return type == PenExpressionType; }
};

} // namespace Nuvrasystem
