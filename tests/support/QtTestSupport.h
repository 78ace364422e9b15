// Helpers of the tests that run a Qt event loop in the test process: Qt's
// messages kept for the test to read, and event pumping until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qttest {

namespace detail {
inline std::mutex logLock;
inline std::vector<std::string> logLines;
inline bool logEcho = false;

inline void keep(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> lock(logLock);
    logLines.push_back(text.toStdString());
    if (logEcho)
        fprintf(stderr, "%s\n", logLines.back().c_str());
}
} // namespace detail

// Keeps Qt's messages from now on, those kept before forgotten; with echo, each
// is written to standard error as well.
inline void captureLog(bool echo = false)
{
    {
        std::lock_guard<std::mutex> lock(detail::logLock);
        detail::logLines.clear();
        detail::logEcho = echo;
    }
    qInstallMessageHandler(detail::keep);
}

// Qt's own message handler again.
inline void releaseLog()
{
    qInstallMessageHandler(nullptr);
}

// How many kept messages are exactly line.
inline size_t logged(const std::string& line)
{
    std::lock_guard<std::mutex> lock(detail::logLock);
    return size_t(std::count(detail::logLines.begin(), detail::logLines.end(), line));
}

// How many kept messages contain text.
inline size_t loggedContaining(const std::string& text)
{
    std::lock_guard<std::mutex> lock(detail::logLock);
    return size_t(std::count_if(detail::logLines.begin(), detail::logLines.end(),
                                [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// The kept messages, each ended by "\n".
inline std::string logText()
{
    std::lock_guard<std::mutex> lock(detail::logLock);
    std::string text;
    for (const std::string& l : detail::logLines)
        text += l + "\n";
    return text;
}

// Runs the event loop until done holds; false after timeoutMs.
inline bool pump(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for ms milliseconds.
inline void pumpFor(int ms)
{
    pump([] { return false; }, ms);
}

// ---- Programs started with QProcess ---------------------------------------

// A program's exit status as its parent sees it: -100 when it has not ended
// within timeoutMs, -101 when a signal ended it.
inline int finish(QProcess* p, int timeoutMs)
{
    if (p->state() != QProcess::NotRunning && !p->waitForFinished(timeoutMs))
        return -100;
    return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -101;
}

// What programs have written on standard error, kept across reads.
class ProgramLogs {
public:
    const std::string& of(QProcess* p)
    {
        std::string& text = logs_[p];
        text += p->readAllStandardError().toStdString();
        return text;
    }
    // Waits until p has written text count times in all; false after
    // timeoutMs, or once p has ended without it.
    bool waitFor(QProcess* p, const std::string& text, int count, int timeoutMs)
    {
        auto seen = [&] {
            int n = 0;
            const std::string& l = of(p);
            for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1))
                ++n;
            return n >= count;
        };
        for (int waited = 0; !seen() && waited < timeoutMs && p->state() != QProcess::NotRunning; waited += 100)
            p->waitForReadyRead(100);
        return seen();
    }

private:
    std::map<QProcess*, std::string> logs_;
};

} // namespace qttest
