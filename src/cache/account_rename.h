#pragma once

#include <string>

#include "models/expected.h"

namespace tesserin {

struct AppState;

// The signed-in account was renamed on its service: its cache file, with its log files, takes
// the file name of the new name on that service, and the cache stays open there. A file that is
// already under that name is set aside, never merged or read; nothing is left under the old name
// for whoever takes it next. Without an open cache, the old name's file is moved all the same and
// opened when it can be.
//
// The cache only holds copies of the service's messages: a failure is logged and answered, and
// the cache is left open on whichever file holds the account's messages.
Status rename_account_cache(AppState &app, const std::string &old_name, const std::string &new_name);

} // namespace tesserin
