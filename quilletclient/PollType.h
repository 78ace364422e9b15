// Poll kinds of the lesson service, their names and activity-type identifiers.
#pragma once

#include "QuilletExport.h"

#include <QMap>
#include <QString>

namespace Quillet {

class QUILLET_EXPORT PollType {
public:
    enum POLL_TYPE {
        TRUE_FALSE = 0,
        YES_NO_OTHER = 1,
        MULTIPLE = 2,
        SCALE = 3,
        SORT = 4,
        TEXT = 5,
        WORD_SEED = 6,
        NUMBER = 7,
        CREATIVE = 8,
        MATH_FORMULA = 9,
    };
    static QMap<POLL_TYPE, QString> POLL_TYPE_STR();
    // Poll name -> identifier of the service's activity type.
    static QMap<QString, QString> POLL_TYPE_ID();
};

} // namespace Quillet
