// Message boxes and dialogs answered as a user would: the next widget of a
// kind that becomes the active modal window is found and acted on.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

struct Box {
    QString title;
    QString text;
};

// Runs action once on the next active modal widget of type T.
template <class T>
void onNextModal(std::function<void(T*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!widget || !widget->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        action(widget);
    });
    timer->start();
}

// Answers the next message box with a standard button.
inline void answerNextBox(QMessageBox::StandardButton button, QList<Box>* seen)
{
    onNextModal<QMessageBox>([button, seen](QMessageBox* box) {
        seen->append({box->windowTitle(), box->text()});
        box->button(button)->click();
    });
}

// Answers the next message box with the button of that text.
inline void answerNextBox(const QString& buttonText, QList<Box>* seen)
{
    onNextModal<QMessageBox>([buttonText, seen](QMessageBox* box) {
        seen->append({box->windowTitle(), box->text()});
        for (QAbstractButton* b : box->buttons())
            if (b->text() == buttonText) {
                b->click();
                return;
            }
    });
}
