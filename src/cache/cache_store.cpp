#include "cache/cache_store.h"

#include <sqlite3.h>

namespace tesserin {

CacheConnection::CacheConnection(sqlite3 *db) : db_(db) {}

CacheConnection::~CacheConnection() { sqlite3_close_v2(db_); }

} // namespace tesserin
