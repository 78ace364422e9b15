/*
 * Keeps entered lines in a bounded history: Return or Enter stores the text, Up and Down replace
 * it with a neighbouring entry. Each key is still passed on to QLineEdit, which does the editing
 * and emits returnPressed.
 */
#include "QLineUpDownEdit.h"

#include <QKeyEvent>

void QLineUpDownEdit::remember(const QString& text)
{
    if (history_.isEmpty() || history_.last() != text) {
        history_.append(text);
        while (history_.size() > kMaxHistory)
            history_.removeFirst();
    }
    // Runs for a repeated text too, so walking restarts at the newest entry: with three entries
    // position_ is 2 and Up shows entry 1.
    position_ = history_.size() - 1;
}

void QLineUpDownEdit::show(int position)
{
    position_ = position;
    setText(history_.at(position_));
    selectAll();
}

void QLineUpDownEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        remember(text());
        break;
    case Qt::Key_Up:
        if (history_.size() >= 2)
            show(qMax(position_ - 1, 0));
        break;
    case Qt::Key_Down:
        if (history_.size() >= 2)
            show(qMin(position_ + 1, history_.size() - 1));
        break;
    default:
        break;
    }
    QLineEdit::keyPressEvent(event);
}
