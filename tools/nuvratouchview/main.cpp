// nuvratouchview: the full-screen touch and pen test program.
#include "InfoOptions.h"
#include "NuvratouchviewDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

static const char kUsage[] = R"(Usage: nuvratouchview

The touch and pen test of the Halvane board suite: a full-screen window that
draws every touch and pen stroke of the boards of the device service and can
record them as a VCD trace. The manager's Utilities page starts it. It takes
no arguments.

  --help     show this help and exit
  --version  show the version and exit
)";

int main(int argc, char** argv)
{
    if (nuvra::answerInfoOption(argc, argv, "nuvratouchview", kUsage))
        return 0;
    QApplication::setAttribute(Qt::AA_SynthesizeTouchForUnhandledMouseEvents, false);
    QApplication::setAttribute(Qt::AA_SynthesizeMouseForUnhandledTouchEvents, false);
    // Qt's own plug-in path stays: without it there is no platform plug-in here.
    const QString plugins = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteDir().absoluteFilePath("../PlugIns");
    if (QFileInfo(plugins).isDir())
        QApplication::addLibraryPath(QDir(plugins).absolutePath());
    QApplication app(argc, argv);
    NuvratouchviewDialog dialog;
    return dialog.exec();
}
