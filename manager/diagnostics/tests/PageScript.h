// A script run in a view's page, its result as text.
#pragma once

#include "QtTestSupport.h"

#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <utility>

namespace corveltest {

// The result may come after the wait has given up (a page call can start a
// modal run): it then lands in state that the callback shares, never in a
// stack frame that is gone.
inline QString pageScript(QWebEngineView* view, const QString& script, int timeoutMs = 10000)
{
    auto state = std::make_shared<std::pair<bool, QString>>(false, QString());
    view->page()->runJavaScript(script, [state](const QVariant& v) {
        state->second = v.toString();
        state->first = true;
    });
    qttest::pump([&] { return state->first; }, timeoutMs);
    return state->second;
}

}  // namespace corveltest
