// Keeper of the virtual hub list (virtualhubs.ini, which the board client
// library reads in every program) and of the personal server list. Holds no
// state: every call opens its file, works and closes it.
#pragma once

#include <QString>
#include <QStringList>

class server_connection_manager {
public:
    // The longest hub line the client library reads whole: key, "=", value.
    static constexpr int kMaximumHubLine = 126;

    // $HOME/.config/Halvane/virtualhubs.ini, where the client library looks.
    static QString virtualHubListPath();

    QString lastServer() const;
    bool setLastServer(const QString& descriptor) const;
    QStringList lastServerList() const;
    bool setLastServerList(const QStringList& entries) const;

    void addPersonalAddress(const QString& descriptor) const;
    bool personalAddressExists(const QString& descriptor, QString& existing) const;
    void removePersonalAddress(const QString& descriptor) const;
    void editPersonalAddress(const QString& oldDescriptor, const QString& replacement) const;

    bool checkSingleLocalServer() const;
    void setConnectToSingleLocalServer() const;
};
