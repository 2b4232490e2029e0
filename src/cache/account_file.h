#pragma once

#include <filesystem>
#include <string>

#include "models/expected.h"

namespace tesserin {

// <data_dir>/cache/lorvex_<cleaned account name>.db; the empty name gives the "guest" file.
std::filesystem::path cache_db_path(const std::filesystem::path &data_dir, const std::string &account);

// Moves a damaged cache file (with its log and shared-memory files) out of the way, beside it,
// under a name that says what it is and when it was found: lorvex_<name>.damaged-<local time>.db.
// Answers the new path, or the error's text when it could not be moved.
Expected<std::filesystem::path> set_aside_damaged_file(const std::filesystem::path &path);

} // namespace tesserin
