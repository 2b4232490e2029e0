#pragma once

#include <filesystem>
#include <string>

#include <QPointer>

#include <gtest/gtest.h>

#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/session.h"
#include "stream/stream_task.h"
#include "support/helpers.h"

namespace tesserin::testing {

// An AppState with its settings file and data folder in a temporary folder, signed out, with
// preferences that a session change must keep.
class Session : public ::testing::Test {
  protected:
    Session()
    {
        std::filesystem::create_directories(dir / "config");
        app.settings_path = dir / "config" / "settings.json";
        app.data_dir = dir / "data";
        app.settings = default_settings();
        app.settings.server_url = "https://old.example";
        app.settings.theme = "gold";
        app.settings.sound_choice = "boy";
        app.settings.channel_order = {4, 2};
    }

    void sign_in_as(const std::string &account)
    {
        app.settings.token = "tok-" + account;
        app.settings.username = account;
        app.settings.display_name = "名字";
        app.settings.avatar_url = "/avatars/1.png";
        app.settings.role = "user";
        auto cache = open_cache(app.data_dir, app.settings.server_url, account);
        ASSERT_TRUE(cache.ok()) << cache.error();
        app.cache = std::move(cache.value());
    }

    // A running feed; the pointer empties when the feed is deleted (aborted).
    QPointer<StreamTask> start_feed()
    {
        app.stream_task = std::make_unique<StreamTask>();
        return QPointer<StreamTask>(app.stream_task.get());
    }

    // Writing settings.json fails for real (also as root): a folder stands where the file goes.
    void make_settings_unwritable()
    {
        std::filesystem::remove(app.settings_path);
        std::filesystem::create_directories(app.settings_path);
    }

    TempDir dir;
    AppState app;
};

inline TokenPayload payload_for(const std::string &account)
{
    TokenPayload payload;
    payload.access_token = "new-token";
    payload.username = account;
    payload.display_name = std::nullopt;
    payload.avatar_url = "/avatars/b.png";
    payload.role = "publisher";
    return payload;
}

} // namespace tesserin::testing
