// The relay as a service: reads its port from nuvrarelay.ini beside the
// program and the command line, and runs the daemon.
#pragma once

#include "ServiceShell.h"

#include <QCoreApplication>
#include <QString>

class NuvraRelayDaemon;

class NuvraRelayService : public ServiceShell<QCoreApplication> {
public:
    NuvraRelayService(int argc, char** argv);

    // The port text after the settings file and the arguments: relay_port
    // (default 9082), then the value after the last "--port".
    static QString portFrom(const QString& filePort, const QStringList& arguments, bool* debug);

protected:
    void start() override;
    void stop() override;
    void pause() override;
    void resume() override;

private:
    QString port_;
    NuvraRelayDaemon* daemon_ = nullptr;
};
