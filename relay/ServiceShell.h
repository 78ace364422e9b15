// A small service shell for a program that systemd runs in the foreground:
// start, stop, pause and resume driven by signals (TERM, INT and HUP stop,
// USR1 pauses, USR2 resumes), log lines on standard error with the
// sd-daemon level prefixes.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

class QSocketNotifier;

class ServiceShellBase {
public:
    enum MessageType { Success = 0, Error, Warning, Information };
    enum ServiceFlag { Default = 0x00, CanBeSuspended = 0x01, CannotBeStopped = 0x02, NeedsStopOnShutdown = 0x04 };
    enum StartupType { AutoStartup = 0, ManualStartup };

    ServiceShellBase(int argc, char** argv, const QString& name);
    virtual ~ServiceShellBase();

    QString serviceName() const { return name_; }
    QString serviceDescription() const { return description_; }
    void setServiceDescription(const QString& description) { description_ = description; }
    int serviceFlags() const { return flags_; }
    void setServiceFlags(int flags) { flags_ = flags; }
    StartupType startupType() const { return startup_; }
    void setStartupType(StartupType type) { startup_ = type; }

    void logMessage(const QString& message, MessageType type = Success, int id = 0, uint category = 0,
                    const QByteArray& data = QByteArray());
    // Runs the service until a stop; the status is 0 after a stop by signal.
    int exec();

    static ServiceShellBase* instance() { return instance_; }

protected:
    virtual void start() = 0;
    virtual void stop() {}
    virtual void pause() {}
    virtual void resume() {}
    virtual void createApplication(int& argc, char** argv) = 0;
    virtual int executeApplication() = 0;
    virtual QCoreApplication* coreApplication() const = 0;

    QStringList arguments() const { return arguments_; }

private:
    void onSignal();

    static ServiceShellBase* instance_;
    int argc_;
    char** argv_;
    QStringList arguments_;
    QString name_;
    QString description_;
    int flags_ = Default;
    StartupType startup_ = ManualStartup;
    QSocketNotifier* notifier_ = nullptr;
    bool paused_ = false;
};

template <typename Application>
class ServiceShell : public ServiceShellBase {
public:
    ServiceShell(int argc, char** argv, const QString& name) : ServiceShellBase(argc, argv, name) {}
    ~ServiceShell() override { delete app_; }

protected:
    Application* application() const { return app_; }
    void createApplication(int& argc, char** argv) override { app_ = new Application(argc, argv); }
    int executeApplication() override { return Application::exec(); }
    QCoreApplication* coreApplication() const override { return app_; }

private:
    Application* app_ = nullptr;
};
