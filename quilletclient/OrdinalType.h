// How the options of a question are labelled.
#pragma once

#include "QuilletExport.h"

#include <QMap>
#include <QString>

namespace Quillet {

class QUILLET_EXPORT OrdinalType {
public:
    enum ORDINAL_TYPE {
        TRUE_FALSE = 0,
        YES_NO = 1,
        YES_NO_MAYBE = 2,
        YES_NO_UNSURE = 3,
        YES_NO_OTHER = 4,
        ALPHA_UPPER = 5,
        ALPHA_LOWER = 6,
        NUMBER = 7,
        AGREEMENT = 8,
        CONFIDENCE = 9,
        GENERIC = 10,
    };
    static QMap<ORDINAL_TYPE, QString> ORDINAL_TYPE_STR();
};

} // namespace Quillet
