/*
 * Keeps two stores of server descriptors: the hub file that the client library reads, holding the
 * last server, the hub list and the first-connection flag, and the user's personal address list.
 * Each operation opens its own settings object, whose destruction writes what is pending.
 * Descriptors are checked against a pattern before they are stored, and personal entries are
 * compared by server, not by text. The automatic first connection takes its server from a fresh
 * discovery list and saves it as the only hub.
 */
#include "server_connection_manager.h"

#include "server_discovery.h"

#include <QDir>
#include <QIODevice>
#include <QRegularExpression>
#include <QSettings>

#include <memory>

namespace {

const QRegularExpression& fourFields()
{
    // Not anchored, so descriptors with a fifth field match too. Only whether it matches is used;
    // the captures of a five-field text would be shifted.
    static const QRegularExpression pattern(QStringLiteral("(.+)@(.+):(.*):(\\d+)"));
    return pattern;
}

const QRegularExpression& fiveFields()
{
    static const QRegularExpression pattern(QString::fromLatin1(kServerDescriptorPattern));
    return pattern;
}

// The client library reads virtualhubs.ini as plain lines and undoes no INI
// escaping, so its values are written as they stand: Qt's own INI format
// would quote a name with a comma and the quote would end the device port.
// Values that would break a line are refused before they get here.
bool readPlainIni(QIODevice& device, QSettings::SettingsMap& map)
{
    QString group;
    while (!device.atEnd()) {
        QString line = QString::fromUtf8(device.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Keys under "General" get no group prefix, and the writer puts keys without a group
            // back under that heading.
            group = line.mid(1, line.size() - 2).trimmed();
            if (group == QLatin1String("General"))
                group.clear();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // Lines without a key, such as comments or blanks, do not enter the map and are gone after
        // the next save.
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // "0=Lab@room:..." below "[hub]" is stored as "hub/0". Splitting at the first "=" leaves
        // later ones in the value.
        map.insert(group.isEmpty() ? key : group + QLatin1Char('/') + key, line.mid(equals + 1));
    }
    return true;
}

bool writePlainIni(QIODevice& device, const QSettings::SettingsMap& map)
{
    QString current;
    bool first = true;
    QByteArray out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // The last slash parts group and key, so "a/b/c" is written as key "c" under "[a/b]".
        const int slash = it.key().lastIndexOf(QLatin1Char('/'));
        const QString group = slash < 0 ? QStringLiteral("General") : it.key().left(slash);
        const QString key = it.key().mid(slash + 1);
        const QString value = it.value().toString();
        // The text is collected first and written in one go at the end, so a refused value leaves
        // the device without a partial file.
        if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) || value.contains(QChar(0)))
            return false;
        if (first || group != current) {
            if (!first)
                out += '\n';
            out += '[' + group.toUtf8() + "]\n";
            current = group;
            first = false;
        }
        out += key.toUtf8() + '=' + value.toUtf8() + '\n';
    }
    return device.write(out) == out.size();
}

QSettings::Format plainIniFormat()
{
    // Static because each registration takes up another custom format; one is enough for the whole
    // process.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readPlainIni, writePlainIni);
    return format;
}

std::unique_ptr<QSettings> virtualHubs()
{
    return std::make_unique<QSettings>(server_connection_manager::virtualHubListPath(), plainIniFormat());
}

std::unique_ptr<QSettings> personalList()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvane"),
                                       QStringLiteral("PersonalClassroomServerList"));
}

bool hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

// A four-field descriptor whose hub line the client library reads whole.
bool isHubEntry(const QString& key, const QString& entry)
{
    // The limit counts UTF-8 bytes of the whole line with key and "=", so an accented letter
    // weighs two and a two-digit key leaves the entry one byte less than a one-digit key.
    return fourFields().match(entry).hasMatch() && !hasLineBreak(entry) &&
           (key + QLatin1Char('=') + entry).toUtf8().size() <= server_connection_manager::kMaximumHubLine;
}

struct Descriptor {
    QString name, host, address;
    int hubPort = 0, devicePort = 0;
};

bool parseFive(const QString& text, Descriptor* d)
{
    // On a mismatch the caller's descriptor is left as it was.
    const QRegularExpressionMatch m = fiveFields().match(text);
    if (!m.hasMatch())
        return false;
    *d = {m.captured(1), m.captured(2), m.captured(3), m.captured(4).toInt(), m.captured(5).toInt()};
    return true;
}

// Same ports, and the same host or, hosts differing, the same address; two
// empty addresses say nothing about the host.
bool sameServer(const Descriptor& a, const Descriptor& b)
{
    if (a.hubPort != b.hubPort || a.devicePort != b.devicePort)
        return false;
    return a.host == b.host || (!a.address.isEmpty() && !b.address.isEmpty() && a.address == b.address);
}

QString baseName(const QString& name)
{
    // "Lab#2" becomes "Lab" and "Lab#1#12" becomes "Lab#1", as only the last number is cut. "#2"
    // alone stays, because a character must precede the mark.
    static const QRegularExpression numbered(QStringLiteral("(.+)#\\d+"));
    if (!numbered.match(name).hasMatch())
        return name;
    static const QRegularExpression lastNumber(QStringLiteral("#\\d"));
    return name.left(name.lastIndexOf(lastNumber));
}

QList<_addressdata> localServers()
{
    server_discovery discovery;
    discovery.loadServerList();
    QList<_addressdata> list;
    discovery.getAddressList(list);
    return list;
}

} // namespace

QString server_connection_manager::virtualHubListPath()
{
    return QDir::homePath() + QStringLiteral("/.config/Halvane/virtualhubs.ini");
}

QString server_connection_manager::lastServer() const
{
    return virtualHubs()->value(QStringLiteral("device/server")).toString();
}

bool server_connection_manager::setLastServer(const QString& descriptor) const
{
    if (!fourFields().match(descriptor).hasMatch() || hasLineBreak(descriptor))
        return false;
    auto settings = virtualHubs();
    settings->setValue(QStringLiteral("device/server"), descriptor);
    // Written at once, so that a failure to save shows in the returned status.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

QStringList server_connection_manager::lastServerList() const
{
    auto settings = virtualHubs();
    settings->beginGroup(QStringLiteral("hub"));
    QStringList entries;
    // Keys come sorted as text, so "10" stands before "2" and a list of more than ten hubs is not
    // returned in the order it was saved.
    const QStringList keys = settings->childKeys();
    for (const QString& key : keys)
        entries.append(settings->value(key).toString());
    return entries;
}

bool server_connection_manager::setLastServerList(const QStringList& entries) const
{
    auto settings = virtualHubs();
    settings->beginGroup(QStringLiteral("hub"));
    // An empty key removes the whole group, so entries of a longer earlier list do not survive
    // behind the new ones.
    settings->remove(QString());
    bool all = true;
    int i = 0;
    for (const QString& entry : entries) {
        const QString key = QString::number(i);
        if (!isHubEntry(key, entry)) {
            // A refused entry uses up no number. Of three entries with a bad second one, the
            // others are saved as 0 and 1 and the result is false.
            all = false;
            continue;
        }
        settings->setValue(key, entry);
        ++i;
    }
    settings->endGroup();
    settings->sync();
    return all && settings->status() == QSettings::NoError;
}

void server_connection_manager::addPersonalAddress(const QString& descriptor) const
{
    Descriptor d;
    if (!parseFive(descriptor, &d))
        return;
    auto settings = personalList();
    settings->beginGroup(QStringLiteral("Addresses"));
    QList<int> used;
    const QStringList keys = settings->childKeys();
    for (const QString& key : keys)
        used.append(key.toInt());
    // Takes the lowest free number: with 0, 1 and 3 in use the new entry becomes 2. Gaps left by
    // removals are filled this way.
    int free = 0;
    while (used.contains(free))
        ++free;
    settings->setValue(QString::number(free), descriptor);
}

bool server_connection_manager::personalAddressExists(const QString& descriptor, QString& existing) const
{
    Descriptor wanted;
    if (!parseFive(descriptor, &wanted))
        return false;
    auto settings = personalList();
    settings->beginGroup(QStringLiteral("Addresses"));
    const QStringList keys = settings->childKeys();
    for (const QString& key : keys) {
        // Doubles as the result: on a match it holds the stored text, which may differ from the
        // one asked for in name or address. It is cleared when the loop finds none, but left alone
        // if the descriptor cannot be parsed.
        existing = settings->value(key).toString();
        Descriptor stored;
        if (parseFive(existing, &stored) && sameServer(stored, wanted))
            return true;
    }
    existing.clear();
    return false;
}

void server_connection_manager::removePersonalAddress(const QString& descriptor) const
{
    Descriptor wanted;
    if (!parseFive(descriptor, &wanted))
        return;
    const QString base = baseName(wanted.name);
    auto settings = personalList();
    settings->beginGroup(QStringLiteral("Addresses"));
    const QStringList keys = settings->childKeys();
    for (const QString& key : keys) {
        Descriptor stored;
        if (!parseFive(settings->value(key).toString(), &stored))
            continue;
        // Removing "Lab#2" also removes an entry "Lab" for the same server, but removing "Lab"
        // leaves "Lab#2" in place. The key list was taken beforehand, so removing inside the loop
        // is harmless.
        if ((stored.name == wanted.name || stored.name == base) && sameServer(stored, wanted))
            settings->remove(key);
    }
}

void server_connection_manager::editPersonalAddress(const QString& oldDescriptor, const QString& replacement) const
{
    // Removing first frees the old number: with 0, 1 and 2 stored, a replacement for 1 is saved as
    // 1 again.
    removePersonalAddress(oldDescriptor);
    addPersonalAddress(replacement);
}

bool server_connection_manager::checkSingleLocalServer() const
{
    // A missing flag counts as true, so a new user qualifies. Once it is false, the server list is
    // not even loaded.
    const bool first = virtualHubs()->value(QStringLiteral("device/firstautoconnect"), true).toBool();
    return first && localServers().size() == 1;
}

void server_connection_manager::setConnectToSingleLocalServer() const
{
    // Counted again, because the list is loaded afresh and may differ from the one the check saw.
    const QList<_addressdata> servers = localServers();
    if (servers.size() != 1)
        return;
    {
        // The block ends this object, and so writes the flag, before setLastServerList opens the
        // same file with its own.
        auto settings = virtualHubs();
        settings->setValue(QStringLiteral("device/firstautoconnect"), false);
    }
    setLastServerList({servers.constFirst().descriptor()});
}
