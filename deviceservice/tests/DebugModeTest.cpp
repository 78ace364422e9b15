#include "Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(DebugMode, LevelAndMaskChangeTogether)
{
    // Writers switch between pairs whose halves always match; a reader must never see a mixed pair.
    SetDebugMode(0, 0);
    std::atomic<bool> stop{false};
    std::atomic<long> mixed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; !stop; ++i)
                SetDebugMode(w * 1000 + i % 7, w * 1000 + i % 7);
        });
    std::thread reader([&] {
        for (int i = 0; i < 200000; ++i) {
            const DebugMode m = CurrentDebugMode();
            if (m.level != m.mask)
                ++mixed;
        }
    });
    reader.join();
    stop = true;
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(mixed, 0);

    // The pair gates the log: level first, then the category bit.
    SetDebugMode(2, kLogClient);
    EXPECT_EQ(CurrentDebugMode().level, 2);
    EXPECT_EQ(CurrentDebugMode().mask, kLogClient);
    EXPECT_TRUE(logEnabled(2, kLogClient));
    EXPECT_FALSE(logEnabled(3, kLogClient));
    EXPECT_FALSE(logEnabled(2, kLogDevice));
    EXPECT_TRUE(logEnabled(2, kLogAny));
    SetDebugMode(kDefaultDebugLevel, kDefaultDebugMask);
}

} // namespace
