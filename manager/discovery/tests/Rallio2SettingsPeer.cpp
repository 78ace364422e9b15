// One operation of Rallio2Settings per run, for the tests' second process:
// servers | current | hub | serial ID | set-current URL | set-hub NAME |
// set-serial ID N | remove URL. Results go to standard output, one a line.
#include "Rallio2Settings.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    if (a.isEmpty())
        return 2;
    const Rallio2Settings settings(QStringLiteral("Rallio2"));
    QTextStream out(stdout);
    const QString op = a.at(0);
    if (op == "servers")
        out << settings.getAllServers().join('\n') << '\n';
    else if (op == "current")
        out << settings.getCurrentServer() << '\n';
    else if (op == "hub")
        out << settings.getCurrentHub() << '\n';
    else if (op == "serial" && a.size() == 2)
        out << settings.getServerSerial(a.at(1)) << '\n';
    else if (op == "set-current" && a.size() == 2)
        settings.setCurrentServer(a.at(1));
    else if (op == "set-hub" && a.size() == 2)
        settings.setCurrentHub(a.at(1));
    else if (op == "set-serial" && a.size() == 3)
        settings.setServerSerial(a.at(1), a.at(2).toInt());
    else if (op == "remove" && a.size() == 2)
        settings.removeServer(a.at(1));
    else
        return 2;
    return 0;
}
