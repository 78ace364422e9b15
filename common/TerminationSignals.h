// Carries SIGINT, SIGHUP and SIGTERM to the interface thread: the handler only
// writes the signal number to a pipe, whose reading end a socket notifier
// watches.
#pragma once

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Installs the handler for each of the three signals whose disposition is
    // not "ignore" (so nohup keeps SIGHUP ignored). False when the pipe
    // cannot be made.
    bool install();
    bool received() const { return received_; }

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();
    static void handler(int signalNumber);

    QSocketNotifier* notifier_ = nullptr;
    bool received_ = false;
};
