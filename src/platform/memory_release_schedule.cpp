#include "platform/memory_release_schedule.h"

#include <algorithm>

namespace tesserin {

MemoryReleaseSchedule::MemoryReleaseSchedule(std::chrono::milliseconds quiet, std::chrono::milliseconds longest)
    : quiet_(quiet), longest_(longest)
{
}

bool MemoryReleaseSchedule::note_work(Clock::time_point now)
{
    last_work_ = now;
    if (pending_)
        return false;
    pending_ = true;
    first_work_ = now;
    return true;
}

std::chrono::milliseconds MemoryReleaseSchedule::wait_left(Clock::time_point now)
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    if (!pending_)
        return milliseconds(0);
    const milliseconds left = std::min(quiet_ - duration_cast<milliseconds>(now - last_work_),
                                       longest_ - duration_cast<milliseconds>(now - first_work_));
    if (left > milliseconds(0))
        return left;
    pending_ = false;
    return milliseconds(0);
}

} // namespace tesserin
