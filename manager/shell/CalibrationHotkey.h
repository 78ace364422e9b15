// The global hot key Ctrl+Alt+Shift+G: grabbed on the X display's root
// window (also with NumLock and CapsLock on) and seen in the application's
// native events.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class CalibrationHotkey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit CalibrationHotkey(QObject* parent = nullptr);
    ~CalibrationHotkey() override;

    // Grabs the key (again); false without an X display or when the key
    // cannot be grabbed.
    bool registerKey();

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

signals:
    void pressed();

private:
    void ungrab();

    unsigned int keycode_ = 0;
    bool filtering_ = false;
};
