// The packet monitor's main window: every packet of every attached device in a
// list with its decoded meaning, the strokes below it, filters, a log file
// and the command box.
#pragma once

#include "AbstractHardwareWrapper.h"

#include <QFile>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSettings>
#include <QTime>
#include <QTimer>
#include <QVector>

#include <array>
#include <functional>
#include <memory>

class _DataPacket;
class MonitorItemModel;
class PenDrawingWidget;
class QAction;
class QLabel;
class QLineEdit;
class QLineUpDownEdit;
class QMenu;
class QTouchPlaybackThread;
class QTreeView;
class SerialDecoder;
class USBDecoder;
struct MonitorCommand;

class MonitorWidget : public QMainWindow {
    Q_OBJECT
public:
    using WrapperFactory = std::function<std::shared_ptr<AbstractHardwareWrapper>()>;

    static constexpr int kColumns = 8;
    static constexpr int kMaxRows = 4000;

    // factory makes each new device access object; by default a NuvraWrapper.
    explicit MonitorWidget(QWidget* parent = nullptr, WrapperFactory factory = WrapperFactory());
    // Defined out of line because serialDecoder_ and usbDecoder_ are unique_ptrs to classes only
    // declared here, and deleting them needs the complete types. An inline destructor would fail
    // to compile wherever those types are incomplete.
    ~MonitorWidget() override;

    static QMap<unsigned int, QString> VotingStates;

    // Being static it has no this, so user is its only way to a window. The state it shares with
    // the rest of the window is the group under queueLock_.
    static void DataCallback(int instance, const unsigned char* bytes, unsigned int length, void* user);
    static void pnp(void* user);

    void SendCommand(unsigned int position, const QString& text);
    void LogLineToFile(int row);
    void ResetItemFont(int row, bool italic);
    // The current device access object, shared: it stays valid while held.
    std::shared_ptr<AbstractHardwareWrapper> GetWrapper();
    void doDraw(int x, int y, int z, bool click, int pen);

    MonitorItemModel* model() const { return model_; }
    PenDrawingWidget* drawingPane() const { return pane_; }
    // Returns a reference to the live list, not a copy: a loop during which the list may change
    // should run over its own copy.
    const QList<int>& devices() const { return devices_; }

Q_SIGNALS:
    void DataReceived();
    void PnpHappened();
    void draw(int x, int y, int z, bool click, int pen);

public Q_SLOTS:
    void AttachHardware();
    void on_clearList_clicked();
    void on_logToFile_clicked(bool checked);
    void TypedCommand();
    void on_autoscroll_clicked(bool checked);
    void OnDataReceived();
    void DisplayTimeout();
    void RepeatCommandTimeout();
    void on_browse_clicked();
    void on_filter_textEdited(const QString& text);
    void on_views_buttonClicked(int id);

protected:
    void CreateActions();
    void CreateMenu();
    void closeEvent(QCloseEvent* event) override;

private:
    void clearList();
    int appendRow(QList<class QStandardItem*> items);
    void showPacket(const _DataPacket& packet);
    void reportRow(const QTime& started, int instance, const QString& hex, const QString& data);
    void execute(const MonitorCommand& command);
    void sendFile(const QString& name, int instance, bool inject);
    // A playback built from a window keeps the bare pointer and calls GetWrapper() for each
    // packet, so it must have finished before the window is destroyed.
    void startPlayback(const QString& name, int instance);
    void setRouting(int destination);
    void routeForView(int id);
    int viewMode();
    void widenToShownRows();
    static QString startFolder();
    void stopEverything();

    WrapperFactory factory_;

    bool logging_ = false;
    QFile logFile_;

    // The device access object; the lock guards the pointer, not the object.
    QMutex wrapperLock_;
    std::shared_ptr<AbstractHardwareWrapper> wrapper_;
    QList<int> devices_;

    QAction* quitAction_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QTreeView* list_ = nullptr;
    QLineUpDownEdit* command_ = nullptr;
    MonitorItemModel* model_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QSettings settings_;
    bool autoscroll_ = true;
    bool columnsSized_ = false;
    int packetCounter_ = 0;
    quint32 lastChecksum_ = 0;
    int lastPacketRow_ = -1;

    // Guarded by queueLock_: what the callback reads and writes.
    QMutex queueLock_;
    // The list holds bare pointers, so removing or clearing entries frees no packet by itself.
    QList<_DataPacket*> queue_;
    int viewMode_ = 0;
    // One filter byte of value 0xFF, not 255 elements: the braces pick the initializer list
    // constructor.
    QVector<quint8> filters_{0xFF};
    QTime lastPacketTime_;
    // The braces zero all entries; an index has to stay within 0 to 15.
    std::array<int, 16> penStates_{};

    QTimer displayTimer_;
    QString repeatCommand_;
    QTimer repeatTimer_;
    int repeatDevice_ = 0;

    std::unique_ptr<SerialDecoder> serialDecoder_;
    std::unique_ptr<USBDecoder> usbDecoder_;
    PenDrawingWidget* pane_ = nullptr;
    // Playback threads delete themselves through deleteLater once finished. The QPointer then
    // turns null, so test an entry before using it.
    QList<QPointer<QTouchPlaybackThread>> playbacks_;
    bool closed_ = false;
};
