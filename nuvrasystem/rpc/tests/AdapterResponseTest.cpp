/*
 * Tests how an answer finds its way back to the caller. AdapterResponse holds a receiver and two
 * slot names and calls the slot whose parameters fit, AdapterResponseMap keeps one such response
 * for each network reply, and AdapterSync forwards like a response while it holds its caller in an
 * event loop until the answer comes. No network is involved: the tests deliver the answers
 * themselves, by direct calls or from zero timers.
 */
#include "AdapterResponse.h"
#include "AdapterResponseMap.h"
#include "AdapterSync.h"
#include "Receiver.h"

#include <QTimer>

#include "TestPrinters.h"

#include <gtest/gtest.h>

using Nuvra::AdapterResponse;
using Nuvra::AdapterResponseMap;
using Nuvra::AdapterSync;

namespace {
QNetworkReply* const kReply = reinterpret_cast<QNetworkReply*>(0x1000);  // only compared, never used
}

TEST(AdapterResponse, EmptyResponseNamesNothingAndDeliversNothing)
{
    const AdapterResponse empty;
    EXPECT_EQ(empty.getReciever(), nullptr);
    EXPECT_TRUE(empty.getOnSuccess().isNull());
    EXPECT_TRUE(empty.getOnFailure().isNull());
    EXPECT_FALSE(empty.getContextData().isValid());
    // With no receiver, all five ways to deliver have to return without doing anything.
    empty.success(kReply, {});
    empty.successValue(kReply, 1);
    empty.successWithNoReply({});
    empty.successValueWithNoReply(1);
    empty.failure(kReply, {});
}

TEST(AdapterResponse, TypeNamesChooseTheOverload)
{
    Receiver receiver;
    // Only bare slot names are given. Four of the calls below share the name "done", so the
    // overload follows from the argument types alone.
    const AdapterResponse response(&receiver, "done", "failed", QVariant("context"));
    response.success(kReply, {{"a", 1}});
    response.successValue(kReply, 2);
    response.successWithNoReply({{"b", 3}});
    response.successValueWithNoReply(4);
    response.failure(kReply, {{"error", 5}});
    EXPECT_EQ(receiver.forms(), (QStringList{"map", "value", "map-only", "value-only", "failure"}));
    EXPECT_EQ(receiver.calls.at(0).reply, kReply);
    EXPECT_EQ(receiver.calls.at(1).value, QVariant(2));
    EXPECT_EQ(response.getContextData(), QVariant("context"));
    EXPECT_EQ(response.getOnSuccess(), QStringLiteral("done"));
}

TEST(AdapterResponse, DestroyedReceiverIsNeverCalled)
{
    auto* receiver = new Receiver();
    const AdapterResponse response(receiver, "done", "failed");
    // A copy has to notice the deletion as well as the original, so one of each is tried below.
    const AdapterResponse copy = response;
    delete receiver;
    EXPECT_EQ(copy.getReciever(), nullptr);
    copy.success(kReply, {});
    response.failure(kReply, {});
}

TEST(AdapterResponseMap, PushPeekPop)
{
    Receiver receiver;
    AdapterResponseMap map;
    map.push(kReply, &receiver, "first", "failed", 1);
    map.push(kReply, &receiver, "second", "failed", 2);
    // The second push under the same reply replaced the first. Peeking leaves the entry in place,
    // so the pop still finds "second", and the pop after it finds an empty response instead of
    // "first".
    EXPECT_EQ(map.peek(kReply).getContextData(), QVariant(2));
    EXPECT_EQ(map.pop(kReply).getOnSuccess(), QStringLiteral("second"));
    EXPECT_EQ(map.pop(kReply).getReciever(), nullptr);
    EXPECT_EQ(map.peek(kReply).getReciever(), nullptr);
    map.push(kReply, &receiver, "plain", "failed");
    EXPECT_FALSE(map.pop(kReply).getContextData().isValid());
}

TEST(AdapterSync, ForwardsByNameAndEndsTheWait)
{
    Receiver receiver;
    AdapterSync sync(&receiver, "done", "failed");
    // The timer can fire only once wait() runs the event loop, so the answer arrives during the
    // wait.
    QTimer::singleShot(0, &sync, [&] { sync.success(kReply, QVariant(7)); });
    sync.wait();
    ASSERT_EQ(receiver.forms(), QStringList{"value"});
    EXPECT_EQ(receiver.calls.at(0).value, QVariant(7));

    AdapterSync byMap(&receiver, "done", "failed");
    byMap.success(kReply, QVariantMap{{"a", 1}});
    byMap.wait();  // answered before the wait: returns at once
    AdapterSync failing(&receiver, "done", "failed");
    EXPECT_FALSE(failing.succeeded()) << "not answered yet";
    failing.failure(kReply, {{"error", 1}});
    failing.wait();
    // All three syncs share the receiver, so its list holds their calls in sequence.
    EXPECT_EQ(receiver.forms(), (QStringList{"value", "map", "failure"}));
    EXPECT_TRUE(sync.succeeded());
    EXPECT_TRUE(byMap.succeeded());
    EXPECT_FALSE(failing.succeeded());
}

TEST(AdapterSync, WaitEndsWithoutARealReceiver)
{
    // Nobody is there to be called, but the answer still has to end the wait.
    AdapterSync sync(nullptr, "done", "failed");
    QTimer::singleShot(0, &sync, [&] { sync.failure(kReply, {}); });
    sync.wait();
    EXPECT_FALSE(sync.succeeded()) << "the failure ended the wait";
}

TEST(AdapterSync, NestedWaitsReturnInnermostFirst)
{
    QStringList order;
    AdapterSync outer(nullptr, "done", "failed");
    // The inner wait runs inside a callback of the outer one. Its loop fires both timers, so the
    // outer sync is answered first, yet outer.wait() cannot return before this callback has
    // finished.
    QTimer::singleShot(0, &outer, [&] {
        AdapterSync inner(nullptr, "done", "failed");
        QTimer::singleShot(0, &outer, [&] { outer.success(kReply, QVariant(1)); order << "outer answered"; });
        QTimer::singleShot(0, &inner, [&] { inner.success(kReply, QVariant(2)); order << "inner answered"; });
        inner.wait();
        order << "inner returned";
    });
    outer.wait();
    order << "outer returned";
    EXPECT_EQ(order, (QStringList{"outer answered", "inner answered", "inner returned", "outer returned"}));
}
