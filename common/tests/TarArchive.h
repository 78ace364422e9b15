// Test streams of the optical board: a tar archive of named members as the
// board sends its files.
#pragma once

#include "TestPeers.h"

#include <QByteArray>
#include <QFile>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// A ustar archive from python's tarfile, without its end-of-archive blocks.
inline QByteArray tarArchive(const std::vector<std::pair<std::string, QByteArray>>& members)
{
    TempDir dir;
    std::string script = "import tarfile, io, sys\nbuf = io.BytesIO()\n"
                         "tf = tarfile.open(fileobj=buf, mode='w', format=tarfile.USTAR_FORMAT)\n";
    int k = 0;
    for (const auto& [name, data] : members) {
        const std::string file = dir.path() + "/m" + std::to_string(k++);
        std::ofstream(file, std::ios::binary).write(data.constData(), data.size());
        script += "ti = tarfile.TarInfo('" + name + "'); d = open('" + file + "', 'rb').read(); ti.size = len(d)\n"
                  "tf.addfile(ti, io.BytesIO(d))\n";
    }
    script += "end = tf.offset\ntf.close()\nopen(sys.argv[1], 'wb').write(buf.getvalue()[:end])\n";
    const std::string py = dir.path() + "/make.py", out = dir.path() + "/out.tar";
    std::ofstream(py) << script;
    if (std::system(("python3 " + py + " " + out).c_str()) != 0)
        return QByteArray();
    QFile f(QString::fromStdString(out));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

