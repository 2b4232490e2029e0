#pragma once

#include <filesystem>
#include <optional>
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

// The whole content of the regular file at `path`; absent when nothing at all is there. Fails
// with the reason when something is there that cannot be read: no permission (for the file or a
// folder above it), a folder or another kind of file in its place, a link that leads nowhere, a
// read error. Never waits on a pipe put in the file's place.
Expected<std::optional<std::string>> read_regular_file(const std::filesystem::path &path);

// Creates or truncates `path` (new files get `mode` before the umask) and writes all of `bytes`.
Status write_whole_file(const std::filesystem::path &path, std::string_view bytes, unsigned mode);

// How the mode given to replace_file applies to the file it writes.
enum class FileMode {
    kExactly,     // the file gets exactly that mode (a file that holds a secret)
    kBeforeUmask, // as a new file created with that mode would get it (a file the user keeps)
};

// Writes `bytes` to a new file beside `path` and renames it over `path`, so that a crash or a
// full disk never leaves a half-written file under that name. The new file reaches the disk
// before the rename and the rename before the call returns, so that a power cut leaves either the
// old or the new content, never an empty file. The new file is removed again when any step fails.
// Its name is ".<name of path>.tesserin-new-" and six letters or digits (a name no person would
// give a file), or ".tesserin-new-" and six when that would be too long a name.
Status replace_file(const std::filesystem::path &path, std::string_view bytes, unsigned mode,
                    FileMode applies = FileMode::kExactly);

// The local time as "YYYYMMDD-HHMMSS": the mark of a file set aside, so that its name tells when.
std::string local_time_stamp();

// Renames `path` to `base` + `extension` in the same folder, or, when that name is taken, to
// `base` + "-2" + `extension` and so on: a file set aside never replaces one set aside before.
// Answers the new path, or the error's text when the rename failed.
Expected<std::filesystem::path> rename_to_free_name(const std::filesystem::path &path, const std::string &base,
                                                    const std::string &extension);

// Removes the new files that replace_file leaves beside `path` when the process ends between
// creating one and renaming it; each may hold a whole copy of the content. Only names of that
// exact form for `path` are touched (a person's own copy beside it, such as a ".backup", never
// is); nothing is reported.
void remove_replace_leftovers(const std::filesystem::path &path);

} // namespace tesserin
