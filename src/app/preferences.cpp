#include "app/preferences.h"

#include <string>
#include <unordered_set>

#include "core/app_state.h"
#include "core/settings.h"
#include "models/channel_limits.h"

namespace tesserin {

namespace {

// The order arranges the listed channels, so it holds as many as a list can.
std::string channel_order_too_long_text()
{
    return "频道顺序最多包含 " + std::to_string(kMaxChannels) + " 个频道";
}

// Stores the change and answers the new preferences, or the file error; the change stays in
// memory when the file cannot be written, so the next successful save keeps it.
void save_and_answer(AppState &app, const SettingsChange &change, const Reply &reply)
{
    const Status saved = save_app_settings(app, change);
    if (!saved) {
        reply.fail(saved.error());
        return;
    }
    reply.ok(preferences_to_json(preferences_snapshot(app)));
}

} // namespace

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
    const std::string chosen = normalize_theme(theme);
    save_and_answer(
        app, [chosen](Settings &settings) { settings.theme = chosen; }, reply);
}

void set_sound_choice(AppState &app, const std::string &choice, Reply reply)
{
    const std::string chosen = normalize_sound_choice(choice);
    save_and_answer(
        app, [chosen](Settings &settings) { settings.sound_choice = chosen; }, reply);
}

void set_custom_color(AppState &app, const std::string &color, Reply reply)
{
    const std::string chosen = normalize_custom_color(color);
    save_and_answer(
        app,
        [chosen](Settings &settings) {
            settings.custom_color = chosen;
            // Choosing a colour means using it, even when it fell back to the default.
            settings.theme = kCustomTheme;
        },
        reply);
}

void set_channel_order(AppState &app, const std::vector<std::int64_t> &order, Reply reply)
{
    std::vector<std::int64_t> unique;
    std::unordered_set<std::int64_t> seen;
    for (std::int64_t id : order) {
        if (seen.insert(id).second)
            unique.push_back(id);
        // Refused whole, before anything changes: a cut list would lose the user's order silently.
        if (unique.size() > kMaxChannels) {
            reply.fail(channel_order_too_long_text());
            return;
        }
    }
    save_and_answer(
        app, [unique](Settings &settings) { settings.channel_order = unique; }, reply);
}

} // namespace tesserin
