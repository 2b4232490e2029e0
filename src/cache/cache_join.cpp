#include "cache/cache_join.h"

#include <string>
#include <string_view>

#include "cache/cache_store.h"
#include "cache/sqlite_statement.h"

namespace tesserin {

namespace {

constexpr const char *kAttach = "ATTACH DATABASE ?1 AS joining";
constexpr const char *kDetach = "DETACH DATABASE joining";
constexpr const char *kCopyMissing =
    "INSERT OR IGNORE INTO main.messages "
    "(id, channel_id, title, body, link, level, created_at, images, cover, audio) "
    "SELECT id, channel_id, title, body, link, level, created_at, images, cover, audio FROM joining.messages";

Status run_one(CacheConnection &cache, const char *sql, const std::string *parameter = nullptr)
{
    auto statement = Statement::prepare(cache.handle(), sql);
    if (!statement)
        return fail(statement.error());
    if (parameter)
        if (Status bound = statement->bind(1, std::string_view(*parameter)); !bound)
            return bound;
    return statement->run();
}

} // namespace

Status join_cache_file(CacheConnection &into, const std::filesystem::path &from)
{
    const std::string path = from.string();
    if (Status attached = run_one(into, kAttach, &path); !attached)
        return attached;
    // One statement: all of the missing messages are copied, or none.
    const Status copied = run_one(into, kCopyMissing);
    // Detached in every case, so that the file can move or go afterwards.
    const Status detached = run_one(into, kDetach);
    if (!copied)
        return copied;
    return detached;
}

} // namespace tesserin
