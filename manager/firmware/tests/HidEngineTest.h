// The fixture of the HID engine tests: a core application, the fake hidapi's
// link with its harness in a private folder, and firmware files there.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <memory>

#include "HidSimHarness.h"

class HidEngineTest : public ::testing::Test {
protected:
    static void app()
    {
        static int argc = 1;
        static char name[] = "hid_engine_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication* instance = new QCoreApplication(argc, argv);
        (void)instance;
    }
    void SetUp() override
    {
        app();
        ASSERT_TRUE(dir.isValid());
        bus = std::make_unique<HidSimHarness>(dir.filePath(QStringLiteral("hid.socket")).toStdString());
        setenv("HALVANE_HIDSIM", bus->path().c_str(), 1);
    }
    // Starts the harness with the boards attached so far and opens hidapi on it.
    void connect()
    {
        bus->start();
        ASSERT_EQ(hid_init(), 0);
        ASSERT_TRUE(bus->waitConnected());
    }
    // A file of these bytes, named fw<n>.bin unless a name is given.
    QString file(const QByteArray& contents, const QString& name = QString())
    {
        const QString path = dir.filePath(name.isEmpty() ? QStringLiteral("fw%1.bin").arg(++files) : name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        return path;
    }

    QTemporaryDir dir;
    std::unique_ptr<HidSimHarness> bus;
    int files = 0;
};
