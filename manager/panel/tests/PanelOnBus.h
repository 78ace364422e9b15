// The manager's pages in the real main window against the real client library
// and service, with the boards and the hub played on the simulated bus.
#pragma once

// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

#include "BoardPlayer.h"
#include "ManagerDesktop.h"
#include "aboutwidget.h"
#include "mgrwidget.h"

namespace panelonbus {

using boardclient::BoardPlayer;
using boardclient::Rule;

inline std::string packet(const std::string& body)
{
    return std::string(1, char(body.size() + 1)) + body;
}

// A hub's listing entry of a wireless board: type 0x90, the six ID bytes,
// padding up to byte 20, then the version's minor part and the build.
inline std::string listedBoard(const std::string& id, unsigned char minor, unsigned char build)
{
    std::string body = "\x90" + id;
    body.resize(19, '\0');
    body += char(minor);
    body += char(build);
    return packet(body);
}

// Answers the next modal dialog: Yes/No for a message box, a text for an
// input dialog.
inline void answerNextDialog(std::function<void(QWidget*)> answer)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start(20);
}

inline void clickButton(QWidget* box, QMessageBox::StandardButton which)
{
    auto* message = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(message, nullptr);
    message->button(which)->click();
}

inline void enterText(QWidget* dialog, const QString& text)
{
    auto* input = qobject_cast<QInputDialog*>(dialog);
    ASSERT_NE(input, nullptr);
    if (input->inputMode() == QInputDialog::IntInput)
        input->setIntValue(text.toInt());
    else
        input->setTextValue(text);
    input->accept();
}

inline void saveShot(QWidget* window, const QString& name)
{
    const QByteArray dir = qgetenv("NUVRA_SCREENSHOTS");
    if (!dir.isEmpty())
        window->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
}

inline void select(aboutwidget* page, const QModelIndex& index)
{
    page->deviceTree->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

class PanelOnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearManagerSettings();
        // The service's list of HID boards: a Sennic controller, whose query
        // goes out as feature report 5 and whose answers come in report 2.
        QDir().mkpath(ManagerDesktop::instance().home() + QStringLiteral("/.config/Halvane"));
        QFile list(ManagerDesktop::instance().home() + QStringLiteral("/.config/Halvane/thirdpartydevices.ini"));
        if (list.open(QIODevice::WriteOnly))
            list.write("d48|f|ff00|1|0|5|0|6|40|2|40\n"
                       "28e1|b002|ff00|1|0|5|0|6|40|2|40\n"
                       "d48|c|ff00|1|0|5|0|6|40|2|40\n"
                       "d48|a|ff00|1|0|5|0|6|40|2|40\n"
                       "1234|5678|ff00|1|0|5|0|6|40|2|40\n");
        list.close();
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        player.start();
    }
    void TearDown() override
    {
        answering = false;
        for (std::thread& t : hidAnswers)
            t.join();
        hidAnswers.clear();
        player.stop();
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }
    void addBoard(int location, int port, const std::string& version, std::vector<Rule> rules = {})
    {
        rules.insert(rules.begin(), Rule{":Q1\r", {packet("2Q1" + version)}});
        player.script(location, rules);
        ASSERT_TRUE(player.send("add usb " + std::to_string(location) + " d48 2"));
        ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(port)); }));
        ASSERT_TRUE(player.waitForReader(location));
    }
    // A Sennic HID controller whose identity answer carries this version text;
    // it repeats the answer until the test ends, since the client library
    // asks while the manager enumerates.
    void addSennic(int location, int port, const std::string& version)
    {
        const std::string descriptor = "0600ff0901a10185020901150026ff007508953f810285050902953fb10285060903953f9102c0";
        ASSERT_TRUE(player.send("add hid " + std::to_string(location) + " d48 f ff00 1 " + descriptor));
        ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists("/tmp/nuvraboard/nuvraboard" + std::to_string(port) + "_hid"); }));
        usleep(150000);
        const std::string report = hidReport(packet("2" + version));
        answering = true;
        hidAnswers.emplace_back([this, location, report] {
            while (answering) {
                player.send("in " + std::to_string(location) + " 0 " + boardclient::hex(report));
                usleep(200000);
            }
        });
    }
    // A HID board of the service's list that answers the identification's queries
    // (feature report 5) and each ":Q0" with its description, in report 2.
    void addHidBoard(int location, int port, const std::string& ids, const std::string& description)
    {
        std::vector<std::pair<std::string, std::string>> answers;
        const auto answer = [&](const std::string& command, const std::string& reply) {
            answers.emplace_back("feature " + std::to_string(location) + " 05" +
                                     boardclient::hex(std::string(1, char(command.size())) + command),
                                 hidReport(packet(reply)));
        };
        answer(":Q0\r", "2" + description);
        answer(":Q1\r", "2V2.1.0");
        answer(":SN\r", std::string("i\x00\x00\x12\x34\x00\x01\x00", 8));
        answer(":XP\r", std::string("9\x02", 2));
        answer(":XT\r", std::string(":\x00", 2));
        answer(":XL\r", std::string("?\x00", 2));
        const std::string descriptor = "0600ff0901a10185020901150026ff007508953f810285050902953fb10285060903953f9102c0";
        ASSERT_TRUE(player.send("add hid " + std::to_string(location) + " " + ids + " ff00 1 " + descriptor));
        answering = true;
        hidAnswers.emplace_back([this, location, answers] {
            size_t seen = 0;
            while (answering) {
                const std::vector<std::string> lines = player.lines();
                for (; seen < lines.size(); ++seen)
                    for (const auto& a : answers)
                        if (lines[seen].compare(0, a.first.size(), a.first) == 0)
                            player.send("in " + std::to_string(location) + " 0 " + boardclient::hex(a.second));
                usleep(20000);
            }
        });
        ASSERT_TRUE(waitUntil(8000, [&] { return boardclient::exists("/tmp/nuvraboard/nuvraboard" + std::to_string(port) + "_hid"); }));
        usleep(150000);
    }
    // An input report of the HID board (report 2) carrying one board packet.
    static std::string hidReport(const std::string& boardPacket)
    {
        std::string report(64, '\0');
        report[0] = 2;
        report[1] = char(boardPacket.size());
        report.replace(2, boardPacket.size(), boardPacket);
        return report;
    }
    // A hub of version 5.10 with three voting devices and two wireless boards.
    void addHub(int location, int port)
    {
        const std::string hiReply = packet(std::string("w\x0a\x0b\x0c" "x0123", 9));
        addBoard(location, port, "V5.10",
                 {{":HI\r", {packet("2OK"), hiReply}},
                  {":GD06\r", {packet(std::string("S\x00\x03", 3))}},
                  {":GD08\r", {packet(std::string("S\x00\x02", 3))}},
                  {":GR08\r",
                   {packet("2xx"), listedBoard("\x12\x34\x56\x78\x9a\xbc", 7, 4),
                    listedBoard(std::string("\x00\x00\x00\x2a\x00\x00", 6), 0, 0), packet("2OK")}},
                  {":CS99\r", {packet("2OK")}},
                  {":RD", {packet(std::string("V\x00\x09", 3))}},
                  {":VE\r", {packet(std::string("V\x00\x00", 3))}}});
    }
    // Enumerates until the expected devices are listed (a loaded machine may
    // leave the service identifying a board for the first pass).
    void enumerate(mgrwidget& window, int count)
    {
        for (int pass = 0; pass < 4; ++pass) {
            window.onConnectHardware();
            QCoreApplication::processEvents();
            if (window.devices.size() == count && readyHubs(window))
                return;
            QTest::qWait(1000);
        }
    }
    static bool readyHubs(mgrwidget& window)
    {
        for (const _NUVRA_DEVICE_INFO& d : window.devices)
            if (d.versionNumber == 510 && window.wirelessDeviceCount(int(d.instance), 8) != 2)
                return false;
        return true;
    }
    static int rowOf(mgrwidget& window, unsigned int version)
    {
        for (int i = 0; i < window.devices.size(); ++i)
            if (window.devices.at(i).versionNumber == version)
                return i;
        return -1;
    }
    static QString cell(QAbstractItemModel* model, int row, int column, const QModelIndex& parent = {})
    {
        return model->index(row, column, parent).data().toString();
    }

    SimHarness bus;
    ServiceProcess service;
    BoardPlayer player{bus};
    std::atomic<bool> answering{false};
    std::vector<std::thread> hidAnswers;
};

} // namespace panelonbus
