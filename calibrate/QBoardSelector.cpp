// Before any Qt header: the library header has a member named slots.
#include "NuvraWrapper.h"

#include "QBoardSelector.h"

#include "CalibrationProgram.h"
#include "QCalibration.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

QBoardSelector::QBoardSelector(QList<_NUVRA_DEVICE_INFO>* devices)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_devices(devices)
{
    bool finger = false;
    // One board of these five families is enough for the wording that also mentions a finger; a
    // list without any of them gets the pen text.
    for (const _NUVRA_DEVICE_INFO& info : *m_devices)
        for (BOARD_TYPE family : {BOARD_QBTOUCH, BOARD_QBTOUCH_SECOND, BOARD_CORVEL, BOARD_QB3_5XX, BOARD_SENNIC})
            finger = finger || m_boardInfo.isBoard(family, deviceText(info));
    setStyleSheet(QCalibration::globalStyleSheet());
    setFont(QFont("Sans", 14));
    setMinimumSize(480, 320);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);
    setWindowTitle(tr("Halvane Calibration"));
    setWindowIcon(QIcon(":/resources/flame2012.png"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    auto* logo = new QLabel;
    logo->setPixmap(QPixmap(":/resources/logo.png"));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);
    auto* title = new QLabel(QObject::tr("<b>Calibration</b>"));
    title->setObjectName("large");
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(10);
    const char* comment =
        "This message appears if you have several boards or nuvrahubs, to tell you to tap the one you want to select.";
    auto* instruction = new QLabel(
        finger ? QObject::tr("With your finger or pen, <b>please tap</b> the board or slate surface you would like to "
                             "calibrate.",
                             comment)
               : QObject::tr("With your pen, <b>please tap</b> the board or slate surface you would like to calibrate.",
                             comment));
    instruction->setWordWrap(true);
    layout->addWidget(instruction);
    // Minus one means that nothing is chosen yet; the call also arms every listed board and
    // registers the callback.
    onSelectBoard(-1);
    // The signal is emitted on the library's callback thread while the dialog lives on the
    // interface thread, so the automatic connection queues the slot there.
    connect(this, &QBoardSelector::selectDevice, this, &QBoardSelector::onSelectDevice);
    layout->addStretch();
    layout->addSpacing(10);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QObject::tr("&Cancel"));
    cancel->setObjectName("okBtn");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    row->addStretch();
    layout->addLayout(row);
    // Without a window manager full screen is the screen's geometry.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->geometry());
    showFullScreen();
}

// Chooses between the two ways to arm a board, destination calls or a mode command. onSelectBoard
// and the destructor both ask it, so a board is released the way it was armed.
bool QBoardSelector::routedToProgram(const _NUVRA_DEVICE_INFO& info) const
{
    return info.deviceSubClass == 1 || m_boardInfo.isBoard(BOARD_CORVEL, deviceText(info));
}

void QBoardSelector::onSelectBoard(int buttonID)
{
    qDebug() << "Selecting device " << buttonID;
    m_selected = buttonID;
    if (!s_wrapper)
        return;
    for (const _NUVRA_DEVICE_INFO& info : *m_devices) {
        const int device = int(info.instance);
        if (routedToProgram(info)) {
            s_wrapper->SetPointingDeviceDestination(device, 1, false, 1);
            s_wrapper->SetPointingDeviceDestination(device, 2, false, 1);
            s_wrapper->SetTouchDestinationEx(device, 1, true);
        } else {
            s_wrapper->SendCommand(device, "\\CALIBMODE3");
            noteCalibrationMode(device, 3);
        }
        // The destructor must clear the callback with this same function and user pointer.
        s_wrapper->SetCallback(device, &QBoardSelector::data_callback, this);
    }
}

// Puts each board back and clears its callback, reading the caller's list once more: the list must
// outlive the dialog and keep its entries meanwhile.
QBoardSelector::~QBoardSelector()
{
    if (!s_wrapper)
        return;
    for (const _NUVRA_DEVICE_INFO& info : *m_devices) {
        const int device = int(info.instance);
        if (routedToProgram(info)) {
            s_wrapper->SetPointingDeviceDestination(device, 1, false, 0);
            s_wrapper->SetPointingDeviceDestination(device, 2, false, 0);
            s_wrapper->SetTouchDestinationEx(device, 0, true);
        } else {
            s_wrapper->SendCommand(device, "\\CALIBMODE0");
            noteCalibrationMode(device, 0);
        }
        s_wrapper->ClearCallback(device, &QBoardSelector::data_callback, this);
    }
}

// Ignored until a board is chosen, so an accepted dialog holds an index of zero or more.
void QBoardSelector::accept()
{
    if (m_selected.load() >= 0)
        QDialog::accept();
}

// Turns the library's instance number into an index of the list, which is what selected() returns.
// With instances 7 and 9 listed, a tap on 9 stores 1; an unlisted instance leaves the dialog open.
void QBoardSelector::onSelectDevice(int deviceInstance)
{
    for (int i = 0; i < m_devices->size(); ++i) {
        if (int((*m_devices)[i].instance) == deviceInstance) {
            m_selected = i;
            accept();
            return;
        }
    }
}

bool QBoardSelector::isTap(const unsigned char* data, unsigned int length)
{
    if (!data || length < 2)
        return false;
    // With the top bit of the first byte set, the second byte decides: 0x81 0x02 is a tap, 0x81
    // 0x03 is not.
    if (data[0] & 0x80)
        return data[1] == 1 || data[1] == 2;
    // A leading zero byte moves the type from offset 1 to offset 4, so such a packet needs at
    // least five bytes; the length check below keeps the read in bounds.
    const unsigned int typeAt = data[0] == 0 ? 4 : 1;
    if (length <= typeAt)
        return false;
    return data[typeAt] == '2' || data[typeAt] == 'E';
}

void QBoardSelector::data_callback(int instance, const unsigned char* data, unsigned int length, void* user)
{
    if (data && length >= 2)
        calibLog(QString::asprintf("Received select byte 0x%02x\n", data[1]));
    auto* selector = static_cast<QBoardSelector*>(user);
    // Read on the callback thread and written on the interface thread, hence the atomic; once a
    // board is chosen, further packets are dropped.
    if (!selector || selector->m_selected.load() >= 0)
        return;
    if (isTap(data, length))
        emit selector->selectDevice(instance);
}
