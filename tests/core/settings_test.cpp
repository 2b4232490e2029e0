#include <fstream>
#include <iterator>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "platform/files.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::read_file;
using testing::TempDir;

void write_file(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

mode_t mode_of(const std::filesystem::path &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

Settings full_settings()
{
    Settings settings;
    settings.server_url = "https://feed.example.org";
    settings.token = "tok-1";
    settings.username = "alice";
    settings.display_name = "爱丽丝";
    settings.avatar_url = "/avatars/a.png";
    settings.role = "publisher";
    settings.cache_retention_days = 7;
    settings.theme = "ocean";
    settings.sound_choice = "girl";
    settings.channel_order = {3, 1};
    settings.custom_color = "#1a2b3c";
    return settings;
}

// ---- the written form, byte for byte

struct TextCase {
    const char *name;
    Settings settings;
    std::string text;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

Settings with_escapes()
{
    Settings settings;
    settings.server_url = "a\"b\\c";
    settings.token = std::string("\b\t\n\f\r") + '\x01' + '\x1f' + '\x7f' + "/";
    settings.cache_retention_days = -3;
    settings.theme = "";
    settings.sound_choice = "";
    return settings;
}

class SettingsText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SettingsText, IsTheExactPrettyForm)
{
    EXPECT_EQ(settings_to_text(GetParam().settings), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsText,
                         ::testing::Values(TextCase{"full", full_settings(),
                                                    "{\n"
                                                    "  \"server_url\": \"https://feed.example.org\",\n"
                                                    "  \"token\": \"tok-1\",\n"
                                                    "  \"username\": \"alice\",\n"
                                                    "  \"display_name\": \"爱丽丝\",\n"
                                                    "  \"avatar_url\": \"/avatars/a.png\",\n"
                                                    "  \"role\": \"publisher\",\n"
                                                    "  \"cache_retention_days\": 7,\n"
                                                    "  \"theme\": \"ocean\",\n"
                                                    "  \"sound_choice\": \"girl\",\n"
                                                    "  \"channel_order\": [\n"
                                                    "    3,\n"
                                                    "    1\n"
                                                    "  ],\n"
                                                    "  \"custom_color\": \"#1a2b3c\"\n"
                                                    "}"},
                                           TextCase{"escapes_and_empty_list", with_escapes(),
                                                    "{\n"
                                                    "  \"server_url\": \"a\\\"b\\\\c\",\n"
                                                    "  \"token\": \"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\",\n"
                                                    "  \"username\": \"\",\n"
                                                    "  \"display_name\": null,\n"
                                                    "  \"avatar_url\": null,\n"
                                                    "  \"role\": \"\",\n"
                                                    "  \"cache_retention_days\": -3,\n"
                                                    "  \"theme\": \"\",\n"
                                                    "  \"sound_choice\": \"\",\n"
                                                    "  \"channel_order\": [],\n"
                                                    "  \"custom_color\": \"#c8102e\"\n"
                                                    "}"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SaveSettings, RoundTripsAndWritesOwnerOnly)
{
    TempDir dir;
    const auto folder = dir / "config";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    const auto path = folder / "settings.json";

    const Settings settings = full_settings();
    ASSERT_TRUE(save_settings(path, settings).ok());
    EXPECT_EQ(read_file(path), settings_to_text(settings));
    EXPECT_EQ(load_settings(path), settings);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);

    // A second save replaces the whole file and leaves no temporary file beside it.
    Settings changed = settings;
    changed.channel_order.clear();
    ASSERT_TRUE(save_settings(path, changed).ok());
    EXPECT_EQ(read_file(path), settings_to_text(changed));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(SaveSettings, DefaultRecordSavesEmptyThemeAndSound)
{
    TempDir dir;
    ASSERT_TRUE(save_settings(dir / "settings.json", default_settings()).ok());
    const std::string text = read_file(dir / "settings.json");
    EXPECT_NE(text.find("\"theme\": \"\","), std::string::npos);
    EXPECT_NE(text.find("\"sound_choice\": \"\","), std::string::npos);
    EXPECT_EQ(text.back(), '}');
}

TEST(SaveSettings, FailureGivesTheSystemErrorAndLeavesNothingBehind)
{
    TempDir dir;
    // A folder where the file should be: the rename over it fails.
    std::filesystem::create_directories(dir / "settings.json");
    const Status into_folder = save_settings(dir / "settings.json", full_settings());
    ASSERT_FALSE(into_folder.ok());
    EXPECT_EQ(into_folder.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    // A regular file where the folder should be.
    write_file(dir / "plain", "x");
    const Status under_file = save_settings(dir / "plain" / "settings.json", full_settings());
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
}

TEST(IoErrorText, IsDescriptionAndNumber)
{
    EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(io_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

// ---- files that were read but cannot be used give the default record and are kept aside

struct UnusableCase {
    const char *name;
    std::string text;
};

void PrintTo(const UnusableCase &c, std::ostream *os)
{
    *os << c.name;
}

// The files beside settings.json that keep a broken one.
std::vector<std::filesystem::path> broken_copies(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("settings.json.broken-"))
            found.push_back(entry.path());
    }
    return found;
}

class UnusableSettings : public ::testing::TestWithParam<UnusableCase> {};

// The next save would overwrite what the file held (a token, an address); a copy keeps it.
TEST_P(UnusableSettings, GiveTheDefaultRecordAndAreKeptAside)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, GetParam().text);
    ::testing::internal::CaptureStderr();
    const Settings loaded = load_settings(path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, default_settings());
    EXPECT_EQ(loaded.theme, "");
    EXPECT_EQ(loaded.sound_choice, "");
    EXPECT_EQ(loaded.server_url, kDefaultServerUrl);

    EXPECT_FALSE(std::filesystem::exists(path));
    const auto copies = broken_copies(dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), GetParam().text);
    EXPECT_EQ(log, "[settings] 设置文件无法解析，已移至 " + copies[0].string() + "，使用默认设置\n");

    // A save afterwards leaves the copy alone, and a second broken file gets its own copy.
    ASSERT_TRUE(save_settings(path, loaded).ok());
    write_file(path, GetParam().text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_settings(path), default_settings());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(broken_copies(dir.path()).size(), 2u);
    EXPECT_EQ(read_file(copies[0]), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableSettings,
                         ::testing::Values(UnusableCase{"empty", ""}, UnusableCase{"whitespace_only", " \n\t\r "},
                                           UnusableCase{"null", "null"}, UnusableCase{"bare_string", "\"https://x\""},
                                           UnusableCase{"number", "42"}, UnusableCase{"boolean", "true"},
                                           UnusableCase{"byte_order_mark", "\xEF\xBB\xBF{\"token\":\"a\"}"},
                                           UnusableCase{"not_utf8", "{\"token\":\"\xff\xfe\"}"},
                                           UnusableCase{"trailing_text", R"({"token":"a"} x)"},
                                           UnusableCase{"two_values", R"({} {})"},
                                           UnusableCase{"truncated", R"({"token":"a")"},
                                           UnusableCase{"too_deep", std::string(200, '[') + std::string(200, ']')}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- files that are there but cannot be read are left where they are

namespace fs = std::filesystem;

struct UnreadableCase {
    const char *name;
    void (*block)(const fs::path &settings); // keeps the file from being read, not its content
    void (*unblock)(const fs::path &settings);
    std::string reason;
};

void PrintTo(const UnreadableCase &c, std::ostream *os)
{
    *os << c.name;
}

fs::path put_away(const fs::path &settings)
{
    return settings.parent_path().parent_path() / "away.json";
}

class UnreadableSettings : public ::testing::TestWithParam<UnreadableCase> {};

// A run that cannot read the file must not replace it: it may hold the session and every
// setting, which the next start has again once the cause is gone.
TEST_P(UnreadableSettings, GiveTheDefaultRecordLeaveTheFileAndComeBackOnceReadable)
{
    TempDir dir;
    const auto path = dir / "config" / "settings.json";
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(save_settings(path, full_settings()).ok());
    const std::string stored = read_file(path);
    GetParam().block(path);

    ::testing::internal::CaptureStderr();
    LoadedSettings loaded;
    {
        testing::PermissionsEnforced enforced;
        loaded = read_settings_file(path);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.settings, default_settings());
    ASSERT_TRUE(loaded.unreadable.has_value());
    EXPECT_EQ(*loaded.unreadable, path.string() + "：" + GetParam().reason);
    EXPECT_EQ(log, "[settings] 设置文件无法读取（" + *loaded.unreadable + "），本次运行使用默认设置且不写入该文件\n");

    GetParam().unblock(path);
    EXPECT_EQ(read_file(path), stored);
    EXPECT_TRUE(broken_copies(path.parent_path()).empty());
    const LoadedSettings next_start = read_settings_file(path);
    EXPECT_EQ(next_start.settings, full_settings());
    EXPECT_FALSE(next_start.unreadable.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableSettings,
    ::testing::Values(
        UnreadableCase{"no_read_permission", [](const fs::path &p) { fs::permissions(p, fs::perms::none); },
                       [](const fs::path &p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); },
                       "Permission denied (os error 13)"},
        UnreadableCase{"folder_closed", [](const fs::path &p) { fs::permissions(p.parent_path(), fs::perms::none); },
                       [](const fs::path &p) { fs::permissions(p.parent_path(), fs::perms::owner_all); },
                       "Permission denied (os error 13)"},
        UnreadableCase{"folder_in_its_place",
                       [](const fs::path &p) {
                           fs::rename(p, put_away(p));
                           fs::create_directory(p);
                       },
                       [](const fs::path &p) {
                           fs::remove(p);
                           fs::rename(put_away(p), p);
                       },
                       "Is a directory (os error 21)"},
        // A link into a folder that is not there now, such as a drive not mounted yet.
        UnreadableCase{"link_to_nowhere",
                       [](const fs::path &p) {
                           fs::rename(p, put_away(p));
                           fs::create_symlink(put_away(p), p);
                           fs::rename(put_away(p), put_away(p).string() + ".unmounted");
                       },
                       [](const fs::path &p) { fs::rename(put_away(p).string() + ".unmounted", put_away(p)); },
                       "No such file or directory (os error 2)"},
        UnreadableCase{"pipe_in_its_place",
                       [](const fs::path &p) {
                           fs::rename(p, put_away(p));
                           ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
                       },
                       [](const fs::path &p) {
                           fs::remove(p);
                           fs::rename(put_away(p), p);
                       },
                       "不是普通文件"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- a readable file keeps every field of the right kind

struct WrongFieldCase {
    const char *name;
    std::string text;
    void (*expected)(Settings &); // applied to the missing-key record
    std::string log;              // the keys named in the one log line; empty: no line
};

void PrintTo(const WrongFieldCase &c, std::ostream *os)
{
    *os << c.name;
}

class WrongFieldSettings : public ::testing::TestWithParam<WrongFieldCase> {};

// One bad value no longer signs the user out: the token and the address stay, the bad field
// takes its missing-key value, and nothing is set aside or written.
TEST_P(WrongFieldSettings, KeepTheOtherFieldsAndDefaultOnlyTheWrongOne)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, GetParam().text);
    Settings expected;
    expected.server_url = "https://feed.example.org";
    expected.token = "tok";
    GetParam().expected(expected);

    ::testing::internal::CaptureStderr();
    const Settings loaded = load_settings(path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(read_file(path), GetParam().text);
    EXPECT_TRUE(broken_copies(dir.path()).empty());
    EXPECT_EQ(log, GetParam().log.empty() ? std::string()
                                          : "[settings] 设置项类型不符，已用默认值：" + GetParam().log + "\n");
}

#define ADDRESS_AND_TOKEN R"("server_url":"https://feed.example.org","token":"tok")"

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongFieldSettings,
    ::testing::Values(
        WrongFieldCase{"theme_null", "{" ADDRESS_AND_TOKEN R"(,"theme":null,"sound_choice":"boy"})",
                       [](Settings &s) { s.sound_choice = "boy"; }, "theme"},
        WrongFieldCase{"repeated_token_takes_the_last",
                       R"({"token":"old","server_url":"https://feed.example.org",)"
                       R"("username":"u","token":"tok"})",
                       [](Settings &s) { s.username = "u"; }, ""},
        WrongFieldCase{"retention_fraction", "{" ADDRESS_AND_TOKEN R"(,"cache_retention_days":7.5})", [](Settings &) {},
                       "cache_retention_days"},
        WrongFieldCase{"retention_whole_fraction", "{" ADDRESS_AND_TOKEN R"(,"cache_retention_days":7.0})",
                       [](Settings &) {}, "cache_retention_days"},
        WrongFieldCase{"retention_exponent", "{" ADDRESS_AND_TOKEN R"(,"cache_retention_days":7e0})", [](Settings &) {},
                       "cache_retention_days"},
        WrongFieldCase{"retention_string", "{" ADDRESS_AND_TOKEN R"(,"cache_retention_days":"7"})", [](Settings &) {},
                       "cache_retention_days"},
        WrongFieldCase{"retention_out_of_range",
                       "{" ADDRESS_AND_TOKEN R"(,"cache_retention_days":9223372036854775808})", [](Settings &) {},
                       "cache_retention_days"},
        WrongFieldCase{"text_null_and_number", "{" ADDRESS_AND_TOKEN R"(,"username":null,"role":5,"theme":"dark"})",
                       [](Settings &s) { s.theme = "dark"; }, "username, role"},
        WrongFieldCase{"optional_number", "{" ADDRESS_AND_TOKEN R"(,"display_name":5,"avatar_url":"/a.png"})",
                       [](Settings &s) { s.avatar_url = "/a.png"; }, "display_name"},
        WrongFieldCase{"order_string_item", "{" ADDRESS_AND_TOKEN R"(,"channel_order":["1"]})", [](Settings &) {},
                       "channel_order"},
        WrongFieldCase{"order_fraction_item", "{" ADDRESS_AND_TOKEN R"(,"channel_order":[1.5]})", [](Settings &) {},
                       "channel_order"},
        WrongFieldCase{"order_not_list", "{" ADDRESS_AND_TOKEN R"(,"channel_order":1})", [](Settings &) {},
                       "channel_order"},
        WrongFieldCase{"array_twelve",
                       R"(["https://feed.example.org","tok","u",null,null,"r",30,"dark","system",[],)"
                       R"("#c8102e","x"])",
                       [](Settings &s) {
                           s.username = "u";
                           s.role = "r";
                           s.theme = "dark";
                       },
                       ""},
        WrongFieldCase{"array_wrong_kind", R"(["https://feed.example.org","tok",1])", [](Settings &) {}, "username"}),
    [](const auto &info) { return std::string(info.param.name); });

#undef ADDRESS_AND_TOKEN

TEST(LoadSettings, MissingFileGivesTheDefaultRecord)
{
    TempDir dir;
    EXPECT_EQ(load_settings(dir / "settings.json"), default_settings());
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

// ---- accepted files and what loading normalises

struct LoadCase {
    const char *name;
    std::string text;
    Settings expected;
};

void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.name;
}

Settings defaults_with(void (*change)(Settings &))
{
    Settings settings;
    settings.server_url = kDefaultServerUrl;
    change(settings);
    return settings;
}

class ReadableSettings : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ReadableSettings, AreReadAndNormalised)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, GetParam().text);
    EXPECT_EQ(load_settings(path), GetParam().expected);
    EXPECT_EQ(read_file(path), GetParam().text); // nothing is written back
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadableSettings,
    ::testing::Values(
        LoadCase{"empty_object", "{}", defaults_with([](Settings &) {})},
        LoadCase{"trailing_whitespace", "{} \r\n\t", defaults_with([](Settings &) {})},
        LoadCase{"array_two_strings", R"(["https://a.example","tok"])", defaults_with([](Settings &s) {
                     s.server_url = "https://a.example";
                     s.token = "tok";
                 })},
        LoadCase{"blank_address", R"({"server_url":"   "})", defaults_with([](Settings &) {})},
        LoadCase{"ideographic_blank_address", "{\"server_url\":\"\u3000\"}", defaults_with([](Settings &) {})},
        LoadCase{"address_kept_as_stored", R"({"server_url":" http://x/"})",
                 defaults_with([](Settings &s) { s.server_url = " http://x/"; })},
        LoadCase{"unknown_theme", R"({"theme":"purple","sound_choice":"Boy"})", defaults_with([](Settings &s) {
                     s.theme = "red";
                     s.sound_choice = "system";
                 })},
        LoadCase{"empty_theme", R"({"theme":"","sound_choice":""})", defaults_with([](Settings &s) {
                     s.theme = "red";
                     s.sound_choice = "system";
                 })},
        LoadCase{"known_values", R"({"theme":"dark","sound_choice":"boy","custom_color":" #ABCDEF "})",
                 defaults_with([](Settings &s) {
                     s.theme = "dark";
                     s.sound_choice = "boy";
                     s.custom_color = "#abcdef";
                 })},
        LoadCase{"bad_color", R"({"custom_color":"#abc"})", defaults_with([](Settings &) {})},
        LoadCase{"unknown_nested_key", R"({"token":"t","extra":{"a":[1,{"b":null}]},"Token":"x"})",
                 defaults_with([](Settings &s) { s.token = "t"; })},
        LoadCase{"unknown_key_repeated", R"({"extra":1,"token":"t","extra":{"a":1,"a":2}})",
                 defaults_with([](Settings &s) { s.token = "t"; })},
        LoadCase{"null_optionals_and_kept_values",
                 R"({"display_name":null,"avatar_url":"/a.png","cache_retention_days":-5,"channel_order":[2,2,-1]})",
                 defaults_with([](Settings &s) {
                     s.avatar_url = "/a.png";
                     s.cache_retention_days = -5;
                     s.channel_order = {2, 2, -1};
                 })},
        LoadCase{"largest_retention", R"({"cache_retention_days":9223372036854775807})",
                 defaults_with([](Settings &s) { s.cache_retention_days = 9223372036854775807; })}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tesserin
