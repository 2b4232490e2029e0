#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/reply.h"
#include "models/expected.h"
#include "models/json.h"

namespace tesserin {

struct AppState;
class CacheConnection;

// What the account centre shows about the signed-in account's cache.
struct CacheInfo {
    std::int64_t count = 0;
    std::int64_t latest_id = 0;
    std::string path;
    double size_mb = 0.0;
    std::int64_t retention_days = 0;

    bool operator==(const CacheInfo &) const = default;
};

// The retention period is stored only within these bounds; 0 keeps messages forever.
inline constexpr std::int64_t kMinRetentionDays = 0;
inline constexpr std::int64_t kMaxRetentionDays = 3650;

// The signed-in account's cache after a failed operation on it: a damaged file is set aside and
// replaced by a fresh cache. Answers whether that happened, so the caller can run its operation
// again on the fresh cache.
bool repair_damaged_cache(AppState &app);

// Never fails: a failed query gives count and latest id 0, an unreadable file size 0.
CacheInfo cache_stats(AppState &app);
Json cache_info_to_json(const CacheInfo &info);

// Deletes the messages whose created_at is older than `days` days; 0 or less deletes nothing.
Expected<std::int64_t> purge_expired_messages(CacheConnection &cache, std::int64_t days);
// Purges the open cache with the stored retention period; errors are dropped.
void apply_retention(AppState &app);

// Commands. With `brief`, `local_history` leaves out every body longer than kBriefBodyBytes and
// writes the start of its plain text and that text's length instead (core/brief_message.h).
// `local_bodies` answers the bodies the cache holds of the messages asked for, as
// `{"id","body"}` in the order asked (the others are left out); their plain texts with `plain`.
void local_history(AppState &app, std::optional<std::int64_t> channel, std::optional<std::int64_t> before,
                   std::optional<std::uint32_t> limit, Reply reply, bool brief = false);
void local_bodies(AppState &app, const std::vector<std::int64_t> &ids, bool plain, Reply reply);
void cache_info(AppState &app, Reply reply);
void set_cache_retention(AppState &app, std::int64_t days, Reply reply);
void clear_cache(AppState &app, Reply reply);

} // namespace tesserin
