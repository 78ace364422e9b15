// The Internet source of the firmware dialog: the description download over
// https through the proxy, the section of the device, the version choice, the
// hub prerequisite, the step downloads with their digests, and the hand-over
// to the update run. One request at a time, on the GUI thread.
#include "QFlashWidget.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProgressBar>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <memory>

#include "FirmwareChoiceDialog.h"
#include "FirmwareDownloadRules.h"
#include "FittedMessageBox.h"
#include "authenticationdialog.h"
#include "mgrwidget.h"
#include "xmlFirmwareParser.h"

namespace {

// Fetches the description file and then the firmware files it lists, as a chain of asynchronous
// requests. downloadDescription sends the first one; the reply is parsed from a temporary copy,
// and the wired or the radio path leads to processXML. That method fills downloadQueue with three
// entries for a file, which requestNextStep and onProcessPelorinFirmware consume in turn until
// handOver gets the last file. The queues, unreachableHost_ and the status label are shared by all
// these steps and hold the state of one download only.
constexpr int kStatusMs = 5000;
// Set on the reply by the redirect handler and read in replyError, since an aborted reply by
// itself only tells that it was canceled.
const char* const kRefusedProperty = "halvaneRefusedRedirect";

// Errors that mean the server was never reached: the network or the proxy is
// at fault, not the server or the file.
bool unreachable(QNetworkReply::NetworkError error)
{
    // A canceled request is not listed, so a refused redirect or a dismissed proxy login gives a
    // status line without the box of reportDownloadError. The same goes for an HTTP error such as
    // 404, where a server did answer.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

} // namespace

// Makes the folder at the first call and returns the same one afterwards. A folder that could not
// be created stays recorded in downloads_, so later calls return an empty string too, without
// another try; callers must test for that.
QString QFlashWidget::downloadFolder()
{
    if (!downloads_) {
        downloads_ = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/halvane_firmware_XXXXXX"));
        if (!downloads_->isValid())
            return QString();
        // Only the owner may enter the folder, since the fetched files are opened again by path
        // later.
        QFile::setPermissions(downloads_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner);
    }
    return downloads_->isValid() ? downloads_->path() : QString();
}

void QFlashWidget::showTransientStatus(const QString& html)
{
    statusLabel->setText(html);
    // One timer: an earlier line's clearing does not cut a later line short.
    if (!statusTimer_) {
        statusTimer_ = new QTimer(this);
        statusTimer_->setSingleShot(true);
        connect(statusTimer_, &QTimer::timeout, statusLabel, &QLabel::clear);
    }
    // Starting a running timer begins its 5000 ms anew: a line set 3 s after another is cleared 8
    // s after the first.
    statusTimer_->start(kStatusMs);
}

// Entry of the Internet path. It returns as soon as the request is sent; the work goes on in
// onDownloadDescriptionFinished.
void QFlashWidget::downloadDescription()
{
    if (!mainWindow || !mainWindow->isAllowedFlashUpgrade()) {
        QMessageBox::information(this, tr("NuvraManager"), tr("You must be an administrator to upgrade your devices."),
                                 QMessageBox::Ok);
        return;
    }
    // Comes before the request, because the manager applies its proxy to the requests made
    // afterwards.
    setHttpProxy(networkManager);
    const QUrl url = secureDownloadUrl(mainWindow->settings.upgradeURLEx);
    if (!url.isValid()) {
        showTransientStatus(tr("<b>Only https addresses are fetched: %1</b>")
                                .arg(mainWindow->settings.upgradeURLEx.toHtmlEscaped()));
        return;
    }
    statusLabel->setText(tr("Downloading upgrade data from %1...").arg(url.host(QUrl::FullyDecoded)));
    sendRequest(url, &QFlashWidget::onDownloadDescriptionFinished);
}

void QFlashWidget::setHttpProxy(QNetworkAccessManager* manager)
{
    if (!mainWindow || !mainWindow->settings.proxyUse)
        return;
    const QUrl proxyUrl(mainWindow->settings.proxyUrl, QUrl::TolerantMode);
    // CONNECT through an HTTP proxy; a proxy address without a port means 80.
    manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxyUrl.host(QUrl::FullyDecoded),
                                    static_cast<quint16>(proxyUrl.port(80))));
}

// Sends one GET and returns without waiting. The finished slot runs after errors and aborts as
// well, finds its reply through sender() and has to delete it.
void QFlashWidget::sendRequest(const QUrl& url, void (QFlashWidget::*finished)())
{
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The extra certificates are added to the default ones, so servers known to the system are
    // still accepted. A file that cannot be read yields an empty list and leaves the defaults.
    const QString extra = mainWindow ? mainWindow->settings.tlsExtraCaFile : QString();
    if (!extra.isEmpty())
        tls.setCaCertificates(tls.caCertificates() + QSslCertificate::fromPath(extra, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    // With this policy Qt holds a redirect until redirectAllowed is emitted on the reply, so the
    // handler below must either emit it or abort.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    QNetworkReply* reply = networkManager->get(request);
    // The reply's own address already names the target here: the chain is kept apart.
    auto current = std::make_shared<QUrl>(url);
    // The reply is the context object, so the handler goes away with it. current moves on with
    // each accepted hop: a relative target is resolved against the address that sent it, and the
    // rule compares neighbouring hops.
    connect(reply, &QNetworkReply::redirected, reply, [reply, current](const QUrl& target) {
        const QUrl resolved = current->resolved(target);
        if (redirectAllowed(*current, resolved)) {
            *current = resolved;
            emit reply->redirectAllowed();
        } else {
            // Recorded before abort(), which ends the reply and so leads to the finished slot that
            // asks replyError for the text.
            reply->setProperty(kRefusedProperty, resolved.toString());
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, finished);
    // onProxyAuthenticate has no reply at hand; it ends the pending one through this signal.
    connect(this, &QFlashWidget::abortRequest, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::downloadProgress, this, &QFlashWidget::onHttpReadProgress);
}

// An empty result means success. The refused redirect is tested first, because the abort also
// leaves a cancel error whose text would hide the cause.
QString QFlashWidget::replyError(QNetworkReply* reply) const
{
    const QVariant refused = reply->property(kRefusedProperty);
    if (refused.isValid())
        return tr("A redirect to %1 was refused.").arg(refused.toString());
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    return QString();
}

void QFlashWidget::onDownloadDescriptionFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    const QString error = replyError(reply);
    // After an error the body is dropped, so an error page of the server is not parsed as a
    // description.
    const QByteArray data = error.isEmpty() ? reply->readAll() : QByteArray();
    // Set before the emit, as reportDownloadError chooses between a status line and a box by it. A
    // good reply empties what an earlier one left.
    unreachableHost_ = unreachable(reply->error()) ? reply->url().host(QUrl::FullyDecoded) : QString();
    emit processPelorinDescriptionData(data, error);
    // The reply is still emitting its signal here, so its deletion is left to the event loop.
    reply->deleteLater();
}

void QFlashWidget::onDownloadFirmwareFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    const QString error = replyError(reply);
    const QByteArray data = error.isEmpty() ? reply->readAll() : QByteArray();
    unreachableHost_ = unreachable(reply->error()) ? reply->url().host(QUrl::FullyDecoded) : QString();
    emit processPelorinFirmware(data, error);
    reply->deleteLater();
}

void QFlashWidget::reportDownloadError(const QString& error)
{
    showTransientStatus(QStringLiteral("<b>") + error.toHtmlEscaped() + QStringLiteral("</b>"));
    // Taken and cleared before the box opens, so the host counts for this one error only.
    const QString host = unreachableHost_;
    unreachableHost_.clear();
    if (host.isEmpty())
        return;
    // A status line alone goes unseen; an unreachable server needs the user's hand.
    nuvra::showFittedBox(this, QMessageBox::Warning, tr("NuvraManager"),
                         tr("The update server %1 could not be reached:\n%2\n\nCheck that this computer is connected "
                            "to the network. When the network needs a proxy, set it on the Options page (Use Network "
                            "Proxy).")
                             .arg(host, error));
}

void QFlashWidget::onProcessPelorinDescriptionData(QByteArray data, QString error)
{
    if (!error.isEmpty()) {
        reportDownloadError(error);
        return;
    }
    statusLabel->setText(tr("Received data..."));
    QString fileName;
    const QString folder = downloadFolder();
    // Declared here to outlive the calls below: QTemporaryFile removes its file when destroyed,
    // not at close(), and processXML opens the file again by name.
    std::unique_ptr<QTemporaryFile> copy;
    if (!folder.isEmpty()) {
        copy = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/halvane_firmware_XXXXXX.xml"));
        if (copy->open()) {
            fileName = copy->fileName();
            copy->write(data);
            copy->close();
        }
    }
    xmlFirmwareParser parser(fileName);
    if (parser.count() == 0) {
        showTransientStatus(QStringLiteral("<b>Invalid file. Check your network / proxy settings.</b>"));
        return;
    }
    // 255 stands for the wired device; another value goes to radioSectionName to find its section.
    if (descriptionTarget == 255)
        wiredWebUpgrade(fileName);
    else
        RFWebUpgrade(fileName);
}

QString QFlashWidget::wiredSectionName() const
{
    FirmwareSectionInputs in;
    in.recoverySection = recoverySection;
    in.twoTouchBoard = twoTouchBoard;
    in.isQBTouch = isQBTouch;
    in.isSennic = isSennic;
    in.isCorvel = isCorvel;
    in.deviceText = deviceText();
    in.deviceDescription = deviceDescription;
    in.versionNumber = deviceInfo.versionNumber;
    in.versionLetter = deviceInfo.versionLetter;
    // The touch board's hardware description as its record carries it.
    in.hardwareRevision = NuvraBoardInfo::getHardwareRevision(in.deviceText);
    in.boardSize = NuvraBoardInfo::getBoardSize(in.deviceText);
    const QString model = NuvraBoardInfo::getModel(in.deviceText);
    // Only the first character of the model counts; at(0) on an empty string would be out of
    // range.
    in.model = model.isEmpty() ? QChar() : model.at(0);
    return firmwareSectionName(in);
}

// The found count and the version tell the outcomes apart. When the choice dialog is cancelled,
// found is above zero and the version empty, so neither of the two closing messages appears.
void QFlashWidget::wiredWebUpgrade(const QString& descriptionFile)
{
    const QString name = wiredSectionName();
    qDebug() << "Trying to find a section:" << name;
    int found = 0;
    QString version;
    if (!name.isEmpty())
        version = processXML(name, descriptionFile, &found);
    if (found == 0)
        showTransientStatus(tr("<b>No upgrades are available for your device at this time.</b>"));
    else if (downloadQueue.isEmpty() && !version.isEmpty())
        showTransientStatus(tr("<b>Your system is up-to-date.</b>"));
}

void QFlashWidget::RFWebUpgrade(const QString& descriptionFile)
{
    int found = 0;
    processXML(radioSectionName(descriptionTarget), descriptionFile, &found);
    if (found == 0)
        showTransientStatus(tr("<b>No upgrades are available for your device at this time.</b>"));
}

// Returns the chosen version after sending the first request. An empty string with found above
// zero means that the user cancelled or that the hub has to be upgraded first.
QString QFlashWidget::processXML(const QString& section, const QString& descriptionFile, int* found)
{
    xmlFirmwareParser parser(descriptionFile);
    *found = parser.hasDownload(section);
    if (*found == 0)
        return QString();
    // qMax keeps a negative size from wrapping: -1 becomes 0, not 4294967295.
    const unsigned int boardSize =
        isQBTouch ? static_cast<unsigned int>(qMax(0, NuvraBoardInfo::getBoardSize(deviceText()))) : 0;
    FirmwareChoiceDialog choice(this, section, &parser, boardSize);
    if (choice.exec() != QDialog::Accepted) {
        statusLabel->setText(tr(""));
        return QString();
    }
    const int index = choice.getSelectedIndex();
    const QString version = parser.getVersion(section, index);
    const QString required = parser.getRequiredVersion(section, index);

    if (mainWindow) {
        for (const _NUVRA_DEVICE_INFO& record : mainWindow->devices) {
            if (record.instance != deviceInfo.instance)
                continue;
            if (deviceNeedsUpgrade(record, required)) {
                QMessageBox::information(this, tr("NuvraManager"),
                                         tr("Your NuvraHub must be upgraded to version %1 first.").arg(required));
                return QString();
            }
            break;
        }
    }

    QStringList files, digests;
    parser.getDownloadData(section, index, files, digests);
    // A request that failed leaves its remaining entries behind; they must not mix with the new
    // ones.
    fileQueue.clear();
    downloadQueue.clear();
    for (int i = 0; i < files.size(); ++i) {
        // Two files give six entries: address, /name and MD5=digest, twice. requestNextStep takes
        // the address and leaves 5, onProcessPelorinFirmware takes name and digest and leaves 3;
        // the second round ends at 0 and hands over. The prefixes are how that method recognises
        // the entries, so order and prefixes must stay. A missing digest gives a bare MD5=, which
        // equals no hash, and the file fails its check.
        downloadQueue << files.at(i) << QStringLiteral("/") + safeDownloadName(files.at(i))
                      << QStringLiteral("MD5=") + digests.value(i);
    }
    if (!downloadQueue.isEmpty())
        requestNextStep();
    return version;
}

// The queue must not be empty and must have an address at its head; both callers test for entries
// first.
bool QFlashWidget::requestNextStep()
{
    const QString address = downloadQueue.takeFirst();
    const QUrl url = secureDownloadUrl(address);
    if (!url.isValid()) {
        downloadQueue.clear();
        fileQueue.clear();
        showTransientStatus(tr("<b>Only https addresses are fetched: %1</b>").arg(address.toHtmlEscaped()));
        return false;
    }
    statusLabel->setText(tr("Downloading firmware data from %1...").arg(url.host(QUrl::FullyDecoded)));
    sendRequest(url, &QFlashWidget::onDownloadFirmwareFinished);
    return true;
}

void QFlashWidget::onProcessPelorinFirmware(QByteArray data, QString error)
{
    if (!error.isEmpty()) {
        reportDownloadError(error);
        return;
    }
    if (downloadQueue.isEmpty())
        return;
    const QString entry = downloadQueue.takeFirst();
    QString fileName;
    const QString folder = downloadFolder();
    if (!folder.isEmpty() && entry.startsWith(QLatin1Char('/'))) {
        const QString path = folder + entry;
        // Our own folder: an earlier copy of that name is replaced by a new file.
        QFile::remove(path);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.write(data);
            file.close();
            fileName = path;
            // Keeps the download order, in which rfUpdate later takes the files from the front.
            fileQueue.append(QFileInfo(path));
        }
    }
    if (downloadQueue.isEmpty()) {
        handOver(fileName);
        return;
    }
    if (downloadQueue.first().left(4) == QLatin1String("MD5=")) {
        const QString expected = downloadQueue.takeFirst();
        const QString actual =
            QStringLiteral("MD5=") + QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
        // toHex writes lower case, while the description may carry upper-case digits.
        if (actual.compare(expected, Qt::CaseInsensitive) != 0) {
            downloadQueue.clear();
            fileQueue.clear();
            // The server did answer, so with the host cleared reportDownloadError stays at the
            // status line. The queues were emptied before, so no file of this download gets into a
            // run.
            unreachableHost_.clear();
            onProcessPelorinFirmware(data, tr("File failed checksum. Try downloading again."));
            return;
        }
    }
    if (downloadQueue.isEmpty()) {
        handOver(fileName);
        return;
    }
    statusLabel->setText(tr("Received data..."));
    requestNextStep();
}

// Gets the path of the last file; the earlier ones are in fileQueue only. If displayFileDetails
// returns false, the run is not started.
void QFlashWidget::handOver(const QString& fileName)
{
    statusLabel->clear();
    if (!displayFileDetails(fileName))
        return;
    if (deviceInfo.versionNumber > 99 || isCorvel || isQBTouch || isSennic) {
        chosenFile = QFileInfo(fileName);
        // QFileInfo caches what it reads. Reading the size now fixes the state that
        // chosenFileUnchanged compares with the disk before a wired run.
        chosenFile.refresh();
        (void)chosenFile.size();
    }
    emit startAfterDownload();
}

// 300 of 1200 bytes show as 25. An unknown total, which Qt reports as -1, and a finished download
// both put the bar at 0.
void QFlashWidget::onHttpReadProgress(qint64 done, qint64 total)
{
    if (total >= 1 && done != total)
        progressBar->setValue(static_cast<int>(done * 100 / total));
    else
        progressBar->setValue(0);
}

// Qt goes on with whatever the authenticator holds when this returns, so the login dialog has to
// be modal.
void QFlashWidget::onProxyAuthenticate(const QNetworkProxy&, QAuthenticator* authenticator)
{
    if (!mainWindow) {
        emit abortRequest();
        return;
    }
    authenticationdialog login(this);
    login.setName(mainWindow->settings.proxyUser);
    login.setCaption(tr("Enter the username and password used for your proxy"));
    if (login.exec() != QDialog::Accepted) {
        emit abortRequest();
        return;
    }
    mainWindow->settings.proxyUser = login.name;
    mainWindow->settings.save();
    // Assigned after save(), so that call does not get the new password.
    mainWindow->settings.proxyPassword = login.password;
    authenticator->setUser(mainWindow->settings.proxyUser);
    authenticator->setPassword(mainWindow->settings.proxyPassword);
}
