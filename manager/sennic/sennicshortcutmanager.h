// The board hotkey manager of Sennic controllers: a window in which the user
// gives the board's four hotkey zones a shortcut each, and the exchanges that
// read and write the controller's hotkey area and keep it in line with the
// preset and user hotkey files. The main window owns one, hidden until launched.
#pragma once

#include "shortcutdata.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

class HidWrapper;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QTimer;

class sennicshortcutmanager : public QWidget {
    Q_OBJECT

public:
    enum Mode { Idle = 0, Receive = 1, Send = 2, Validate = 3 };
    static constexpr int kHotkeys = 4;
    static constexpr int kFirstUserEntry = 24;
    static constexpr int kLastUserEntry = 31;
    static constexpr int kTimeoutMs = 1000;
    static constexpr unsigned char kMinimumVersion = 60;

    explicit sennicshortcutmanager(QWidget* parent = nullptr);
    ~sennicshortcutmanager() override;

    void launch(int boardSize);
    // After a hardware change: the board's hotkeys made the expected ones when
    // they differ. False, sending nothing, without a preset file.
    bool validateShortcutKeys(int boardSize, QString name);
    bool loadAndSendShortcutData(int boardSize);
    bool connectToBoard();
    bool sendCommand(unsigned char* record, unsigned int length);
    void stopUSB(bool resetUi);
    void refreshTimeoutTimer(unsigned int ms);
    void killTimeoutTimer();
    bool queryShortcutCapabilities();
    void enableButtons(bool enable);
    bool loadShortcutData(bool silent, ShortcutInfo* table, QString path);
    bool saveShortcutData(bool silent, QString path);
    bool autoSaveUserData();
    QString getPresetShortcutPath() const;
    QString getUserShortcutPath() const;
    void fillTable();

    // For the owner's tests and the window's painting.
    int mode() const { return m_mode; }
    int selectedHotkey() const { return m_selectedHotkey; }
    const shortcutdata& data() const { return m_data; }
    QLineEdit* hotkeyField(int n) const { return m_fields[n]; }
    bool isConnected() const { return m_connected; }

    int boardSize = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

public slots:
    void onTimeout();
    void onCellClicked(int row, int column);
    void onCellChanged();
    void onClickedLoad();
    void onClickedSave();
    void onClickedSend();
    void onClickedReceive();
    void onClickedNew();
    void onClickedRestore();
    void onClickedExit();
    void onDataReceived(QByteArray packet, unsigned long bytesRead);

private:
    void setupUI();
    void updateKey(QKeyEvent* event, bool press);
    void select(int hotkey);
    bool sendIdentityRequest();
    bool sendBlockRead(int offset);
    bool sendBlockPacket(int index);
    void boardNotFound();
    QString fieldText(int hotkey) const;
    static QString withSize(const QString& path, int boardSize);

    QPushButton* m_send = nullptr;
    QPushButton* m_receive = nullptr;
    QPushButton* m_restore = nullptr;
    QPushButton* m_exit = nullptr;
    QLineEdit* m_fields[kHotkeys] = {};
    int m_selectedHotkey = -1;
    shortcutdata m_data;
    bool m_freshSelection = false;
    int m_mode = Idle;
    QTimer* m_timeoutTimer = nullptr;
    bool m_connected = false;
    HidWrapper* m_device = nullptr;
    int m_packetIndex = 0;
};
