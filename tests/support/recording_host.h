/*
 * Implements Host for tests: each emitted event name and payload is appended to the public events
 * list and then passed to the optional on_event callback. Tests can inspect the list afterwards or
 * react while an event arrives. payloads and count scan the list in order.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/host.h"

namespace tesserin::testing {

// A shell that keeps every page event it is given, in order.
class RecordingHost : public Host {
  public:
    void emit_event(const std::string &name, const std::string &payload_json) override
    {
        // The event is recorded before the callback runs, so a callback that reads events already
        // sees this one.
        events.emplace_back(name, payload_json);
        if (on_event)
            on_event(name, payload_json);
    }

    std::vector<std::string> payloads(const std::string &name) const
    {
        std::vector<std::string> found;
        for (const auto &[event, payload] : events) {
            if (event == name)
                found.push_back(payload);
        }
        return found;
    }

    std::size_t count(const std::string &name, const std::string &payload) const
    {
        std::size_t found = 0;
        for (const auto &[event, text] : events)
            found += event == name && text == payload;
        return found;
    }

    std::vector<std::pair<std::string, std::string>> events;
    std::function<void(const std::string &, const std::string &)> on_event;
};

} // namespace tesserin::testing
