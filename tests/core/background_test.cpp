#include "core/background.h"

#include <atomic>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include "support/helpers.h"

namespace tesserin {
namespace {

TEST(Background, WorkRunsOffTheLoopAndItsResultComesBackOnIt)
{
    QObject context;
    QThread *worked_on = nullptr;
    std::optional<int> result;
    QThread *answered_on = nullptr;
    run_in_background<int>(
        &context,
        [&] {
            worked_on = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            answered_on = QThread::currentThread();
            result = value;
        });
    ASSERT_TRUE(testing::wait_until([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    EXPECT_NE(worked_on, QCoreApplication::instance()->thread());
    EXPECT_EQ(answered_on, QCoreApplication::instance()->thread());
}

TEST(Background, ResultForAContextThatIsGoneIsDropped)
{
    auto context = std::make_unique<QObject>();
    std::atomic<bool> worked = false;
    bool answered = false;
    run_in_background<int>(
        context.get(),
        [&] {
            worked = true;
            return 1;
        },
        [&](int) { answered = true; });
    context.reset();
    ASSERT_TRUE(testing::wait_until([&] { return worked.load(); }));
    // Time for the result to come back, were it still wanted.
    testing::wait_until([] { return false; }, 100);
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace tesserin
