/*
 * Declares the preferences value the pages see, its JSON form, and the commands that read it or
 * change one setting and answer with the result.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/preference_values.h"
#include "core/reply.h"
#include "models/json.h"

namespace tesserin {

struct AppState;

// Preferences is filled by preferences_snapshot with normalized theme, sound choice and colour,
// plus the stored channel order.
struct Preferences {
    std::string theme;
    std::string sound_choice;
    std::vector<std::int64_t> channel_order;
    std::string custom_color;
};

Preferences preferences_snapshot(const AppState &app);
Json preferences_to_json(const Preferences &preferences);

void get_preferences(AppState &app, Reply reply);
void set_theme(AppState &app, const std::string &theme, Reply reply);
void set_sound_choice(AppState &app, const std::string &choice, Reply reply);
void set_custom_color(AppState &app, const std::string &color, Reply reply);
void set_channel_order(AppState &app, const std::vector<std::int64_t> &order, Reply reply);

} // namespace tesserin
