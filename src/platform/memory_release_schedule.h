#pragma once

#include <chrono>

namespace tesserin {

// When to hand freed memory back after work: once the work has paused for `quiet`, or, when it
// never pauses, `longest` after its first piece since the last release. Noting work costs a
// clock reading, so it can follow every message of a burst.
class MemoryReleaseSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    MemoryReleaseSchedule(std::chrono::milliseconds quiet, std::chrono::milliseconds longest);

    // Notes work done at `now`. True when it is the first since the last release: the caller then
    // looks again `quiet` later.
    bool note_work(Clock::time_point now);

    // How much longer to wait at `now`; zero means release now, and the next work starts anew.
    std::chrono::milliseconds wait_left(Clock::time_point now);

  private:
    std::chrono::milliseconds quiet_;
    std::chrono::milliseconds longest_;
    bool pending_ = false;
    Clock::time_point first_work_;
    Clock::time_point last_work_;
};

} // namespace tesserin
