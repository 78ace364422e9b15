// The command box: a one-line edit whose Up and Down keys walk the history.
#pragma once

#include <QLineEdit>
#include <QStringList>

class QLineUpDownEdit : public QLineEdit {
public:
    static constexpr int kMaxHistory = 50;

    explicit QLineUpDownEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}

    void remember(const QString& text);
    const QStringList& history() const { return history_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show(int position);

    QStringList history_;
    int position_ = 0;
};
