// The camera view of the diagnostics window: the board's camera live, in
// visible or infrared light, through the window's startcamera/stopcamera.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QWidget>

class QPushButton;

// The picture area: one frame at a time, never replaced while it paints.
class CameraArea : public QWidget {
    Q_OBJECT
public:
    CameraArea(QWidget* parent, Qt::WindowFlags flags = {});

    void setPixmap(QPixmap* picture);
    const QPixmap& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
    bool storing_ = false;
    bool painting_ = false;
};

class CameraView : public QDialog {
    Q_OBJECT
public:
    // parent offers startcamera(bool), stopcamera() and newCameraPicture(QPixmap*).
    CameraView(QWidget* parent, Qt::WindowFlags flags);

    // Test access.
    CameraArea* area() const { return area_; }
    QPushButton* visibleButton() const { return visible_; }
    QPushButton* irButton() const { return ir_; }
    QPushButton* exitButton() const { return exit_; }
    bool isCameraRunning() const { return cameraRunning_; }

signals:
    void startClicked(bool visible);
    void stopClicked();

public slots:
    void updateCameraPicture(QPixmap* newPicture);
    void exitClickRxd();
    void visClickRxd();
    void irClickRxd();
    // Escape: the Exit path, so the camera stops and the light is switched back.
    void reject() override;

private slots:
    void triggerStartCamera();
    void exitDialog();

private:
    void modeClicked(bool visible);

    CameraArea* area_ = nullptr;
    QPushButton* visible_ = nullptr;
    QPushButton* ir_ = nullptr;
    QPushButton* exit_ = nullptr;
    bool cameraRunning_ = false;
    bool visibleRequested_ = false;
    bool exiting_ = false;
};
