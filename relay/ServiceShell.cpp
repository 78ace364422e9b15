/*
 * Runs a service around a Qt event loop and turns Unix signals into calls of stop, pause and
 * resume. A signal handler may do very little, so it only writes the signal number to a pipe; a
 * notifier in the event loop then reads it and acts as ordinary code.
 */
#include "ServiceShell.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

ServiceShellBase* ServiceShellBase::instance_ = nullptr;

namespace {

int gSignalPipe[2] = {-1, -1};

void onSignalCaught(int signal)
{
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (write(gSignalPipe[1], &byte, 1) < 0) {
        // the pipe is full: the service already has signals to handle
    }
    errno = saved;
}

}  // namespace

ServiceShellBase::ServiceShellBase(int argc, char** argv, const QString& name)
    : argc_(argc), argv_(argv), name_(name)
{
    for (int i = 0; i < argc; ++i)
        arguments_ << QString::fromLocal8Bit(argv[i]);
    instance_ = this;
}

ServiceShellBase::~ServiceShellBase()
{
    if (instance_ == this)
        instance_ = nullptr;
}

void ServiceShellBase::logMessage(const QString& message, MessageType type, int, uint, const QByteArray&)
{
    const char* level = type == Error ? "<3>" : type == Warning ? "<4>" : "<6>";
    std::fprintf(stderr, "%s%s\n", level, message.toLocal8Bit().constData());
    std::fflush(stderr);
}

int ServiceShellBase::exec()
{
    createApplication(argc_, argv_);
    // Non-blocking on both ends: a full pipe cannot hang the handler, and the read loop in
    // onSignal ends once the pipe is empty.
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logMessage(QStringLiteral("%1: cannot watch for signals").arg(name_), Error);
        return 1;
    }
    notifier_ = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, coreApplication());
    QObject::connect(notifier_, &QSocketNotifier::activated, coreApplication(), [this] { onSignal(); });
    struct sigaction action {};
    action.sa_handler = onSignalCaught;
    sigemptyset(&action.sa_mask);
    // Installed after the pipe exists and before start, so a signal that arrives during start
    // waits in the pipe until the loop runs.
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
        sigaction(s, &action, nullptr);
    start();
    const int status = executeApplication();
    delete notifier_;
    notifier_ = nullptr;
    return status;
}

void ServiceShellBase::onSignal()
{
    unsigned char signal = 0;
    while (read(gSignalPipe[0], &signal, 1) == 1) {
        switch (signal) {
        case SIGTERM:
        case SIGINT:
        case SIGHUP:
            stop();
            QCoreApplication::exit(0);
            return;
        case SIGUSR1:
            // The paused flag makes repeats harmless: USR1, USR1, USR2 gives one pause and one
            // resume.
            if ((flags_ & CanBeSuspended) && !paused_) {
                paused_ = true;
                pause();
            }
            break;
        case SIGUSR2:
            if ((flags_ & CanBeSuspended) && paused_) {
                paused_ = false;
                resume();
            }
            break;
        default:
            break;
        }
    }
}
