#pragma once

#include <filesystem>
#include <string>

namespace tesserin {

// <data_dir>/cache/lorvex_<cleaned account name>.db; the empty name gives the "guest" file.
std::filesystem::path cache_db_path(const std::filesystem::path &data_dir, const std::string &account);

} // namespace tesserin
