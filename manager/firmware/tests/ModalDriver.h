// Answers the modal dialogs that a call opens while it blocks in their event
// loops: each step waits for the next new modal widget, checks it and acts
// on it with real key presses and clicks.
#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

class ModalDriver : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    ModalDriver()
    {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
        timer_.start();
    }
    ~ModalDriver() override { timer_.stop(); }

    // The next modal widget that appears goes to step.
    ModalDriver& then(Step step)
    {
        steps_.push_back(std::move(step));
        return *this;
    }
    // Steps not reached: a dialog expected but never opened.
    int pending() const { return int(steps_.size() - next_); }
    // Texts of the message boxes seen, in order.
    QStringList seenTexts;
    // Classes of the modal widgets that came after the last step; each was
    // closed (a message box by its escape button, a dialog rejected).
    QStringList unexpected;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        for (const QPointer<QWidget>& w : handled_)
            if (w == modal)
                return;
        handled_.append(modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            seenTexts << box->text();
        if (next_ >= steps_.size()) {
            unexpected << QLatin1String(modal->metaObject()->className());
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                QTest::keyClick(box, Qt::Key_Escape);
            else if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            return;
        }
        // Outside the timer's slot: a step may itself block in a dialog that
        // the next step answers.
        Step step = steps_[next_++];
        QPointer<QWidget> target(modal);
        QTimer::singleShot(0, this, [step, target] {
            if (target)
                step(target);
        });
    }

    QTimer timer_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    QList<QPointer<QWidget>> handled_;
};

// Clicks a message box button.
inline ModalDriver::Step clickBox(QMessageBox::StandardButton which)
{
    return [which](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            w->close();
            return;
        }
        QTest::mouseClick(box->button(which), Qt::LeftButton);
    };
}

// Notes a message box's text, runs atBox while the box is up, then clicks OK.
inline ModalDriver::Step noteBox(QString* text, std::function<void()> atBox = {})
{
    return [text, atBox](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            w->close();
            return;
        }
        *text = box->text();
        if (atBox)
            atBox();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    };
}

// Types into the password dialog and presses Ok (or Cancel).
inline ModalDriver::Step typePassword(const QString& text, bool ok = true)
{
    return [text, ok](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>(QStringLiteral("Password"));
        auto* buttons = w->findChild<QDialogButtonBox*>();
        if (!edit || !buttons) {
            w->close();
            return;
        }
        QTest::keyClicks(edit, text);
        QTest::mouseClick(buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
    };
}

// Goes to the file's folder in Qt's own file dialog, types the file's name
// and clicks Open once the dialog offers it; rejects the dialog otherwise.
// (Typed folders make the dialog change folder while typing.)
inline bool chooseFile(QWidget* widget, const QString& path)
{
    auto* fileDialog = qobject_cast<QFileDialog*>(widget);
    if (!fileDialog) {
        widget->close();
        return false;
    }
    const QFileInfo file(path);
    fileDialog->setDirectory(file.absolutePath());
    auto* edit = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = fileDialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (edit && open) {
        QTest::keyClicks(edit, file.fileName());
        if (QTest::qWaitFor([&] { return open->isEnabled(); }, 10000)) {
            QTest::mouseClick(open, Qt::LeftButton);
                return true;
        }
    }
    fileDialog->reject();
    return false;
}
