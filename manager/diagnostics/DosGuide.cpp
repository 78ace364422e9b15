// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include "DosGuide.h"

#include "NuvraBoardInfo.h"
#include "Tirnel.h"
#include "TirnelPage.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QList>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineView>

#include <cstring>

namespace {

constexpr int kLoadDelayMs = 250;
constexpr int kBoardClass = 1;
constexpr int kUsbSubClass = 2;

// The USB boards of type 103 in device order, each as its record; the first
// is the guide's board.
QList<_NUVRA_DEVICE_INFO> opticalBoards(NuvraWrapper* wrapper)
{
    QList<_NUVRA_DEVICE_INFO> boards;
    if (!wrapper)
        return boards;
    const NuvraBoardInfo known;
    const int count = wrapper->GetDeviceCount();
    for (int index = 0; index < count; ++index) {
        _NUVRA_DEVICE_INFO record;
        std::memset(&record, 0, sizeof record);
        record.recordVersion = 9;
        // A device that cannot be read is skipped instead of ending the loop, so the boards behind
        // it are still found.
        if (!wrapper->EnumDeviceInfo(index, &record))
            continue;
        // Both arrays are read as C strings later on; the forced terminator keeps those reads
        // inside the record even if the text fills the array.
        record.deviceText[sizeof record.deviceText - 1] = '\0';
        record.name[sizeof record.name - 1] = '\0';
        if (record.deviceClass != kBoardClass || record.deviceSubClass != kUsbSubClass)
            continue;
        if (known.isBoard(BOARD_CORVEL, QString::fromLatin1(record.deviceText)))
            boards.append(record);
    }
    return boards;
}

// What stays the same for one board while the library re-attaches (which
// gives it a new instance): its device file, serial number and description.
QByteArray boardIdentity(const _NUVRA_DEVICE_INFO& record)
{
    // The separators keep the fields apart: serial halves 1 and 23 give "1:23", halves 12 and 3
    // give "12:3", where plain joining would make both "123".
    return QByteArray(record.name) + '\n' + QByteArray::number(record.serialHigh) + ':'
           + QByteArray::number(record.serialLow) + '\n' + QByteArray(record.deviceText);
}

}  // namespace

DosGuide::DosGuide(QDir& content, QWidget* window, Qt::WindowFlags flags)
    : QDialog(nullptr, flags), window_(qobject_cast<Tirnel*>(window))
{
    // Installed on the application, not on the dialog, so that Escape is also seen when the web
    // view or one of its children has the focus.
    qApp->installEventFilter(this);
    // Saving must come before setting: in the other order destination 1 would be saved, and the
    // user's own setting could not be put back.
    setPointerDestinations(true, false, 0);
    setPointerDestinations(false, false, 1);
    content_ = content;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    // Like the window's views: only the content folder's files load here.
    view_->setPage(new TirnelPage(content_.path(), view_));
    if (QScreen* screen = QGuiApplication::screens().value(0))
        view_->setMinimumSize(screen->size());
    layout->addWidget(view_);

    channel_ = new QWebChannel;
    channel_->registerObject(QStringLiteral("dosguide"), this);
    view_->page()->setWebChannel(channel_);

    // Changing the flags of a visible window hides it, so this is done before show().
    const Qt::WindowFlags wanted = Qt::WindowStaysOnTopHint | Qt::WindowFullscreenButtonHint;
    if ((windowFlags() & wanted) != wanted)
        setWindowFlags(windowFlags() | wanted);
    show();
    showFullScreen();
    lower();

    // The connection must stay direct: LaunchCalibration relies on the emit returning after the
    // calibration has run. window_ is null if the widget passed in is not a Tirnel.
    if (window_)
        connect(this, &DosGuide::startCalibration, window_, &Tirnel::installationCalibration, Qt::DirectConnection);

    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->show();
    QTimer::singleShot(kLoadDelayMs, this, &DosGuide::loadIndex);
}

DosGuide::~DosGuide()
{
    // Goes through window_ to reach the wrapper, so the window must still exist here. saved_ is
    // not cleared by a restore, which lets this repeat one already made by LaunchCalibration.
    setPointerDestinations(false, true, 0);
    // The view goes before the channel it still refers to.
    delete view_;
    delete channel_;
}

void DosGuide::loadIndex()
{
    view_->load(QUrl(QStringLiteral("file:///") + content_.path() + QStringLiteral("/dosguide/index.html")));
}

// save wins over restore, and destination counts when both are false. A missing wrapper gives an
// empty list, so wrapper is not null past the check below.
void DosGuide::setPointerDestinations(bool save, bool restore, unsigned char destination)
{
    NuvraWrapper* wrapper = window_ ? window_->getMgrWrapper() : nullptr;
    const QList<_NUVRA_DEVICE_INFO> boards = opticalBoards(wrapper);
    if (boards.isEmpty())
        return;
    if (save) {
        const int instance = int(boards.first().instance);
        // The library's pen numbers run from 1 to 4, the array's indexes from 0 to 3.
        for (unsigned char pen = 1; pen <= 4; ++pen)
            savedPens_[pen - 1] = wrapper->GetPointingDeviceDestination(instance, pen, false);
        savedTouch_ = wrapper->GetTouchDestination(instance);
        savedBoard_ = boardIdentity(boards.first());
        saved_ = true;
    } else if (restore) {
        // Only what was read, and only on the board it was read from.
        if (!saved_)
            return;
        // The instance is looked up afresh, since it may have changed since the save. If the board
        // is no longer present, no other board is touched.
        for (const _NUVRA_DEVICE_INFO& board : boards) {
            if (boardIdentity(board) != savedBoard_)
                continue;
            const int instance = int(board.instance);
            for (unsigned char pen = 1; pen <= 4; ++pen)
                wrapper->SetPointingDeviceDestination(instance, pen, false, savedPens_[pen - 1]);
            wrapper->SetTouchDestinationEx(instance, savedTouch_, savedTouch_ == 1);
            return;
        }
    } else {
        const int instance = int(boards.first().instance);
        for (unsigned char pen = 1; pen <= 4; ++pen)
            wrapper->SetPointingDeviceDestination(instance, pen, false, destination);
        wrapper->SetTouchDestinationEx(instance, destination, destination == 1);
    }
}

bool DosGuide::isExternalUrlAllowed(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

void DosGuide::Exit()
{
    close();
}

void DosGuide::LaunchExternal(QString url)
{
    qDebug() << "Request to Launch External URL";
    const QUrl link(url);
    if (isExternalUrlAllowed(link))
        QDesktopServices::openUrl(link);
    else
        qWarning().noquote() << "DosGuide: refused to open" << url;
    // The guide closes whether the link was opened or refused.
    close();
}

void DosGuide::LaunchCalibration()
{
    hide();
    // The calibration is to run with the destinations the user had before the guide, so they are
    // put back before it starts.
    setPointerDestinations(false, true, 0);
    // Set for just the time of the emit, so that eventFilter lets Escape through to the
    // calibration screens instead of closing the guide.
    calibrating_ = true;
    emit startCalibration();
    calibrating_ = false;
    showFullScreen();
}

bool DosGuide::eventFilter(QObject* watched, QEvent* event)
{
    // During the calibration its screens own the Escape key.
    if (!calibrating_ && event->type() == QEvent::KeyRelease
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        // Returning true consumes the key release, so the focused widget does not see it as well.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
