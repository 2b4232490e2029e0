#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "models/expected.h"
#include "update/executable_kind.h"

namespace tesserin {

// Installs an update package — a gzip-compressed tar of the installed tree (bin/, share/, …),
// the same tree that `cmake --install` writes — into `prefix`. Call it only with a package whose
// signature has been verified.
//
// The whole package is unpacked and written beside its targets first; only when every file
// is staged are the targets replaced, each by an atomic rename, so a running program keeps
// its old file until the new one is in place. A failure at any step removes what was staged
// and puts back what was already replaced: the installed tree is left as it was.
//
// `required_file` (a path inside the package, e.g. "bin/tesserin") must be present and be an
// executable of `program_kind`.
Status install_package(std::string_view archive, const std::filesystem::path &prefix, std::string_view required_file,
                       const ExecutableKind &program_kind);

} // namespace tesserin
