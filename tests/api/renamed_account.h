#pragma once

// alice, signed in with a few messages in her cache, whom the service renames: the account of the
// rename tests.

#include <filesystem>
#include <string>
#include <vector>

#include <QDateTime>

#include <gtest/gtest.h>

#include "api/profile.h"
#include "api_fixture.h"
#include "cache/cache_store.h"
#include "models/message.h"

namespace tesserin::testing {

inline constexpr std::int64_t kAliceMessages = 3;

inline Message message(std::int64_t id)
{
    Message m;
    m.id = id;
    m.title = "消息 " + std::to_string(id);
    // Today's: a start purges what is older than the retention.
    m.created_at = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    return m;
}

// The entries of `folder` whose name holds `part`.
inline std::vector<std::filesystem::path> files_with(const std::filesystem::path &folder, const std::string &part)
{
    std::vector<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path());
    return found;
}

// alice, signed in with her messages in her cache, whom the service renames.
class AliceRenamed : public ApiTest {
  protected:
    void sign_in_with_messages()
    {
        store_session(kAliceToken, "alice");
        std::vector<Message> messages;
        for (std::int64_t id = 1; id <= kAliceMessages; ++id)
            messages.push_back(message(id));
        ASSERT_TRUE(upsert_messages(*app.cache, messages).ok());
    }

    // The service renames the account `run` is signed in to, with a new password each time.
    Answer rename(AppState &run, const std::string &name)
    {
        return run_command([&](Reply reply) { start_rename(run, name, std::move(reply)); });
    }

    // The same, answered whenever the event loop next runs: what the test does before then comes
    // first, as a person's clicks may while the service answers.
    void start_rename(AppState &run, const std::string &name, Reply reply)
    {
        const std::string new_password = name + "-password";
        change_password(run, password_, new_password, name, std::move(reply));
        password_ = new_password;
    }

  private:
    std::string password_ = "alice123";
};

} // namespace tesserin::testing
