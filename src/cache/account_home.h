#pragma once

#include <functional>
#include <string>

#include "models/expected.h"

namespace tesserin {

struct AppState;

// Where an account's things are on disk: the name settings.json holds for its session (while it
// is signed in) and its cache file (with its log files), named after the account. An account is
// its service and its token (which stays with it through renames); when the service renames it,
// its things take the new name. The rename is answered while the account is still signed in (a
// sign-out or sign-in waits for it, core/account_changes.h), but what the disk could not take
// then may still be on its way when the account leaves. Each step may fail, and the program may
// end between any two. This is the one place that moves them, and every caller uses one step:
// take this account's things from where the disk has them to this name.
//
// - Where the things are is read from the disk: a record beside the caches
//   (core/renamed_session.h) names where the file is and what the account is called now, and
//   which of its names holds a file says where it went (a file that moved but could not be opened
//   has moved). What the disk could not take is held in the run (AppState::AccountHome).
// - The record is written before anything moves. When it cannot be written, nothing of an account
//   that settings.json holds moves: the run goes on under the new name, and each later save, the
//   sign-out and another sign-in try again. The file of an account that settings.json no longer
//   holds moves even then: no start looks for it by the old name.
// - Whenever the name the account's things are kept under changes on disk, the pages hear of it
//   at once (kAccountRenamedEvent, before the command's answer), so that what they keep for the
//   account moves with it, and only then.
// - Whatever is under the new name is another account's (or nobody's): it is set aside first,
//   never read or joined, and the pages set aside what they keep under that name too. A file
//   that holds rows is never deleted to make way.
// - No account's step moves or deletes another account's open file, or the file the signed-in
//   session's name holds. A sign-in settles what waits on its service before its cache opens.
// - The record goes once settings.json (if it holds the account) and the file are under the
//   account's name.

// {"server_url": the account's service, "from": the name its things were under, "to": the new one}.
// What was kept under "to" belonged to somebody else and has been set aside.
inline constexpr const char *kAccountRenamedEvent = "app:account-renamed";

// The service renamed the signed-in account (the caller checked it still is) to `new_name`. The
// run goes by the new name from here on. Answers the failure for the command: the record's, when
// it cannot be written (nothing has moved then), or the settings save's.
Status rename_account_home(AppState &app, const std::string &new_name);

// At start, once the settings are loaded and before the account's cache opens: a record of the
// session settings.json holds renames the run's account and brings its file along; a record of
// any other account is settled as a departed account's. A run that could not read settings.json
// leaves the record for a start that can.
void settle_account_home_at_start(AppState &app);

// The name under which the run's account's cache file is: where a start opens it.
std::string account_cache_name(const AppState &app);

// A sign-out or another sign-in: `change` replaces the session, or fails to. Before it, the
// account's name and file go home as far as they can; once the session has left settings.json,
// what could not follow goes as a departed account's file does. Called also when nobody is signed
// in, which settles what is left of accounts that left before.
void leave_account(AppState &app, const std::function<void()> &change);

// A sign-in of `username` with `token` on the service at `server_url`, before its cache opens:
// what waits on that service is settled first. A file that an account's move gives to `username`
// comes home (the same account, signed in again under the name its rename gave it, after it left
// before its file could follow); a file under `username` that
// a move gives to another name goes there first, so that the new session never reads it. Answers
// the name under which the account's cache file is to be opened, or why the sign-in cannot go on
// (another account's file is under the name and cannot move now).
Expected<std::string> make_way_for_sign_in(AppState &app, const std::string &server_url, const std::string &username,
                                           const std::string &token);

} // namespace tesserin
