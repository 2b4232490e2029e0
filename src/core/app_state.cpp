#include "core/app_state.h"

#include <QObject>

namespace tesserin {

AppState::AppState() : background_context(std::make_unique<QObject>()) {}
AppState::~AppState() = default;

const RenamedSession *AppState::AccountHome::unrecorded_move_of(const Settings &settings) const
{
    for (const RenamedSession &move : unrecorded)
        if (is_record_of(move, settings))
            return &move;
    return nullptr;
}

} // namespace tesserin
