// The dialog in which the user picks the network hubs that the board client
// library connects: found servers merged with the virtual hub list and the
// hubs connected now; Apply writes the list and makes every client re-scan.
// It also edits the personal server list.
#pragma once

#include "_addressdata.h"

#include <QDialog>
#include <QHostAddress>
#include <QItemSelection>
#include <QList>
#include <QString>
#include <QStringList>

class QAction;
class QLabel;
class QTimer;
class QProgressBar;
class QStandardItemModel;
class QTreeView;
class mgrwidget;
class server_discovery;

// The text of the first IPv4 address of the list; empty when there is none.
QString getIPV4Address(const QList<QHostAddress>& addresses);
// Whether the server is one of the descriptors (by host and hub port, or by
// name on another host, which sets nameOnly); every copy of the matched
// descriptor leaves the list.
bool isSelectedVirtualHub(const _addressdata& server, QStringList& descriptors, bool& nameOnly);
// Whether a hub is among the connected hubs ("host:address:hubport:deviceport:flag"),
// by hub port and host or address; limited when its flag is 0.
bool isConnected(const QString& host, const QString& address, int port, const QStringList& connected,
                 bool& limited);
bool isConnected(const _addressdata& server, const QStringList& connected, bool& limited);

class DesktopConnectionDialog : public QDialog {
    Q_OBJECT

public:
    enum Column { ColumnSelected, ColumnName, ColumnHost, ColumnAddress, ColumnPort, ColumnCount };
    // Hidden values: the saved-list marker (column 0), the record type
    // (column 1) and the device port (column 4).
    static constexpr int kHiddenRole = Qt::UserRole + 1;
    static constexpr int kDiscoveryTimeoutMs = 1000;
    // How long Apply waits for the re-scan before it reports the hubs still missing.
    static constexpr int kApplyWaitMs = 15000;

    explicit DesktopConnectionDialog(mgrwidget* mainWindow);
    ~DesktopConnectionDialog() override;

    // Makes every client of the board library re-read the virtual hub list
    // by touching /tmp/nuvraboard/nuvraboard0; a failure is ignored.
    static void forcePnp();

    bool save();
    QStandardItemModel* model() const { return model_; }
    bool isChanged() const { return changed_; }

public slots:
    void on_refresh_clicked();
    void on_bonjour_progress(int percent);
    void on_bonjour_done();
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void on_addresses_clicked(const QModelIndex& index);
    void on_addresses_doubleClicked(const QModelIndex& index);
    void on_add_personal_address_triggered();
    void on_remove_personal_address_triggered();
    void on_edit_personal_address_triggered();
    void onHardwareChange();

    // Apply: saves and asks for a re-scan; the dialog stays open.
    void accept() override;
    // Exit and Escape: asks to save when something changed.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QStringList connectedHubs() const;
    // After Apply: the checked rows that did not connect are told as such,
    // with what to check, in their state cell and below the list.
    void reportConnections();
    // The server descriptor of a row, as Apply writes it.
    QString rowDescriptor(int row) const;
    int selectedRow() const;
    void appendRow(bool checked, const QString& state, const QString& name, int type, const QString& host,
                   const QString& address, int hubPort, int devicePort);
    void colourRow(int row, const QColor& colour);
    void setWaitCursor();
    void restoreCursor();

    mgrwidget* mainWindow_;
    server_discovery* discovery_;
    QTreeView* view_;
    QStandardItemModel* model_;
    QProgressBar* progress_;
    QList<QAction*> selectedActions_;
    QList<QAction*> personalActions_;
    bool changed_ = false;
    bool closeAfterUpdate_ = false;
    // Whether this dialog holds one override cursor of its own.
    bool waitCursor_ = false;
    // Apply asked for a re-scan whose outcome is not told yet.
    bool awaitingConnections_ = false;
    QLabel* connectionStatus_ = nullptr;
    QTimer* applyTimer_ = nullptr;
    // Whether the columns have a layout (stored, or fitted once).
    bool headerSized_ = false;
};
