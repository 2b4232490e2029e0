#pragma once

#include <filesystem>

#include "context/config.h"
#include "update/updater.h"

namespace tesserin {

// The updater's options from the build's configuration and the running program's path. When
// the build allows it, TESSERIN_UPDATE_MANIFEST_URL, TESSERIN_UPDATE_PUBLIC_KEY and
// TESSERIN_UPDATE_CA_FILE in the environment replace the manifest address, the public key and
// the trusted roots (tests point a built program at their own server and key this way).
UpdaterOptions updater_options(const ContextConfig &config, const std::filesystem::path &program_path);

} // namespace tesserin
