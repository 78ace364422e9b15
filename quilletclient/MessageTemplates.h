// The JSON text templates of the library's REST bodies and event-bus
// messages, defined once, and the one-pass filling of their %0..%9
// placeholders: a value inside a JSON string is written as string content
// (escaped), a value outside quotation marks is inserted as it is.
#pragma once

#include "QuilletExport.h"

#include <QString>
#include <QStringList>

namespace Quillet {

class QUILLET_EXPORT MessageTemplates {
public:
    // Event bus.
    static const QString PUBLISH_WITH_BODY;
    static const QString PING;
    static const QString REGISTER;
    static const QString PUBLISH_WITH_DATA;
    static const QString LEGACY_POLL;
    static const QString IMAGE_CARD;
    static const QString QUOTED_VALUE;
    static const QString CURRENT_LESSON;
    static const QString CURRENT_CARD;
    static const QString CARD_NAME;
    static const QString MATH_SPAN_START;
    static const QString MATH_SPAN_END;

    // REST bodies.
    static const QString PASSWORD_LOGIN;
    static const QString DEVICE_TOKEN_LOGIN;
    static const QString ACCESS_TOKEN;
    static const QString OAUTH_LOGIN;
    static const QString OAUTH_ACCESS_TOKEN;
    static const QString SESSION_TOKEN;
    static const QString SESSION_START;
    static const QString PRESENTER_JOIN;
    static const QString EMPTY_OBJECT;
    static const QString REGISTRATION_PAIR;

    // Fills every placeholder in one pass; a placeholder without a value, or
    // with a null one, becomes empty.
    static QString fill(const QString& json, const QStringList& values);
    // The content of a JSON string holding the text (no quotation marks).
    static QString escaped(const QString& text);
};

} // namespace Quillet
