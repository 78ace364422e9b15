/*
 * Builds a full-screen page in one of two layouts and reports the user's answer through
 * selectScreen. In board-tap mode the page holds a text and a picture, which the selector changes
 * through setCurrentScreen and invalidateScreen as taps arrive. In mouse mode those two pointers
 * stay null, and the page's own buttons answer instead. A screen number of -1 in the signal stands
 * for cancelling, and a right click sends it in both modes.
 */
#include "ScreenIndicator.h"

#include "QCalibration.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* pictureLabel(const QString& resource)
{
    auto* label = new QLabel;
    label->setPixmap(QPixmap(resource));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* topLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

} // namespace

ScreenIndicator::ScreenIndicator(QWidget* parent, int screen, const QRect& screenRect, bool boardTap, int family)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint),
      m_screen(screen),
      m_family(family),
      m_screenRect(screenRect),
      m_bBoardTap(boardTap)
{
    // setCurrentScreen(false) rotates through these texts, so the wording changes with each tap
    // and the user sees that the tap was noticed.
    m_tapAgainTexts << tr("<b>Tap again</b> until you see the calibration instructions.")
                    << tr("Please <b>tap again</b> until you see the calibration instructions.");
    m_instructionsText = tr("<font color=\"#f6901e\"><b>Calibration Instructions</b><br></font><br>To start "
                            "calibration, <b>press and hold</b> your pen for two seconds.");
    m_tapText = tr("<b>Tap to continue</b>.", "this means tap with your pen on the board to continue the process.");
    m_cancelText = tr("To cancel, hover your pen at the board and press the pen button.",
                      "in order to use the pen button, you have to hover the pen close to the board without "
                      "touching it.");

    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::darkGray);
    setPalette(palette);
    setAutoFillBackground(true);
    setStyleSheet(QCalibration::globalStyleSheet());
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    const QString title = tr("<b>NuvraBoard Calibration</b>");

    layout->addSpacing(90);
    // Only this branch sets m_textLabel and m_pictureLabel; the methods that use them later test
    // for null to cover mouse mode.
    if (m_bBoardTap) {
        m_textLabel = new QLabel(m_tapText);
        m_textLabel->setObjectName("large");
        m_textLabel->setMargin(20);
        m_textLabel->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_textLabel);
        m_pictureLabel = pictureLabel(":/resources/pen-tap.png");
        layout->addWidget(m_pictureLabel);
        layout->addStretch(1);
        layout->addWidget(pictureLabel(":/resources/logo.png"));
        layout->addWidget(topLabel(title));
        layout->addWidget(topLabel(m_cancelText));
    } else {
        // Families 7 and 14 differ only in wording: they speak of associating a screen rather than
        // calibrating a board.
        const bool slate = m_family == 7 || m_family == 14;
        const QString text =
            slate ? tr("<font color=\"#f6901e\">Screen %1</font><br>Please use your mouse to associate the correct "
                       "screen.",
                       "this appear when you use multiple monitors. you must click on a button to pair up a screen "
                       "with a slate")
                  : tr("<font color=\"#f6901e\">Screen %1</font><br>Please use your mouse to click the button below.");
        // Screens count from 0 inside the program and from 1 for the user, so screen 0 reads
        // "Screen 1".
        auto* label = new QLabel(text.arg(m_screen + 1));
        label->setObjectName("large");
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        layout->addSpacing(10);
        auto* row = new QHBoxLayout;
        row->addStretch();
        auto* calibrate = new QPushButton(slate ? tr("Associate this screen with NuvraSlate") : tr("Calibrate this board"));
        // The object name is what ties this button to on_calibrate_clicked; renaming either one
        // alone breaks the connection made at the end of the constructor.
        calibrate->setObjectName("calibrate");
        row->addWidget(calibrate);
        row->addStretch();
        layout->addLayout(row);
        layout->addStretch();
        layout->addWidget(pictureLabel(":/resources/logo.png"));
        layout->addWidget(topLabel(tr("<font color=\"#000000\"><b>NuvraBoard Calibration</b></font>")));
        layout->addSpacing(90);
        auto* exit = new QPushButton(tr("Cancel"));
        exit->setObjectName("exit");
        connect(exit, &QPushButton::clicked, this, &ScreenIndicator::quit);
        layout->addWidget(exit, 0, Qt::AlignHCenter);
    }

    const int w = m_screenRect.width(), h = m_screenRect.height();
    // Moves the window to a point well inside its screen before it goes full screen. For a 1920 by
    // 1080 screen at (0, 0) that is (480, 270).
    move(m_screenRect.left() + w / 2 - w / 4, m_screenRect.top() + h / 2 - h / 4);
    // Without a window manager full screen keeps the window where it is: give it the screen.
    setGeometry(m_screenRect);
    showFullScreen();
    setLayout(layout);
    // Must follow setLayout, which makes the buttons children of this widget: the search by name
    // looks only at child objects. It connects the button named calibrate to on_calibrate_clicked;
    // the cancel button has its own connect above.
    QMetaObject::connectSlotsByName(this);
}

// Empty in mouse mode, where there is no changing text.
QString ScreenIndicator::text() const
{
    return m_textLabel ? m_textLabel->text() : QString();
}

void ScreenIndicator::setCurrentScreen(bool current)
{
    if (!m_textLabel)
        return;
    if (current) {
        QPalette palette = m_textLabel->palette();
        palette.setColor(QPalette::WindowText, QColor(51, 51, 51));
        m_textLabel->setPalette(palette);
        m_textLabel->setText(m_instructionsText);
        m_pictureLabel->setPixmap(QPixmap(":/resources/pen-tap-hold.png"));
    } else {
        // Taking the first text and appending it again keeps the list from running empty:
        // successive calls show the first text, the second, then the first again.
        const QString text = m_tapAgainTexts.takeFirst();
        m_tapAgainTexts.append(text);
        m_textLabel->setText(text);
    }
}

void ScreenIndicator::invalidateScreen()
{
    if (m_textLabel)
        m_textLabel->clear();
    if (m_pictureLabel)
        m_pictureLabel->hide();
    // The window colour shows because the constructor turned on autoFillBackground.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::gray);
    setPalette(palette);
}

void ScreenIndicator::on_calibrate_clicked()
{
    emit selectScreen(m_screen, m_screenName);
}

void ScreenIndicator::quit()
{
    // The selector rejects on any negative number, so the name can stay empty.
    emit selectScreen(-1, QString());
}

void ScreenIndicator::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        quit();
    else
        QWidget::mousePressEvent(event);
}
