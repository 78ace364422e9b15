/*
 * Turns termination signals into one Qt signal. The handler writes the signal number to a pipe,
 * and the notifier made by install wakes onReadable in the event loop, where emitting is allowed.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// At file level because the static handler has no object to reach it through; a later install
// reuses the open pipe.
int pipeFds[2] = {-1, -1};
}

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
}

TerminationSignals::~TerminationSignals()
{
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        struct sigaction current = {};
        // Resets only signals that still point to our handler.
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == &TerminationSignals::handler)
            signal(sig, SIG_DFL);
    }
}

bool TerminationSignals::install()
{
    // Non-blocking, so the handler cannot hang on a full pipe and onReadable's loop ends once it
    // is empty.
    if (pipeFds[0] < 0 && pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);

    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        struct sigaction current = {};
        if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = &TerminationSignals::handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(sig, &action, nullptr);
    }
    return true;
}

void TerminationSignals::handler(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // write may change errno under the code that was interrupted.
    const int saved = errno;
    (void)!write(pipeFds[1], &byte, 1);
    errno = saved;
}

void TerminationSignals::onReadable()
{
    unsigned char byte = 0;
    int last = 0;
    while (read(pipeFds[0], &byte, 1) == 1)
        last = byte;
    if (last == 0 || received_)
        return;
    received_ = true;
    emit terminationRequested(last);
}
