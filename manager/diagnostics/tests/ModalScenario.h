// Drives a dialog from inside its modal run, where the test's own code cannot
// run until the dialog ends.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs scenario once a dialog of type T is up. A dialog that the scenario
// leaves open is ended, so a failed check never hangs the test.
template <class T>
void duringModal(std::function<void(T*)> scenario, bool& finished)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, scenario, &finished] {
        // A dialog shown before its modal run is not the active modal widget.
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!dialog && w->isVisible())
                dialog = qobject_cast<T*>(w);
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        QPointer<T> guard(dialog);
        scenario(dialog);
        finished = true;
        if (guard && guard->isVisible())
            guard->done(0);
    });
    timer->start(20);
}
