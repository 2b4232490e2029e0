#pragma once

#include <filesystem>

#include "models/expected.h"

namespace tesserin {

class CacheConnection;

// Copies every message of the cache file at `from` that `into` lacks into `into`, all or none.
// Both files are one account's copies of its service's messages; a message both hold keeps the
// copy `into` has, which the account wrote last. `from` is left as it was: it must hold this
// service's messages (opened once with open_cache_file, which brings its table up to date), and
// nothing may be writing to it.
Status join_cache_file(CacheConnection &into, const std::filesystem::path &from);

} // namespace tesserin
