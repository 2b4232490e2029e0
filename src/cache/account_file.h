#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/service_address.h" // cache_service_of: the service a cache file belongs to
#include "models/expected.h"

namespace tesserin {

// <data_dir>/cache/lorvex_<account part>.db: the file of the first service an account of that name
// used. The account part is the login name with every character a file system could take amiss
// made "_", "_" trimmed from both ends and cut at 48 characters; when that changed the name, "~"
// and 16 hexadecimal digits of the whole name's SHA-256 follow, so that two names never share a
// file. Nothing left of the name gives "guest" (with the digest).
std::filesystem::path cache_db_path(const std::filesystem::path &data_dir, const std::string &account);

// The file of an account of the same name on any other service:
// <data_dir>/cache/lorvex_<account part>@<16 hexadecimal digits of the service's SHA-256>.db.
// "@" never appears in an account part, so no account's own file can take this name.
std::filesystem::path service_cache_path(const std::filesystem::path &data_dir, const std::string &service,
                                         const std::string &account);

// Every file of the form service_cache_path gives for `account`, in name order: also those named
// after an older spelling of a service's address, which only the service recorded inside tells.
std::vector<std::filesystem::path> service_cache_files(const std::filesystem::path &data_dir,
                                                       const std::string &account);

// Why a cache file is moved out of the way.
enum class SetAside {
    kDamaged,   // it cannot be used
    kNameTaken, // an account is renamed to the name it is under: it is no file of that account's
};

// Moves a cache file (with its log and shared-memory files) out of the way, beside it, under a
// name that says why and when: lorvex_<name>.damaged-<local time>.db, or .set-aside- for a name
// taken. Answers the new path, or the error's text when it could not be moved.
Expected<std::filesystem::path> set_aside_file(const std::filesystem::path &path, SetAside why);
Expected<std::filesystem::path> set_aside_damaged_file(const std::filesystem::path &path);

// Moves the cache file at `from` (with its log and shared-memory files) to `to`, which must be
// free. Nothing may have the file open.
Status move_cache_file(const std::filesystem::path &from, const std::filesystem::path &to);

// What is there of the cache file at `path`: the file and its log and shared-memory files, those
// of them that exist.
std::vector<std::filesystem::path> cache_files_at(const std::filesystem::path &path);

} // namespace tesserin
