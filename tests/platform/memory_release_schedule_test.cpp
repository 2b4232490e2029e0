#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory_release_schedule.h"

namespace tesserin {
namespace {

using namespace std::chrono_literals;
using Clock = MemoryReleaseSchedule::Clock;

constexpr std::chrono::milliseconds kQuiet = 1s;
constexpr std::chrono::milliseconds kLongest = 5s;

// Plays work at the given moments (ms from the start) and follows the schedule as the shell's
// timer does: armed for the quiet time on the first work, then for whatever wait_left says.
// Answers the moments at which memory was released, up to `until`.
std::vector<long> releases(const std::vector<long> &work_at, long until)
{
    MemoryReleaseSchedule schedule(kQuiet, kLongest);
    const Clock::time_point start{};
    std::vector<long> released;
    long timer = -1; // when the timer fires, or -1 when it is not running
    std::size_t next_work = 0;
    for (long now = 0; now <= until; ++now) {
        while (next_work < work_at.size() && work_at[next_work] == now) {
            if (schedule.note_work(start + std::chrono::milliseconds(now)))
                timer = now + kQuiet.count();
            ++next_work;
        }
        if (timer == now) {
            const std::chrono::milliseconds left = schedule.wait_left(start + std::chrono::milliseconds(now));
            if (left > 0ms) {
                timer = now + left.count();
            } else {
                timer = -1;
                released.push_back(now);
            }
        }
    }
    return released;
}

TEST(MemoryReleaseSchedule, ReleasesAfterAQuietSecond)
{
    EXPECT_EQ(releases({0}, 10'000), std::vector<long>({1000}));
    // A burst of work over 300 ms: one release a second after its last piece.
    EXPECT_EQ(releases({0, 100, 200, 300}, 10'000), std::vector<long>({1300}));
    // Two bursts apart: one release after each.
    EXPECT_EQ(releases({0, 50, 4000, 4200}, 10'000), std::vector<long>({1050, 5200}));
}

TEST(MemoryReleaseSchedule, WorkWithoutPauseStillReleasesEveryFiveSeconds)
{
    std::vector<long> steady;
    for (long at = 0; at < 12'000; at += 200)
        steady.push_back(at);
    // Five seconds after the first work since the last release; the work at 5,000 ms still counts
    // to the first period, so the second starts at 5,200 ms. A second after the end, the last.
    EXPECT_EQ(releases(steady, 14'000), std::vector<long>({5000, 10'200, 12'800}));
}

TEST(MemoryReleaseSchedule, NothingIsDueWithoutWork)
{
    MemoryReleaseSchedule schedule(kQuiet, kLongest);
    EXPECT_EQ(schedule.wait_left(Clock::time_point{} + 3s), 0ms);
    EXPECT_TRUE(schedule.note_work(Clock::time_point{} + 4s));
    EXPECT_FALSE(schedule.note_work(Clock::time_point{} + 4s + 10ms));
}

} // namespace
} // namespace tesserin
