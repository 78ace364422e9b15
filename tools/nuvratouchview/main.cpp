// nuvratouchview: the full-screen touch and pen test program.
#include "NuvratouchviewDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

int main(int argc, char** argv)
{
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
