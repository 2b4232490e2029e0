#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <QObject>

#include "models/expected.h"
#include "models/json.h"
#include "update/updater.h"

namespace tesserin {

// The pages' updater facility: a check hands out a numbered handle for the offer it found,
// installing goes by that number, and closing forgets it. Answers are JSON values (null when
// there is nothing to say) or error texts.
class UpdateOperations {
  public:
    using Answer = std::function<void(Expected<Json>)>;
    using Progress = std::function<void(const Json &payload)>;

    explicit UpdateOperations(std::unique_ptr<Updater> updater);

    // `{"timeout_ms"}` → null, or `{"rid","version","date","body","current_version"}`.
    void check(const Json &args, QObject *context, Answer answer);
    // `{"rid"}` → null once installed; `progress` receives `{"event":"Started","content_length"}`,
    // `{"event":"Progress","chunk_length"}` and `{"event":"Finished"}`.
    void download_and_install(const Json &args, QObject *context, Progress progress, Answer answer);
    // `{"rid"}` → null. An installation already running goes on to its end.
    void close(const Json &args, Answer answer);

    const Updater &updater() const { return *updater_; }

  private:
    std::unique_ptr<Updater> updater_;
    std::map<std::int64_t, UpdateOffer> offers_;
    std::int64_t next_rid_ = 1;
};

// The JSON form of one progress event, as the pages receive it.
Json download_event_json(const DownloadEvent &event);

} // namespace tesserin
