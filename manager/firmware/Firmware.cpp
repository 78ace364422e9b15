/*
 * Holds a board image in memory and replaces it only once a new file has been read completely.
 * Both loaders go through read, which checks name, size and suffix and fills a separate buffer, so
 * a refused file leaves the former image in place.
 */
#include "Firmware.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>

Firmware::Firmware()
{
    info.fill(0);
}

bool Firmware::read(QString& name, unsigned int sizeLimit, QByteArray& contents) const
{
    // name is the loader's own variable, so the path filled in here is also the one it stores as
    // fileName.
    if (name.isEmpty())
        name = fileName;
    if (name.isEmpty())
        return false;
    const QFileInfo file(name);
    if (!file.exists() || file.size() >= qint64(sizeLimit) || !name.endsWith(QLatin1String(".bin")))
        return false;
    QFile in(name);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // Never more than the limit, even from a file that grew since the check;
    // one that reaches it now is refused.
    contents.clear();
    while (contents.size() < qint64(sizeLimit)) {
        const QByteArray chunk = in.read(qint64(sizeLimit) - contents.size());
        if (chunk.isEmpty())
            break;
        contents += chunk;
    }
    return in.error() == QFileDevice::NoError && contents.size() < qint64(sizeLimit);
}

Firmware& Firmware::load(QString name, unsigned int sizeLimit)
{
    QByteArray contents;
    if (!read(name, sizeLimit, contents))
        return *this;
    data = contents;
    fileName = name;
    info.fill(0);
    if (data.size() >= kInfoOffset + kInfoSize)
        std::memcpy(info.data(), data.constData() + kInfoOffset, kInfoSize);
    return *this;
}

Firmware& Firmware::loadQB3_5xx(QString name)
{
    QByteArray contents;
    // read refuses a size equal to its limit, hence the one added: 262399 bytes pass, 262400 do
    // not.
    if (!read(name, kQB3_5xxMaxSize + 1, contents))
        return *this;
    data = contents;
    fileName = name;
    return *this;
}
