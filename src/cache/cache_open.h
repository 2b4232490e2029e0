#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "cache/cache_store.h"
#include "models/expected.h"

namespace tesserin {

// Opens (creating when needed) the cache file of the account `account` on the service at
// `server_url` and brings its table up to date. A file that is not a database, is broken or
// holds other tables under our names is set aside (logged) and a fresh one is made in its place.
//
// A file belongs to one service, recorded inside it: the account's first service keeps
// cache_db_path, an account of the same name on another service gets service_cache_path, so
// that no message, position or event of one service reaches another's cache. A file without
// the record (made before it existed) goes to the first service that opens it.
Expected<std::unique_ptr<CacheConnection>> open_cache(const std::filesystem::path &data_dir,
                                                      const std::string &server_url, const std::string &account);

// The file open_cache opens for that account on that service (read from the files there, nothing
// changed).
std::filesystem::path account_cache_file(const std::filesystem::path &data_dir, const std::string &server_url,
                                         const std::string &account);

// Opens the cache file at `path` as open_cache does, for the service at `server_url`; fails when
// the file holds another service's messages.
Expected<std::unique_ptr<CacheConnection>> open_cache_file(const std::filesystem::path &path,
                                                           const std::string &server_url);

// After a failed cache operation: whether the failure was the file's damage (SQLite's corruption
// codes, confirmed by its own check). A sound file is cleared of the suspicion.
bool confirm_damaged(CacheConnection &cache);

// Sets the damaged cache file at `path` aside (logged) and opens a fresh one in its place for the
// service at `server_url`. The connection to the damaged file must be closed first.
Expected<std::unique_ptr<CacheConnection>> replace_damaged_cache(const std::filesystem::path &path,
                                                                 const std::string &server_url);

// One more connection to a cache file that open_cache has opened (and brought up to date), for
// a write on a worker thread: each connection stays on the thread that opened it. Creates no
// file: one that has gone since is not made again here.
Expected<std::unique_ptr<CacheConnection>> open_existing_cache(const std::filesystem::path &path);

} // namespace tesserin
