#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/service_address.h" // cache_service_of: the service a cache file belongs to
#include "models/expected.h"

namespace tesserin {

// <data_dir>/cache/lorvex_<cleaned account name>.db; the empty name gives the "guest" file.
// The file of the first service an account of that name used.
std::filesystem::path cache_db_path(const std::filesystem::path &data_dir, const std::string &account);

// The file of an account of the same name on any other service:
// <data_dir>/cache/lorvex_<cleaned account name>@<16 hexadecimal digits of the service's SHA-256>.db.
// "@" never appears in a cleaned name, so no account's own file can take this name.
std::filesystem::path service_cache_path(const std::filesystem::path &data_dir, const std::string &service,
                                         const std::string &account);

// Every file of the form service_cache_path gives for `account`, in name order: also those named
// after an older spelling of a service's address, which only the service recorded inside tells.
std::vector<std::filesystem::path> service_cache_files(const std::filesystem::path &data_dir,
                                                       const std::string &account);

// Moves a damaged cache file (with its log and shared-memory files) out of the way, beside it,
// under a name that says what it is and when it was found: lorvex_<name>.damaged-<local time>.db.
// Answers the new path, or the error's text when it could not be moved.
Expected<std::filesystem::path> set_aside_damaged_file(const std::filesystem::path &path);

} // namespace tesserin
