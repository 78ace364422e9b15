// The strip on the Hardware page that follows the adding of pens to a board:
// an instruction beside a flashing pen while pairing runs, the pens added, and
// a three-second notice after the board's pens were cleared.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

extern const QString* const MSG_0_PENS;
extern const QString* const MSG_1_PENS;
extern const QString* const MSG_MORE_PENS;
extern const QString* const MSG_ALL_PENS;
extern const QString* const MSG_CLEAR_PENS;

class PenPairingWidget : public QWidget {
    Q_OBJECT

public:
    explicit PenPairingWidget(QWidget* parent = nullptr);

    // -1 pairing is over, 0 started, 1 one pen added, 2 complete.
    void setCount(int count);
    void pensCleared();
    void clearPensCleared();
    bool isPairing() const { return pairing; }

    QLabel* iconLabel = nullptr;
    QLabel* textLabel = nullptr;
    QTimer* flashTimer = nullptr;
    QTimer* pensClearedTimer = nullptr;

signals:
    void penPairingComplete();

public slots:
    void onUpdateFlash();
    void onPensClearedComplete();

private:
    void stopFlash();

    bool pairing = false;
};
