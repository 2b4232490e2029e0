#include "api/account_switch.h"

#include "cache/account_home.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"

namespace tesserin {

namespace {

constexpr const char *kMissingToken = "登录响应缺少令牌";

} // namespace

Expected<SessionView> apply_session(AppState &app, const TokenPayload &payload, const SessionIdentity &asked)
{
    if (payload.access_token.empty())
        return fail(kMissingToken);
    if (!no_session_change_since(app, asked))
        return fail(kSignInOvertaken);

    // The old account's feed must not write into the new account's cache.
    app.stream_task.reset();

    // The account fields go onto the record as it is now, so nothing else that changed in it is
    // lost, and the new cache only replaces the old one once the file names the new account:
    // otherwise a failed write would leave the new account's cache open under the old session.
    // The address goes with them: a record read afresh from the file may name another service.
    const SettingsChange signed_in = [&, server_url = app.settings.server_url](Settings &settings) {
        settings.server_url = server_url;
        settings.token = payload.access_token;
        settings.username = payload.username;
        settings.display_name = payload.display_name;
        settings.avatar_url = payload.avatar_url;
        settings.role = payload.role;
    };
    Status switched;
    // The account signed in so far leaves: what it still has under another name settles first,
    // so that the new account's cache never opens where the old one's file is on its way.
    leave_account(app, [&] {
        // The address in the record is the service this account signed in on (login puts it
        // there before the switch), and a cache file holds one service's messages.
        // What waits on this service settles first: no other account's file is opened as this
        // one's, and this account's file, wherever it waits, is the one opened.
        auto open_as = make_way_for_sign_in(app, app.settings.server_url, payload.username, payload.access_token);
        if (!open_as) {
            switched = fail(open_as.error());
            return;
        }
        auto opened = open_cache(app.data_dir, app.settings.server_url, *open_as);
        if (!opened) {
            switched = fail(opened.error());
            return;
        }
        switched = save_app_settings(app, signed_in, UnsavedChange::kDropped);
        if (switched)
            app.cache = std::move(opened.value());
        // else the new connection closes here; the old one stays in place
    });
    if (!switched)
        return fail(switched.error());

    note_session_change(app);
    return session_view(app.settings);
}

} // namespace tesserin
