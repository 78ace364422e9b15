// Full-screen dialog that asks the user to tap the board to calibrate: every
// listed board is put into a selection state, the first tap chooses it.
#pragma once

#include "NuvraBoardInfo.h"
#include "NuvraDeviceInfo.h"

#include <QDialog>
#include <QList>

#include <atomic>

class QBoardSelector : public QDialog {
    Q_OBJECT
public:
    explicit QBoardSelector(QList<_NUVRA_DEVICE_INFO>* devices);
    ~QBoardSelector() override;

    int selected() const { return m_selected.load(); }
    // On the client library's callback thread.
    static void data_callback(int instance, const unsigned char* data, unsigned int length, void* user);
    // Whether a packet is a tap that chooses its board.
    static bool isTap(const unsigned char* data, unsigned int length);

public slots:
    void accept() override;
    void onSelectBoard(int buttonID);
    void onSelectDevice(int deviceInstance);

signals:
    void selectDevice(int instance);

private:
    bool routedToProgram(const _NUVRA_DEVICE_INFO& info) const;

    std::atomic<int> m_selected{-1};
    QList<_NUVRA_DEVICE_INFO>* m_devices;
    NuvraBoardInfo m_boardInfo;
};
