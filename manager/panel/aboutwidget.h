// The control panel's Hardware tab: the tree of the devices of the last
// enumeration, with the hubs' wireless devices below them, and the buttons
// that act on the selected device.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QItemSelection>
#include <QList>
#include <QModelIndex>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "NuvraBoardInfo.h"
#include "NuvraDeviceInfo.h"

class mgrwidget;
class NuvraWrapper;
class PenPairingWidget;
class QCheckBox;
class QItemSelectionModel;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTreeView;

class aboutwidget : public QWidget {
    Q_OBJECT

public:
    explicit aboutwidget(mgrwidget* mainWindow);

    // The display name of a device by the family of its version number; only
    // with a main window is a Bluetooth board asked for its own name.
    static QString getDeviceDescription(const _NUVRA_DEVICE_INFO& record, mgrwidget* mainWindow);
    static QString getDeviceConnectionType(const _NUVRA_DEVICE_INFO& record);
    // Splits a version number: value becomes its major part, minor the minor
    // part, digits the minor part's width (512: 5, 12, 2; 7012: 7, 12, 3).
    static void getMajorMinor(int& value, int& minor, int& digits);
    // The family of a version number: the major part of getMajorMinor.
    static int deviceFamily(unsigned int versionNumber);

    QModelIndex insertData(const _NUVRA_DEVICE_INFO& record, const QModelIndex& parent);

    void resetButtons();
    void enableButtonForBoard(BOARD_TYPE type, QPushButton* button, QList<QModelIndex> indexes);
    void disableButtonForBoardWithTouches(BOARD_TYPE type, QPushButton* button, QList<QModelIndex> indexes,
                                          int touches);
    bool isBoard(BOARD_TYPE type, QList<QModelIndex> indexes);
    bool isBoardWithTouches(BOARD_TYPE type, QList<QModelIndex> indexes, int touches);
    void setDeviceInstance(QList<QModelIndex> indexes);

    void launchTirnel(const QString& page);
    NuvraWrapper* getMgrWrapper() const;
    // Starts or stops pen pairing on pairingInstance.
    void doBindPens(bool on);
    void updateButtonsForBinding();
    void clearPens();
    void showMessage(const QString& text);

    QWidget* tirnelWindow = nullptr;
    mgrwidget* mainWindow = nullptr;
    QStandardItemModel* model = nullptr;
    QItemSelectionModel* selectionModel = nullptr;
    QTreeView* deviceTree = nullptr;
    QHash<int, _NUVRA_DEVICE_INFO> deviceRecords;
    QHash<int, QString> deviceDescriptions;
    int currentInstance = 0;
    int pairingInstance = 0;
    PenPairingWidget* pairingIndicator = nullptr;
    bool bindingPens = false;
    bool pairingCompleted = false;
    QTimer penBatteryMessageTimer;
    QTimer penPairingTimer;

    QLabel* duplicateWarning = nullptr;
    QCheckBox* showAllWireless = nullptr;
    QPushButton* upgrade = nullptr;
    QPushButton* unregisterWX7 = nullptr;
    QPushButton* resetHub = nullptr;
    QPushButton* systemTools = nullptr;
    QPushButton* unbindPens = nullptr;
    QPushButton* bindPens = nullptr;

    // Builds the diagnostics window (tests put a stand-in here).
    static QWidget* (*createTirnel)(QWidget* parent, const QString& page, const QString& version,
                                    unsigned int vendorId, unsigned int productId);

signals:
    void upgradeDevice(int instance, int version);

public slots:
    void onHardwareChange();
    void on_showAllWireless_clicked(bool checked);
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void on_upgrade_clicked();
    void on_unregisterWX7_clicked();
    void on_resetHub_clicked();
    void on_systemTools_clicked();
    void on_unbindPens_clicked();
    void on_bindPens_clicked();
    void onDoubleClicked(const QModelIndex& index);
    void onDataReceived(const int deviceInstance, QByteArray packet, const unsigned int size);
    void onPenPairingComplete();
    void onPenBatteryMessageTimer();
    void onPenPairingTimer();
    void onTirnelClosing();

private:
    const _NUVRA_DEVICE_INFO* recordOf(const QList<QModelIndex>& indexes) const;
    void sendWithoutReply(int instance, const char* command);
    void endPairingBeforeRebuild();
    void listHubDevices(const _NUVRA_DEVICE_INFO& hub, const QModelIndex& row);
    bool queryHidDescription(const _NUVRA_DEVICE_INFO& record, const QModelIndex& row, int rowNumber);

    NuvraBoardInfo boardInfo_;
};
