#include "app/preferences.h"

#include <unordered_set>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/white_space.h"

namespace tesserin {

namespace {

constexpr const char *kDefaultTheme = "red";
constexpr const char *kDefaultSoundChoice = "system";
constexpr const char *kDefaultCustomColor = "#c8102e";
constexpr const char *kCustomTheme = "custom";
constexpr std::size_t kColorLength = 7; // "#" and six hexadecimal digits

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char to_lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Stores the change and answers the new preferences, or the file error; the change stays in
// memory when the file cannot be written, so the next successful save keeps it.
void save_and_answer(AppState &app, const Reply &reply)
{
    const Status saved = save_settings(app.settings_path, app.settings);
    if (!saved) {
        reply.fail(saved.error());
        return;
    }
    reply.ok(preferences_to_json(preferences_snapshot(app)));
}

} // namespace

std::string normalize_theme(const std::string &theme)
{
    if (theme == "gold" || theme == "dark" || theme == "ocean" || theme == kCustomTheme)
        return theme;
    return kDefaultTheme;
}

std::string normalize_sound_choice(const std::string &choice)
{
    if (choice == "girl" || choice == "boy")
        return choice;
    return kDefaultSoundChoice;
}

std::string normalize_custom_color(const std::string &color)
{
    const std::string_view trimmed = trim_white_space(color);
    if (trimmed.size() != kColorLength || trimmed[0] != '#')
        return kDefaultCustomColor;
    std::string result(1, '#');
    for (char c : trimmed.substr(1)) {
        if (!is_hex_digit(c))
            return kDefaultCustomColor;
        result.push_back(to_lower_ascii(c));
    }
    return result;
}

Preferences preferences_snapshot(const AppState &app)
{
    return Preferences{
        normalize_theme(app.settings.theme),
        normalize_sound_choice(app.settings.sound_choice),
        app.settings.channel_order,
        normalize_custom_color(app.settings.custom_color),
    };
}

Json preferences_to_json(const Preferences &preferences)
{
    Json value = Json::object();
    value["theme"] = preferences.theme;
    value["sound_choice"] = preferences.sound_choice;
    value["channel_order"] = preferences.channel_order;
    value["custom_color"] = preferences.custom_color;
    return value;
}

void get_preferences(AppState &app, Reply reply)
{
    reply.ok(preferences_to_json(preferences_snapshot(app)));
}

void set_theme(AppState &app, const std::string &theme, Reply reply)
{
    app.settings.theme = normalize_theme(theme);
    save_and_answer(app, reply);
}

void set_sound_choice(AppState &app, const std::string &choice, Reply reply)
{
    app.settings.sound_choice = normalize_sound_choice(choice);
    save_and_answer(app, reply);
}

void set_custom_color(AppState &app, const std::string &color, Reply reply)
{
    app.settings.custom_color = normalize_custom_color(color);
    // Choosing a colour means using it, even when it fell back to the default.
    app.settings.theme = kCustomTheme;
    save_and_answer(app, reply);
}

void set_channel_order(AppState &app, const std::vector<std::int64_t> &order, Reply reply)
{
    std::vector<std::int64_t> unique;
    std::unordered_set<std::int64_t> seen;
    for (std::int64_t id : order) {
        if (seen.insert(id).second)
            unique.push_back(id);
    }
    app.settings.channel_order = std::move(unique);
    save_and_answer(app, reply);
}

} // namespace tesserin
