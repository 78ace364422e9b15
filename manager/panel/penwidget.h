// The control panel's Pens tab: double-click tolerance, the student pen and
// finger touch; after every enumeration the stored pen settings go to every
// device again.
#pragma once

#include <QString>
#include <QWidget>

class mgrwidget;

class penwidget : public QWidget {
    Q_OBJECT

public:
    explicit penwidget(mgrwidget* mainWindow);

    // A pen-state text with all its positions: missing ones are the default's.
    static QString completePenState(const QString& text);

    mgrwidget* mainWindow = nullptr;

public slots:
    void onHardwareChange();
    void on_disableStudent_clicked(bool b);
    void on_teacherProfile_currentIndexChanged(int ndx);
    void on_studentProfile_currentIndexChanged(int ndx);
    void on_enableTouch_clicked(bool b);
    void onPenProximityCheckBoxChanged(bool state);
    void on_twoFingerScroll_clicked(bool b);
    void on_doubleClickDistance_valueChanged(int value);

protected:
    void setPressureLevel(const QString& key, int pen);
    void setPenStates();
    void setDoubleClickDistance();
    void setStudentPenState(bool b);
};
