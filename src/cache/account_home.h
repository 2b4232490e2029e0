#pragma once

#include <functional>
#include <string>

#include "models/expected.h"

namespace tesserin {

struct AppState;

// Where a signed-in account's things are on disk: the name settings.json holds for its session,
// and its cache file (with its log files), named after the account. When the service renames the
// account, both take the new name; each step may fail, and the program may end between any two.
// This is the one place that moves them, and it keeps one rule at every moment: the next start
// finds the account's cache, because the file is under the name settings.json holds for the
// session, or a record beside the caches (core/renamed_session.h) names where the file is and
// what the account is called now.
//
// - The record is written before the file or settings.json takes a new name. When it cannot be
//   written, neither moves: both keep the name the disk gives the account, the run goes on under
//   the new one, and each later save (and a sign-out) tries again.
// - Where the file is is read from the disk (which of the record's names holds a file), never
//   taken from what a step reported: a file that moved but could not be opened has moved.
// - The record goes once settings.json holds the account's name and the file is under it; a record
//   whose file is under neither of its names stays. Once the account is no longer signed in, its
//   file goes to its name now or, where it cannot, is deleted (it is only a copy of the service's
//   messages), and the record goes when nothing of the file is left under the old name.
//
// Whenever the name a start would give the account changes, the pages hear of it at once
// (kAccountRenamedEvent, before the command's answer), so that what they keep for the account
// moves with it, and only then.

// {"server_url": the account's service, "from": the name its things were under, "to": the new one}.
inline constexpr const char *kAccountRenamedEvent = "app:account-renamed";

// The service renamed the signed-in account (the caller checked it still is) to `new_name`. The
// run goes by the new name from here on. Answers the failure for the command: the record's, when
// it cannot be written (nothing has moved then), or the settings save's.
Status rename_account_home(AppState &app, const std::string &new_name);

// The service renamed an account that is no longer signed in here (it signed out, or another
// sign-in took its place, while the service answered): its cache file follows the new name, or
// goes where it cannot, as at a sign-out. The signed-in account's own file is never touched.
void rename_departed_account(AppState &app, const std::string &server_url, const std::string &token,
                             const std::string &old_name, const std::string &new_name);

// At start, once the settings are loaded and before the account's cache opens: a record of the
// session settings.json holds renames the run's account and brings its file along; a record of
// any other session is settled as a departed account's. A run that could not read settings.json
// leaves the record for a start that can.
void settle_account_home_at_start(AppState &app);

// The name under which the run's account's cache file is: where a start opens it.
std::string account_cache_name(const AppState &app);

// A sign-out or another sign-in: `change` replaces the session, or fails to. Before it, the
// account's name and file go home as far as they can; once the session has left settings.json,
// what could not follow goes as a departed account's file does. Called also when nobody is signed
// in, which settles any record left of a departed account.
void leave_account(AppState &app, const std::function<void()> &change);

} // namespace tesserin
