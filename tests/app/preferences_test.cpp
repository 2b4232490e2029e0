#include <functional>

#include <gtest/gtest.h>

#include "app/preferences.h"
#include "core/app_state.h"
#include "models/channel_limits.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::run_command;
using testing::TempDir;

class PreferencesTest : public ::testing::Test {
  protected:
    PreferencesTest()
    {
        app.settings_path = dir / "settings.json";
        app.settings = default_settings(); // as after a start without a usable file
    }

    TempDir dir;
    AppState app;
};

TEST_F(PreferencesTest, DefaultRecordReadsAsDefaults)
{
    const auto answer = run_command([&](Reply reply) { get_preferences(app, reply); });
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, R"({"theme":"red","sound_choice":"system","channel_order":[],"custom_color":"#c8102e"})");
    EXPECT_FALSE(std::filesystem::exists(app.settings_path));
}

// One setting command, its argument and the preferences it answers.
struct CommandCase {
    const char *name;
    std::function<void(AppState &, Reply)> run;
    std::string expected;
};

void PrintTo(const CommandCase &c, std::ostream *os)
{
    *os << c.name;
}

class SettingCommand : public PreferencesTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SettingCommand, StoresAnswersAndSaves)
{
    const auto answer = run_command([&](Reply reply) { GetParam().run(app, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, GetParam().expected);
    // The file holds what was answered, and reading it back gives the same preferences.
    AppState reloaded;
    reloaded.settings = load_settings(app.settings_path);
    EXPECT_EQ(to_compact(preferences_to_json(preferences_snapshot(reloaded))), GetParam().expected);
}

std::string prefs(const std::string &theme, const std::string &sound, const std::string &order,
                  const std::string &color)
{
    return R"({"theme":")" + theme + R"(","sound_choice":")" + sound + R"(","channel_order":)" + order +
           R"(,"custom_color":")" + color + R"("})";
}

CommandCase theme_case(const char *name, std::string theme, const std::string &expected)
{
    return {name, [theme](AppState &app, Reply reply) { set_theme(app, theme, reply); },
            prefs(expected, "system", "[]", "#c8102e")};
}

CommandCase sound_case(const char *name, std::string choice, const std::string &expected)
{
    return {name, [choice](AppState &app, Reply reply) { set_sound_choice(app, choice, reply); },
            prefs("red", expected, "[]", "#c8102e")};
}

CommandCase color_case(const char *name, std::string color, const std::string &expected)
{
    return {name, [color](AppState &app, Reply reply) { set_custom_color(app, color, reply); },
            prefs("custom", "system", "[]", expected)};
}

CommandCase order_case(const char *name, std::vector<std::int64_t> order, const std::string &expected)
{
    return {name, [order](AppState &app, Reply reply) { set_channel_order(app, order, reply); },
            prefs("red", "system", expected, "#c8102e")};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingCommand,
    ::testing::Values(theme_case("theme_ocean", "ocean", "ocean"), theme_case("theme_gold", "gold", "gold"),
                      theme_case("theme_dark", "dark", "dark"), theme_case("theme_custom", "custom", "custom"),
                      theme_case("theme_capital", "Ocean", "red"), theme_case("theme_unknown", "blue", "red"),
                      theme_case("theme_leading_blank", " gold", "red"), theme_case("theme_empty", "", "red"),
                      sound_case("sound_girl", "girl", "girl"), sound_case("sound_boy", "boy", "boy"),
                      sound_case("sound_system", "system", "system"), sound_case("sound_none", "none", "system"),
                      sound_case("sound_capitals", "GIRL", "system"),
                      color_case("color_mixed_case_blank", " #1A2b3C", "#1a2b3c"),
                      color_case("color_ideographic_space", "\u3000#ABCDEF\u3000", "#abcdef"),
                      color_case("color_short", "#abc", "#c8102e"),
                      color_case("color_eight_digits", "#1a2b3c4d", "#c8102e"),
                      color_case("color_no_hash", "1a2b3c4", "#c8102e"),
                      color_case("color_not_hex", "#12345g", "#c8102e"), color_case("color_name", "red", "#c8102e"),
                      order_case("order_repeated", {5, 2, 5, 7, 2}, "[5,2,7]"), order_case("order_empty", {}, "[]"),
                      order_case("order_negative", {-3, 9223372036854775807, -3}, "[-3,9223372036854775807]")),
    [](const auto &info) { return std::string(info.param.name); });

// The ids 1..count, each `copies` times in a row.
std::vector<std::int64_t> channel_ids(std::int64_t count, int copies = 1)
{
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= count; ++id)
        ids.insert(ids.end(), static_cast<std::size_t>(copies), id);
    return ids;
}

struct OrderBoundCase {
    const char *name;
    std::vector<std::int64_t> order;
    std::size_t stored; // 0: refused
};

void PrintTo(const OrderBoundCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChannelOrderBound : public PreferencesTest, public ::testing::WithParamInterface<OrderBoundCase> {};

// The order arranges the channels a service lists, so it takes as many as a channel list holds
// and keeps them across a restart; the bound counts distinct ids: repeats are dropped first.
TEST_P(ChannelOrderBound, TakesAsManyIdsAsAChannelListHoldsAndRefusesMoreWithoutChangingAnything)
{
    app.settings.channel_order = {9, 8};
    const auto answer = run_command([&](Reply reply) { set_channel_order(app, GetParam().order, reply); });
    if (GetParam().stored == 0) {
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "频道顺序最多包含 5000 个频道");
        EXPECT_EQ(app.settings.channel_order, (std::vector<std::int64_t>{9, 8}));
        EXPECT_FALSE(std::filesystem::exists(app.settings_path));
        return;
    }
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto stored = channel_ids(std::int64_t(GetParam().stored));
    EXPECT_EQ(answer.json()["channel_order"].size(), GetParam().stored);

    // The next start reads the whole order back from settings.json.
    AppState restarted;
    restarted.settings = load_settings(app.settings_path);
    EXPECT_EQ(restarted.settings.channel_order, stored);
    EXPECT_EQ(run_command([&](Reply reply) { get_preferences(restarted, reply); }).json()["channel_order"],
              Json(stored));
}

static_assert(kMaxChannels >= 2'000, "a service with 2,000 channels is listed and arranged");

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelOrderBound,
    ::testing::Values(OrderBoundCase{"under_the_bound", channel_ids(kMaxChannels - 1), kMaxChannels - 1},
                      OrderBoundCase{"at_the_bound", channel_ids(kMaxChannels), kMaxChannels},
                      OrderBoundCase{"at_the_bound_repeated", channel_ids(kMaxChannels, 3), kMaxChannels},
                      OrderBoundCase{"over_the_bound", channel_ids(kMaxChannels + 1), 0},
                      OrderBoundCase{"million", channel_ids(1000000), 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PreferencesTest, CustomColorSwitchesTheThemeEvenWhenRejected)
{
    app.settings.theme = "gold";
    const auto answer = run_command([&](Reply reply) { set_custom_color(app, "not a colour", reply); });
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.json()["theme"], "custom");
    EXPECT_EQ(answer.json()["custom_color"], "#c8102e");
}

TEST_F(PreferencesTest, SaveFailureRejectsButKeepsTheChange)
{
    std::filesystem::create_directories(app.settings_path); // the file cannot be written, also as root
    const auto answer = run_command([&](Reply reply) { set_theme(app, "gold", reply); });
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Is a directory (os error 21)");
    const auto after = run_command([&](Reply reply) { get_preferences(app, reply); });
    EXPECT_EQ(after.json()["theme"], "gold");
}

TEST_F(PreferencesTest, SavingKeepsTheSession)
{
    app.settings.token = "tok";
    app.settings.username = "alice";
    ASSERT_TRUE(run_command([&](Reply reply) { set_sound_choice(app, "boy", reply); }).ok);
    const Settings saved = load_settings(app.settings_path);
    EXPECT_EQ(saved.token, "tok");
    EXPECT_EQ(saved.username, "alice");
}

} // namespace
} // namespace tesserin
