/*
 * Serves the pages' update requests, given as JSON arguments, by calling the owned Updater and
 * turning its results back into JSON answers or error texts. A check that finds an offer stores it
 * in offers_ under the next number from next_rid_ and answers with that number.
 * download_and_install looks the number up, passes the stored offer on and relays each
 * DownloadEvent through download_event_json, while close erases the number. An install therefore
 * needs an earlier check whose number is still open.
 */
#include "update/update_operations.h"

#include <chrono>

namespace tesserin {

namespace {

// The pages pass their own limit; this one holds when they pass none.
constexpr std::chrono::milliseconds kDefaultCheckLimit{15'000};
// Upper bound on a page's timeout_ms: 300000 becomes 120000, while 5000 stays 5000.
constexpr std::chrono::milliseconds kLongestCheckLimit{120'000};
constexpr const char *kUnknownUpdate = "该更新已失效，请重新检查更新";

// nullopt when args has no "rid" key; otherwise whatever as_int64 makes of its value.
std::optional<std::int64_t> rid_of(const Json &args)
{
    const auto found = args.find("rid");
    return found == args.end() ? std::nullopt : as_int64(*found);
}

Json text_or_null(const std::string &text)
{
    // An empty date or notes text reaches the pages as null rather than as an empty string.
    return text.empty() ? Json() : Json(text);
}

} // namespace

Json download_event_json(const DownloadEvent &event)
{
    switch (event.kind) {
    case DownloadEvent::Kind::Started:
        // content_length is null when the server gave no length, so the pages can tell an unknown
        // total from zero.
        return Json{{"event", "Started"}, {"content_length", event.length ? Json(*event.length) : Json()}};
    case DownloadEvent::Kind::Progress:
        return Json{{"event", "Progress"}, {"chunk_length", event.length.value_or(0)}};
    case DownloadEvent::Kind::Finished:
        break;
    }
    return Json{{"event", "Finished"}};
}

UpdateOperations::UpdateOperations(std::unique_ptr<Updater> updater) : updater_(std::move(updater)) {}

void UpdateOperations::check(const Json &args, QObject *context, Answer answer)
{
    std::chrono::milliseconds limit = kDefaultCheckLimit;
    if (const auto found = args.find("timeout_ms"); found != args.end()) {
        const auto given = as_int64(*found);
        if (!given || *given <= 0) {
            answer(fail("timeout_ms 应为正整数"));
            return;
        }
        limit = std::min(std::chrono::milliseconds(*given), kLongestCheckLimit);
    }
    updater_->check(limit, context, [this, answer](Expected<std::optional<UpdateOffer>> found) {
        if (!found) {
            answer(fail(found.error()));
            return;
        }
        if (!*found) {
            answer(Json());
            return;
        }
        // Numbers start at 1 and only grow, so each offer found gets a fresh number, even for a
        // version already offered, and a closed number is not handed out again.
        const std::int64_t rid = next_rid_++;
        const UpdateOffer &offer = **found;
        offers_[rid] = offer;
        answer(Json{{"rid", rid},
                    {"version", offer.version},
                    {"date", text_or_null(offer.date)},
                    {"body", text_or_null(offer.body)},
                    {"current_version", offer.current_version}});
    });
}

void UpdateOperations::download_and_install(const Json &args, QObject *context, Progress progress, Answer answer)
{
    const auto rid = rid_of(args);
    // A missing or non-integer rid, a number never issued and one already closed all end in the
    // same refusal.
    const auto offer = rid ? offers_.find(*rid) : offers_.end();
    if (offer == offers_.end()) {
        answer(fail(kUnknownUpdate));
        return;
    }
    // A copy: closing the handle while this runs must not pull the offer from under it.
    updater_->download_and_install(
        offer->second, context, [progress](const DownloadEvent &event) { progress(download_event_json(event)); },
        [answer](Status status) {
            if (status)
                answer(Json());
            else
                answer(fail(status.error()));
        });
}

void UpdateOperations::close(const Json &args, Answer answer)
{
    // Closing an unknown number, or giving none, still answers null; erasing an absent key changes
    // nothing.
    if (const auto rid = rid_of(args))
        offers_.erase(*rid);
    answer(Json());
}

} // namespace tesserin
