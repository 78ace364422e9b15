/*
 * Shows a settings page for a server URL and a hub name: input is checked and stored through
 * settings_, and the server is then tested over HTTP. A typed or picked URL goes through
 * serverNameChangedSlot, which saves it, refills the combo box and calls testServer;
 * onTestFinished turns the reply into a status text and two links. serverUrl_ is the URL that the
 * test, the links and the clipboard share. filling_ and textEdited_ tell the page's own changes of
 * the box from the user's, while testReply_ and cursorsSet_ track running tests.
 */
#include "Rallio2Widget.h"

#include "Rallio2Settings.h"
#include "mgrwidget.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const char* const red = "QLabel { color: #DE3538 }";
const char* const green = "QLabel { color: #469342 }";
const char* const black = "QLabel { color: #000000 }";

QPushButton* linkButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setFixedSize(16, 16);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; outline: none; }"));
    button->setIcon(QIcon(QStringLiteral(":/images/link.png")));
    button->setToolTip(Rallio2Widget::tr("Click here to copy link"));
    return button;
}

QLabel* linkLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setMinimumHeight(16);
    label->setWordWrap(false);
    // The label opens its href in the browser by itself, so no slot handles a click on the link.
    label->setOpenExternalLinks(true);
    label->hide();
    return label;
}
} // namespace

// The pictures live in the static library of the manager's pages.
static void initConnectionsResources() { Q_INIT_RESOURCE(connections); }

Rallio2Widget::Rallio2Widget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
    , settings_(new Rallio2Settings(QStringLiteral("Rallio2")))
    , network_(new QNetworkAccessManager(this))
{
    // Must come before linkButton loads its icon from :/images.
    initConnectionsResources();
    auto* layout = new QVBoxLayout(this);

    auto* serverGroup = new QGroupBox(tr("NuvraRallio2 Server"), this);
    serverGroup->setToolTip(tr("If the NuvraRallio2 server runs on this computer, enter or select %1. "
                               "Otherwise enter the URL of the NuvraRallio2 server.")
                                .arg(QLatin1String(Rallio2Settings::kDefaultServer)));
    auto* serverLayout = new QVBoxLayout(serverGroup);
    serverBox_ = new QComboBox(serverGroup);
    serverBox_->setObjectName(QStringLiteral("serverBox"));
    serverBox_->setEditable(true);
    serverBox_->installEventFilter(this);
    serverLayout->addWidget(serverBox_);
    auto* statusRow = new QHBoxLayout;
    statusIcon_ = new QLabel(serverGroup);
    statusIcon_->setFixedSize(22, 22);
    statusText_ = new QLabel(serverGroup);
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setWordWrap(true);
    statusRow->addWidget(statusIcon_);
    statusRow->addWidget(statusText_, 1);
    serverLayout->addLayout(statusRow);
    serverLayout->addSpacing(16);
    auto* clientRow = new QHBoxLayout;
    clientUrlButton_ = linkButton(serverGroup);
    clientUrlButton_->setObjectName(QStringLiteral("clientUrlButton"));
    clientUrl_ = linkLabel(serverGroup);
    clientUrl_->setObjectName(QStringLiteral("clientUrl"));
    clientRow->addWidget(clientUrlButton_);
    clientRow->addWidget(clientUrl_, 1);
    serverLayout->addLayout(clientRow);
    auto* configRow = new QHBoxLayout;
    configUrlButton_ = linkButton(serverGroup);
    configUrlButton_->setObjectName(QStringLiteral("configUrlButton"));
    configUrl_ = linkLabel(serverGroup);
    configUrl_->setObjectName(QStringLiteral("configUrl"));
    configRow->addWidget(configUrlButton_);
    configRow->addWidget(configUrl_, 1);
    serverLayout->addLayout(configRow);
    layout->addWidget(serverGroup);

    auto* hubGroup = new QGroupBox(tr("Hub Name"), this);
    hubGroup->setToolTip(tr("Give the hub a meaningful nickname that helps students and colleagues identify it, "
                            "for example \"Mrs Smith Class\". You can change the name later, even when you use "
                            "a different server."));
    auto* hubLayout = new QVBoxLayout(hubGroup);
    hubName_ = new QLineEdit(hubGroup);
    hubName_->setObjectName(QStringLiteral("hubName"));
    hubLayout->addWidget(hubName_);
    auto* hubRow = new QHBoxLayout;
    hubIcon_ = new QLabel(hubGroup);
    hubIcon_->setFixedSize(22, 22);
    hubText_ = new QLabel(hubGroup);
    hubText_->setObjectName(QStringLiteral("hubText"));
    hubRow->addWidget(hubIcon_);
    hubRow->addWidget(hubText_, 1);
    hubLayout->addLayout(hubRow);
    layout->addWidget(hubGroup);
    layout->addStretch();

    hideLinks();
    connect(serverBox_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { serverNameChangedSlot(serverBox_->itemText(index)); });
    connect(serverBox_, &QComboBox::editTextChanged, this, &Rallio2Widget::serverNameChangeFlag);
    connect(clientUrlButton_, &QPushButton::clicked, this, &Rallio2Widget::imgClientUrl_Pressed);
    connect(configUrlButton_, &QPushButton::clicked, this, &Rallio2Widget::imgConfigUrl_Pressed);
    connect(hubName_, &QLineEdit::editingFinished, this, &Rallio2Widget::hubNameChangedSlot);
    // The page filters its own events to see its Show event. The constructor starts no test; the
    // first one comes when the page is shown.
    installEventFilter(this);

    FillServerComboBox();
    SetUpHubs();
}

Rallio2Widget::~Rallio2Widget()
{
    // Override cursors form one stack for the whole application, so the ones pushed by tests that
    // have not finished must be popped here, or the wait cursor would outlive the page.
    for (; cursorsSet_ > 0; --cursorsSet_)
        QGuiApplication::restoreOverrideCursor();
    delete settings_;
}

void Rallio2Widget::FillServerComboBox()
{
    // Filling the box emits currentIndexChanged. Without this flag serverNameChangedSlot would
    // save the entry and refill the box again, in an endless recursion.
    filling_ = true;
    const QStringList servers = settings_->getAllServers();
    // The first server of the list counts as the current one; value(0) gives an empty string when
    // the list is empty.
    serverUrl_ = servers.value(0);
    serverBox_->clear();
    serverBox_->addItems(servers);
    filling_ = false;
}

void Rallio2Widget::SetUpHubs()
{
    // setText does not emit editingFinished, so the check is called by hand. It only shows the
    // verdict and writes nothing back to the settings.
    hubName_->setText(settings_->getCurrentHub());
    checkHubName();
}

void Rallio2Widget::serverNameChangeFlag(const QString&)
{
    textEdited_ = true;
}

void Rallio2Widget::serverNameChangedSlot(const QString&)
{
    // Picking an entry changes the edit text too and so sets the mark. It is cleared before the
    // filling_ check, so that leaving the box later does not validate the same entry again.
    textEdited_ = false;
    if (filling_)
        return;
    QString text = serverBox_->currentText();
    if (!text.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
        if (!text.contains(QLatin1Char(':')))
            text += QLatin1String(":8081");
        text.prepend(QLatin1String("http://"));
    }
    qDebug() << "validating:" << text;
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9-:/_.]+$"));
    // The text later goes into the href markup of the links; the pattern lets no quote, space or
    // angle bracket through. On a failure serverUrl_ and the settings keep the previous server.
    if (allowed.match(text).hasMatch() && QUrl(text, QUrl::StrictMode).isValid()) {
        serverUrl_ = text;
        // Saved before the test, so a server that is down at the moment is stored all the same.
        // The refill then sets serverUrl_ anew from the first stored server, and that is the one
        // tested.
        settings_->setCurrentServer(text);
        FillServerComboBox();
        testServer();
        return;
    }
    statusIcon_->setPixmap(QPixmap(QStringLiteral(":/images/x-22px.png")));
    statusText_->setText(tr("This is not a valid name for a server. Please check it and try again."));
    statusText_->setStyleSheet(QLatin1String(red));
    hideLinks();
}

void Rallio2Widget::hideLinks()
{
    clientUrl_->hide();
    configUrl_->hide();
    clientUrlButton_->hide();
    configUrlButton_->hide();
}

void Rallio2Widget::testServer()
{
    statusText_->setText(tr("Fetching server status..."));
    statusText_->setStyleSheet(QLatin1String(black));
    statusIcon_->setPixmap(QPixmap(QStringLiteral(":/images/blank-22px.png")));
    hideLinks();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // One cursor is pushed for each test, and tests can overlap, hence a counter and not a flag.
    ++cursorsSet_;
    QUrl url(serverUrl_, QUrl::TolerantMode);
    url.setPath(QStringLiteral("/rpc/1.0/json/entities/rallio_hub"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network_->get(request);
    // Remembers only the newest test. Older replies run on, and onTestFinished uses this pointer
    // to tell them apart.
    testReply_ = reply;
    connect(reply, &QNetworkReply::finished, this, &Rallio2Widget::onTestFinished);
}

void Rallio2Widget::onTestFinished()
{
    // The finished reply is the sender. Its cursor is given back before any return below, since an
    // outdated test has pushed one too.
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // Only the cursor that this page's test set, never another caller's.
    if (cursorsSet_ > 0) {
        QGuiApplication::restoreOverrideCursor();
        --cursorsSet_;
    }
    statusIcon_->show();
    if (!reply)
        return;
    // Outdated replies are released as well. The deletion is deferred because the reply is still
    // emitting its signal.
    reply->deleteLater();
    if (reply != testReply_)
        return;   // the test of a URL typed before the one shown
    testReply_ = nullptr;
    QByteArray body = reply->readAll();
    const int zero = body.indexOf('\0');
    if (zero >= 0)
        body.truncate(zero);
    // A server counts as found when the body starts with exactly these bytes and Qt reports no
    // error; an HTTP status such as 404 is an error to Qt and leads to the other branch.
    if (reply->error() == QNetworkReply::NoError && body.startsWith("{\"error\"")) {
        statusIcon_->setPixmap(QPixmap(QStringLiteral(":/images/check-22px.png")));
        statusText_->setText(tr("Server found and connected, saved to configuration."));
        statusText_->setStyleSheet(QLatin1String(green));
        configUrl_->setText(tr("Open configuration in browser:")
                            + QStringLiteral(" <a href='%1/Configuration/'>%1/Configuration/</a>").arg(serverUrl_));
        clientUrl_->setText(tr("Open NuvraRallio2 in browser:")
                            + QStringLiteral(" <a href='%1/Client/'>%1/Client/</a>").arg(serverUrl_));
        configUrl_->show();
        configUrlButton_->show();
        clientUrl_->show();
        clientUrlButton_->show();
    } else {
        statusIcon_->setPixmap(QPixmap(QStringLiteral(":/images/caution-22px.png")));
        statusText_->setText(tr("The system cannot find an NuvraRallio2 server at this URL. Contact your system "
                                "administrator if you think the URL is correct."));
        statusText_->setStyleSheet(QLatin1String(black));
        hideLinks();
    }
}

void Rallio2Widget::imgClientUrl_Pressed()
{
    // Builds the same address as the link beside the button; the button is visible only after a
    // successful test.
    QApplication::clipboard()->setText(QStringLiteral("%1/Client/").arg(serverUrl_));
}

void Rallio2Widget::imgConfigUrl_Pressed()
{
    QApplication::clipboard()->setText(QStringLiteral("%1/Configuration/").arg(serverUrl_));
}

// Shows the verdict and returns it, but saves nothing, so SetUpHubs can use it for a name just
// read from the settings.
bool Rallio2Widget::checkHubName()
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9 -.]+$"));
    const QString name = hubName_->text();
    if (!name.isEmpty() && allowed.match(name).hasMatch()) {
        hubIcon_->setPixmap(QPixmap(QStringLiteral(":/images/check-22px.png")));
        hubText_->setText(tr("Hub name is valid."));
        hubText_->setStyleSheet(QLatin1String(green));
        return true;
    }
    hubIcon_->setPixmap(QPixmap(QStringLiteral(":/images/x-22px.png")));
    hubText_->setText(tr("This is not a valid hub name."));
    hubText_->setStyleSheet(QLatin1String(red));
    return false;
}

void Rallio2Widget::hubNameChangedSlot()
{
    // Runs on Enter or when the field loses focus. A refused name stays in the field with its
    // message, while the settings keep the last accepted one.
    if (checkHubName())
        settings_->setCurrentHub(hubName_->text());
}

bool Rallio2Widget::eventFilter(QObject* object, QEvent* event)
{
    // Typed text is validated when the box loses the focus, not at each key; textEdited_ avoids a
    // new save and test when nothing was typed.
    if (object == serverBox_ && event->type() == QEvent::FocusOut && textEdited_)
        serverNameChangedSlot(serverBox_->currentText());
    else if (object == this && event->type() == QEvent::Show) {
        qDebug() << "focusInForm()";
        // Tests on every Show event, so a page opened again tells the present state of the server.
        testServer();
    }
    // The events are only watched: passing them on lets the box and the page still handle them.
    return QWidget::eventFilter(object, event);
}
