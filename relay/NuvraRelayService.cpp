/*
 * Reads the relay's settings, lets the command line override them, and creates the daemon that
 * does the work. start() must run first: it fills port_, which the log lines use, and daemon_,
 * which stop, pause and resume test before they pass their call on. Whether a server really
 * listens is asked of the daemon after a start and a resume, and a failure is logged without
 * ending the service.
 */
#include "NuvraRelayService.h"

#include "NuvraRelayDaemon.h"

#include <QDir>
#include <QSettings>

NuvraRelayService::NuvraRelayService(int argc, char** argv)
    : ServiceShell<QCoreApplication>(argc, argv, QStringLiteral("Halvane NuvraRelay"))
{
    setServiceDescription(QStringLiteral("Halvane relay client for NuvraBoard's and third party devices."));
    setServiceFlags(CanBeSuspended);
    setStartupType(AutoStartup);
}

// Scans the arguments in order, so the last "--port" wins: a file port of 9082 with "--port 9100
// --port 9200" gives 9200. A "--port" at the very end has no value and is ignored, and the port
// stays text, unchecked. debug may be null and is only ever set to true.
QString NuvraRelayService::portFrom(const QString& filePort, const QStringList& arguments, bool* debug)
{
    QString port = filePort;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--port") && i + 1 < arguments.size())
            port = arguments[i + 1];
        else if (arguments[i] == QLatin1String("--debug") && debug)
            *debug = true;
    }
    return port;
}

void NuvraRelayService::start()
{
    // The settings, the web folder and the TLS files are found beside the program.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    // A relative name, so the working directory must have been set before this.
    QSettings settings(QStringLiteral("nuvrarelay.ini"), QSettings::IniFormat);
    bool debug = settings.value(QStringLiteral("relay_debug"), false).toBool();
    // debug already holds the file's value here; "--debug" can turn it on, but no argument turns
    // it off.
    port_ = portFrom(settings.value(QStringLiteral("relay_port"), QStringLiteral("9082")).toString(), arguments(),
                     &debug);
    const QString interface = settings.value(QStringLiteral("relay_interface")).toString();
    QStringList origins;
    // An ini value with commas is read as a list and a single value as a list of one; blank
    // entries are dropped.
    for (const QString& o : settings.value(QStringLiteral("relay_origins")).toStringList())
        if (!o.trimmed().isEmpty())
            origins << o.trimmed();
    daemon_ = new NuvraRelayDaemon(port_, debug, application(), interface, origins);
    // Logged whether or not the port could be opened; the check that follows adds the error.
    logMessage(QStringLiteral("NuvraRelay: Started on port %1").arg(port_), Information);
    if (!daemon_->isListening())
        logMessage(QStringLiteral("NuvraRelay: No server is listening on port %1").arg(port_), Error);
}

void NuvraRelayService::stop()
{
    logMessage(QStringLiteral("NuvraRelay: Stopped on port %1").arg(port_), Information);
    if (daemon_)
        daemon_->stop();
}

void NuvraRelayService::pause()
{
    logMessage(QStringLiteral("NuvraRelay: Paused on port %1").arg(port_), Information);
    if (daemon_)
        daemon_->pause();
}

void NuvraRelayService::resume()
{
    logMessage(QStringLiteral("NuvraRelay: Resumed on port %1").arg(port_), Information);
    if (daemon_) {
        daemon_->resume();
        // Asked again, since the port may not be available after a pause.
        if (!daemon_->isListening())
            logMessage(QStringLiteral("NuvraRelay: No server is listening on port %1").arg(port_), Error);
    }
}
