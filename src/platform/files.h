#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "models/expected.h"

namespace tesserin {

// "<system description> (os error N)".
std::string io_error_text(const std::error_code &error);
std::string io_error_text(int errno_value);

// Creates `folder` and every missing parent (mode 0777 before the umask); an existing folder is
// fine. Fails with io_error_text of the system's error for the folder that could not be made.
Status create_folder_tree(const std::filesystem::path &folder);

// Creates or truncates `path` (new files get `mode` before the umask) and writes all of `bytes`.
Status write_whole_file(const std::filesystem::path &path, std::string_view bytes, unsigned mode);

// Writes `bytes` to a new file beside `path`, gives it exactly `mode` and renames it over `path`,
// so that a crash or a full disk never leaves a half-written file under that name. The new
// file is removed again when any step fails.
Status replace_file(const std::filesystem::path &path, std::string_view bytes, unsigned mode);

} // namespace tesserin
