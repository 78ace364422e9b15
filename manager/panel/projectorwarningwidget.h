// The projector filter reminder, run modally by the Projector tab's check.
#pragma once

#include <QDialog>

class projectorwarningwidget : public QDialog {
    Q_OBJECT

public:
    explicit projectorwarningwidget(QWidget* parent);

    static constexpr const char* kKnowledgeBase = "https://support.halvane.com/kb";
};
