// A fresh loopback server and a fresh adapter for each test.
#pragma once

#include "Adapter.h"
#include "Receiver.h"
#include "RpcServer.h"
#include "TestPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

class RpcFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running()) << "rpc_server.py did not start";
        Nuvra::Adapter::get()->setConnectionURL(server.url());
    }

    void TearDown() override { Nuvra::Adapter::destroy(); }

    // Generous: only a broken build waits this long.
    static bool waitForCalls(const Receiver& receiver, int count = 1)
    {
        return QTest::qWaitFor([&] { return receiver.calls.size() >= count; }, 10000);
    }

    // The "parameters" of the next request that the server received.
    QJsonObject nextParameters()
    {
        return RpcServer::document(server.nextRequest()).value(QStringLiteral("parameters")).toObject();
    }

    static QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

    RpcServer server;
};
