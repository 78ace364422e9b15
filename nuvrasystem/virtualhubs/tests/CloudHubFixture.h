// A loopback cloud lesson service (rest_peer.py) and event bus (bus_router.js)
// with scripted learner devices (learner.js), and the cloud hub logged in to
// them through the real libnuvrasystem.
#pragma once

#include "NuvraSystem.h"
#include "QuilletTestSupport.h"
#include "VirtualQuilletHub.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QVariantMap>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace CloudTest {

extern const QString kSession;   // the session token the service hands out

QVariantMap parsed(const QByteArray& json);

// One learner device (or, with --controller, the remote controller).
class Learner {
public:
    bool start(int busPort, const QString& token, const QStringList& extra = {});
    // Joins the session under this name.
    void join(const QString& name, const QString& deviceType = QStringLiteral("tablet"));
    void publish(const QString& type, const QVariantMap& data, const QString& address = kSession);
    void answer(const QString& pollId, const QVariantMap& blob);
    void send(const QVariantMap& command);
    // The next message of that type not taken before; empty after the timeout.
    QVariantMap take(const QString& type, int timeoutMs = 15000);
    QStringList typesReceived();

    QuilletTest::Peer peer;
    QString token;

private:
    int taken_ = 0;
};

// The hub's eight classic answer signals.
struct AnswerSpies {
    explicit AnswerSpies(Nuvrasystem::Hub* hub);
    QSignalSpy choice, yesNo, trueFalse, likert, numeric, text, sort, message;
};

class CloudHubTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString base() const;
    // Replaces the service's reply to one call (a path below /nuvrafoundation).
    void reply(const QString& call, const QString& body, int status = 200);
    QStringList paths() const;
    // Logs in and opens the live session; the hub, or null.
    Nuvrasystem::VirtualQuilletHub* loginAndStart();
    // Waits until the presenter's channel has registered its addresses.
    bool channelRegistered(int registrations = 1);
    Learner* addLearner(const QString& token, const QString& name, bool join = true);

    QuilletTest::Peer service;
    QuilletTest::Peer bus;
    Nuvrasystem::NuvraSystem* system = nullptr;
    Nuvrasystem::VirtualQuilletHub* hub = nullptr;
    std::vector<std::unique_ptr<Learner>> learners;
};

} // namespace CloudTest
