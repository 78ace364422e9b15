/*
 * Builds a white message box from a completion text, a small board picture and an Exit button that
 * accepts the dialog.
 */
#include "AlternateCalibrationReminderDialog.h"

#include "QCalibration.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

AlternateCalibrationReminderDialog::AlternateCalibrationReminderDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setMinimumSize(320, 240);
    setStyleSheet(QCalibration::globalStyleSheet());
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(64, 64, 64));
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    // The fixed gap puts the text 130 pixels below the upper margin, and the stretch added last
    // takes the spare height.
    layout->addSpacing(130);
    auto* text = new QLabel(tr("<font color=\"#f6901e\"><b>Calibration Complete.</b><br></font><br>Alternate "
                               "calibration options are available in NuvraManager."));
    text->setObjectName("large");
    layout->addWidget(text);
    auto* picture = new QLabel;
    picture->setPixmap(QPixmap(":/resources/nuvraboard.png").scaledToWidth(32, Qt::SmoothTransformation));
    picture->setObjectName("board");
    layout->addWidget(picture);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* exit = new QPushButton(tr("Exit"));
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(exit);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    // Centred across the parent, level with its top: a parent at left 100, 1000 wide, and a hint
    // of 400 give x = 100 + 300 = 400. runReminder later replaces this position with the screen's
    // geometry.
    if (parent) {
        const QRect p = parent->geometry();
        move(p.left() + (p.width() - sizeHint().width()) / 2, p.top());
    }
}
