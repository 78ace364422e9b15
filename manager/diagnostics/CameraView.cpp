/*
 * Shows camera frames in a dialog and lets the user pick visible or infrared light. The dialog
 * asks its parent to start or stop the stream through signals, and frames come back through
 * updateCameraPicture to the CameraArea. Changing mode on a running stream is a sequence: stop,
 * wait kSwitchMs, start. Exit stops and waits the same time before closing, and exiting_ cancels a
 * start that is still pending.
 */
#include "CameraView.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kFrameWidth = 752;
constexpr int kFrameHeight = 480;
constexpr int kSwitchMs = 3000;   // time the board needs to end a stream

QString diagnosticsStyleSheet()
{
    QFile file(QStringLiteral(":/resources/getdiagstyle.css"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

CameraArea::CameraArea(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
}

void CameraArea::setPixmap(QPixmap* picture)
{
    // repaint() below can paint before it returns, so a frame that arrives during painting is
    // dropped, not queued.
    if (painting_ || !picture)
        return;   // the next frame comes soon
    storing_ = true;
    // A deep copy, so the shown frame doesn't depend on what the sender later does with its
    // pixmap.
    picture_ = picture->copy(0, 0, picture->width(), picture->height());
    storing_ = false;
    repaint();
}

void CameraArea::paintEvent(QPaintEvent*)
{
    if (storing_)
        return;
    painting_ = true;
    QPainter painter(this);
    // No frame has been stored yet: a white block of frame size stands in.
    if (picture_.isNull())
        painter.fillRect(QRect(1, 1, kFrameWidth, kFrameHeight), QColor(QStringLiteral("white")));
    else
        painter.drawPixmap(QPointF(1.0, 1.0), picture_);
    painting_ = false;
}

CameraView::CameraView(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setStyleSheet(diagnosticsStyleSheet());
    setObjectName(QStringLiteral("CameraView"));

    area_ = new CameraArea(this);
    area_->setMinimumSize(kFrameWidth, kFrameHeight);
    area_->setStyleSheet(QStringLiteral("* { background: white }"));

    visible_ = new QPushButton(tr("Visible Mode", "Set the camera to detect visible light"), this);
    ir_ = new QPushButton(tr("IR Mode", "Set the camera to use Infrared light"), this);
    exit_ = new QPushButton(tr("E&xit", "Leave the camera view dialog"), this);
    // Enter must not press a mode button behind the user's back.
    for (QPushButton* button : {visible_, ir_, exit_})
        button->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(area_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(visible_);
    buttons->addWidget(ir_);
    buttons->addWidget(exit_);
    layout->addLayout(buttons);
    auto* warning = new QLabel(tr("When this dialog is active you may find that the board becomes unresponsive. "
                                  "Use your computer's mouse to click the buttons above",
                                  "Warning that the user may need to use their PC to operate buttons on this screen"),
                               this);
    warning->setObjectName(QStringLiteral("WarnText"));
    warning->setWordWrap(true);
    layout->addWidget(warning);

    visible_->setEnabled(true);
    ir_->setEnabled(true);

    // The parent is known only as a QWidget, so these connections are looked up by name at run
    // time; a renamed slot still compiles but no longer connects.
    if (parent) {
        connect(this, SIGNAL(startClicked(bool)), parent, SLOT(startcamera(bool)));
        connect(this, SIGNAL(stopClicked()), parent, SLOT(stopcamera()));
        connect(parent, SIGNAL(newCameraPicture(QPixmap*)), this, SLOT(updateCameraPicture(QPixmap*)));
    }
    connect(visible_, &QPushButton::clicked, this, &CameraView::visClickRxd);
    connect(ir_, &QPushButton::clicked, this, &CameraView::irClickRxd);
    connect(exit_, &QPushButton::clicked, this, &CameraView::exitClickRxd);
}

void CameraView::updateCameraPicture(QPixmap* newPicture)
{
    area_->setPixmap(newPicture);
}

void CameraView::visClickRxd()
{
    modeClicked(true);
}

void CameraView::irClickRxd()
{
    modeClicked(false);
}

void CameraView::modeClicked(bool visible)
{
    // Both stay disabled through the wait, so a second click can't queue another start. With
    // visible light running, IR gives stopClicked, 3000 ms, startClicked(false), and then only the
    // visible button is enabled.
    visible_->setEnabled(false);
    ir_->setEnabled(false);
    visibleRequested_ = visible;
    if (!cameraRunning_) {
        triggerStartCamera();
        return;
    }
    emit stopClicked();
    cameraRunning_ = false;
    QTimer::singleShot(kSwitchMs, this, &CameraView::triggerStartCamera);
}

void CameraView::triggerStartCamera()
{
    if (exiting_)
        return;   // Exit came during a mode switch: stay stopped
    (visibleRequested_ ? ir_ : visible_)->setEnabled(true);
    emit startClicked(visibleRequested_);
    cameraRunning_ = true;
}

void CameraView::exitClickRxd()
{
    // Escape can still get here after the button is disabled; a repeat must not stop again or
    // start a second timer.
    if (exiting_)
        return;
    exiting_ = true;
    visible_->setEnabled(false);
    ir_->setEnabled(false);
    exit_->setEnabled(false);
    emit stopClicked();
    cameraRunning_ = false;
    QTimer::singleShot(kSwitchMs, this, &CameraView::exitDialog);
}

void CameraView::reject()
{
    exitClickRxd();
}

void CameraView::exitDialog()
{
    // Not reject(), which leads back to exitClickRxd and returns at its guard, leaving the dialog
    // open.
    done(0);
}
