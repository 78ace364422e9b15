/*
 * Exercises the log binding without a library and with a test library that records its calls. A
 * failed load must leave an error on stderr, make create() return false and turn later log calls
 * into harmless no-ops. With a library, the order is load, create, then log, and the handle from
 * create() goes with each text.
 */
#include "QNuvraLog.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

TEST(QNuvraLog, WithoutTheLibraryNothingHappens)
{
    QNuvraLog log;
    testing::internal::CaptureStderr();
    log.Load("/nonexistent/libnuvralog.so");
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("libnuvralog.so"), std::string::npos) << error;
    EXPECT_FALSE(log.create());
    EXPECT_EQ(log.logHandle(), 0);
    log.log(QStringLiteral("not written\n"), CLog::LOG_LEVEL_NORMAL);
    log.log(QList<QHostAddress>{QHostAddress::LocalHost}, CLog::LOG_LEVEL_NORMAL);
}

TEST(QNuvraLog, AbsentOnANormalMachine)
{
    EXPECT_STREQ(CLog::kLibraryFile, "libnuvralog.so");
    QNuvraLog log;
    testing::internal::CaptureStderr();
    log.Load();
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_FALSE(log.create());
    log.log(QStringLiteral("not written\n"), CLog::LOG_LEVEL_NORMAL);
}

TEST(QNuvraLog, WritesThroughALibraryWithSomeOfTheNames)
{
    QNuvraLog log;
    log.Load(NUVRA_FAKE_NUVRALOG);
    ASSERT_TRUE(log.create());
    EXPECT_EQ(log.logHandle(), 42);
    log.log(QString::fromUtf8("Central server \u00e9t\u00e9 \u4e2d\n"), CLog::LOG_LEVEL_NORMAL);
    log.log(QList<QHostAddress>{QHostAddress("192.168.1.20"), QHostAddress("::1")}, CLog::LOG_LEVEL_NORMAL);
    log.Load(NUVRA_FAKE_NUVRALOG);   // a second load keeps the library and binds again

    // RTLD_NOLOAD succeeds only if the library is already in the process, so the record read below
    // is the one the binding wrote to.
    void* handle = dlopen(NUVRA_FAKE_NUVRALOG, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto record = reinterpret_cast<const char* (*)()>(dlsym(handle, "fakeLogRecord"));
    ASSERT_NE(record, nullptr);
    // Text arrives as Latin-1: é is the single byte e9, and the Chinese character, which has none,
    // becomes a question mark. Each address is a text of its own.
    EXPECT_STREQ(record(), "create 0 0 0 2\n"
                           "level 42 2\n"
                           "text 42 2 [Central server \xe9t\xe9 ?\n]\n"
                           "text 42 2 [192.168.1.20]\n"
                           "text 42 2 [::1]\n");
    dlclose(handle);
}
