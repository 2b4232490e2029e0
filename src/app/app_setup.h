#pragma once

#include <filesystem>
#include <string>

#include "models/expected.h"

namespace tesserin {

struct AppState;

// Names the configuration and data folders of the installed program.
inline constexpr const char *kDefaultAppIdentifier = "app.tesserin.desktop";
inline constexpr const char *kSettingsFileName = "settings.json";

struct AppDirectories {
    std::filesystem::path config_dir; // holds settings.json
    std::filesystem::path data_dir;   // holds the account caches
};

// The folders named `identifier` below the user's standard configuration and data folders
// (XDG_CONFIG_HOME and XDG_DATA_HOME on Linux). Fails with "unknown path" when the system
// names none, or when `identifier` is not a plain folder name.
Expected<AppDirectories> resolve_app_directories(const std::string &identifier = kDefaultAppIdentifier);

// The start-up steps that need no window: creates both folders (the configuration folder
// owner-only, as it holds the token), loads the settings (a file that is there but cannot be read
// is left alone, and the run writes nothing over it), takes on a rename of the account that an
// earlier run could not write into it (cache/account_home.h), opens and purges the signed-in
// account's cache (a cache that does not open is left closed, a failed purge is ignored) and
// builds the shared HTTP client. Fails with the folder error; `app` is then left untouched.
Status prepare_app_state(AppState &app, const AppDirectories &directories);
Status prepare_app_state(AppState &app, const std::string &identifier = kDefaultAppIdentifier);

} // namespace tesserin
