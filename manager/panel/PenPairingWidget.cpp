/*
 * Turns a pen count into the icon, text and visibility of one strip, with two timers behind it.
 * setCount() first drops a pending cleared notice and then applies the count: flashing starts at
 * 0, goes on through 1 and ends at other values. pensCleared() puts its notice in place of the
 * text and lets a timer hide the strip. Each timer object exists only while its effect runs, so a
 * null pointer means that the effect is off.
 */
#include "PenPairingWidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

namespace {

// Translated once, when the program is loaded.
const QString kMessage0 = QCoreApplication::translate("QObject", "Press and hold the pen nib and side button together to add a pen.",
                                                      "Message displaying pen pairing instruction.");
const QString kMessage1 = QCoreApplication::translate("QObject", "1 Pen Added", "Message displaying one pen has been paired.");
const QString kMessageMore = QCoreApplication::translate("QObject", "%1 Pens Added",
                                                         "Message displaying more than one pen has been paired.");
const QString kMessageAll = QCoreApplication::translate("QObject", "Pairing Compete",
                                                        "Message displaying all pens have been paired.");
const QString kMessageClear = QCoreApplication::translate("QObject", "Pens Cleared",
                                                          "Message to state that pens have been cleared.");

} // namespace

// Only addresses are taken here, so these pointers are set before the strings themselves are
// constructed.
const QString* const MSG_0_PENS = &kMessage0;
const QString* const MSG_1_PENS = &kMessage1;
const QString* const MSG_MORE_PENS = &kMessageMore;
const QString* const MSG_ALL_PENS = &kMessageAll;
const QString* const MSG_CLEAR_PENS = &kMessageClear;

namespace {

const char* const kPenImage = ":/images/penpaired.png";
const char* const kBlankImage = ":/images/blank-32px.png";

} // namespace

PenPairingWidget::PenPairingWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    iconLabel = new QLabel(this);
    iconLabel->setPixmap(QPixmap(QString::fromLatin1(kPenImage)));
    textLabel = new QLabel(*MSG_0_PENS, this);
    textLabel->setWordWrap(true);
    layout->addWidget(iconLabel);
    layout->addWidget(textLabel);
    layout->setSizeConstraint(QLayout::SetMaximumSize);
    hide();
}

void PenPairingWidget::stopFlash()
{
    if (!flashTimer)
        return;
    flashTimer->stop();
    // Disconnected before deletion and nulled after it, since setCount() takes a null pointer as
    // leave to start a new flash.
    flashTimer->disconnect();
    delete flashTimer;
    flashTimer = nullptr;
}

void PenPairingWidget::setCount(int count)
{
    // This also empties the text and hides the strip, so it has to come before the new text and
    // the setVisible() below.
    clearPensCleared();
    if (count == 1) {
        textLabel->setText(*MSG_1_PENS);
    } else if (count == 0) {
        // A repeated 0 keeps the running timer and its rhythm: 500 ms a phase, one second for a
        // full blink.
        if (!flashTimer) {
            flashTimer = new QTimer(this);
            connect(flashTimer, &QTimer::timeout, this, &PenPairingWidget::onUpdateFlash);
            flashTimer->start(500);
        }
        textLabel->setText(*MSG_0_PENS);
    } else {
        // -1, 2 and any count the board may send beyond them: no flash.
        stopFlash();
        if (count == 2) {
            // The flash may have stopped on the blank image, so the pen is put back.
            iconLabel->setPixmap(QPixmap(QString::fromLatin1(kPenImage)));
            textLabel->setText(*MSG_ALL_PENS);
            // Emitted before pairing is updated, so a directly connected slot that calls
            // isPairing() still gets the state left by the previous count.
            emit penPairingComplete();
        }
    }
    pairing = count != -1;
    setVisible(count != -1);
}

void PenPairingWidget::onUpdateFlash()
{
    // One phase for every indicator of the program.
    static bool state = true;
    iconLabel->setPixmap(QPixmap(QString::fromLatin1(state ? kPenImage : kBlankImage)));
    state = !state;
}

void PenPairingWidget::pensCleared()
{
    iconLabel->setPixmap(QPixmap(QString::fromLatin1(kPenImage)));
    textLabel->setText(*MSG_CLEAR_PENS);
    show();
    if (!pensClearedTimer) {
        pensClearedTimer = new QTimer(this);
        connect(pensClearedTimer, &QTimer::timeout, this, &PenPairingWidget::onPensClearedComplete);
    }
    // Starting a running timer restarts it, so a second clearing gives the notice its full three
    // seconds again.
    pensClearedTimer->start(3000);
}

void PenPairingWidget::clearPensCleared()
{
    if (pensClearedTimer) {
        pensClearedTimer->stop();
        pensClearedTimer->disconnect();
        delete pensClearedTimer;
        pensClearedTimer = nullptr;
    }
    textLabel->clear();
    hide();
}

void PenPairingWidget::onPensClearedComplete()
{
    clearPensCleared();
}
