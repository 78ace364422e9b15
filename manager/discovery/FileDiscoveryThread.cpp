/*
 * Runs the coordinator's file loading in a worker thread, between two log lines.
 */
#include "FileDiscoveryThread.h"

#include "server_discovery.h"

#include <QDebug>

void FileDiscoveryThread::run()
{
    qDebug() << "File  Discovery";
    coordinator_->loadFromFile();
    qDebug() << "File  Discovery End";
}
