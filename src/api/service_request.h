#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>

#include <nlohmann/json.hpp>

#include "api/http_client.h"
#include "core/reply.h"
#include "models/account.h"
#include "models/expected.h"
#include "models/json.h"

namespace tesserin {

struct AppState;

inline constexpr const char *kBuilderErrorText = "builder error";

// A request body object. std::map keeps the keys in ascending byte order, which is the order
// the service receives them in.
using RequestBody = nlohmann::json;

// Attaches `body` as compact JSON with content-type application/json. A body that cannot be
// written (a text that is not UTF-8) rejects `reply` with the builder error and answers false.
bool attach_json_body(HttpRequest &request, const RequestBody &body, const Reply &reply);

// A request to the service below `server_url` (whose trailing slashes are dropped, so that
// `path` follows exactly one), with the bearer token when one is given.
HttpRequest service_request(const QByteArray &method, const std::string &server_url, std::string_view path,
                            const std::optional<std::string> &bearer_token = std::nullopt);

// How a command reads a 2xx reply.
enum class ReplyBody {
    Ignored, // the body is never looked at
    Json,    // the whole body, parsed strictly as one JSON value
};

// Gives a command's own text for a non-2xx status; nullopt leaves it to api_error_message.
using StatusText = std::function<std::optional<std::string>(int status)>;

// A 2xx body read as the reply rule reads it: one JSON value and nothing but white space after it,
// with bytes that are not UTF-8 read as U+FFFD (as the live stream reads its events), so that a
// bad byte inside one message costs that message a character, not the reply its other messages.
std::optional<Json> parse_reply_json(std::string_view body);

// Sends `request` on the shared client and applies the reply rule: a transport failure, a
// status outside 200–299 and (with ReplyBody::Json) an unreadable or non-JSON body reject
// `reply` with their texts; otherwise `on_success` gets the parsed value (null when ignored).
// A large body is parsed on a worker thread (and its value freed there afterwards), so that
// `on_success` is called on the event loop with the value ready.
void send_service_request(AppState &app, const HttpRequest &request, ReplyBody body_kind, Reply reply,
                          std::function<void(const Json &value)> on_success, StatusText status_text = nullptr);

// The same reply rule for a command that decodes the 2xx body itself (off the event loop):
// `on_body` gets the body as it came, unparsed.
void send_for_body(AppState &app, const HttpRequest &request, Reply reply,
                   std::function<void(QByteArray body)> on_body);

// Sends `request` (with a JSON reply) and answers the page form that `decode` makes of the
// reply's value; a value that `decode` refuses rejects with the decode error text.
using RecordDecoder = std::optional<Json> (*)(const Json &value);
void send_for_record(AppState &app, const HttpRequest &request, Reply reply, RecordDecoder decode);

// Reads a `UserProfile` from a 2xx reply's parsed body, or the decode error text.
Expected<UserProfile> read_user_profile(const Json &value);

} // namespace tesserin
