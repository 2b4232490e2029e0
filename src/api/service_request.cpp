#include "api/service_request.h"

#include <array>

#include "app/app_state.h"

namespace tesserin {

namespace {

constexpr int kFirstSuccessStatus = 200;
constexpr int kLastSuccessStatus = 299;

// The code points of the Unicode White_Space property.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

bool is_white_space(char32_t c)
{
    for (char32_t w : kWhiteSpace)
        if (w == c)
            return true;
    return false;
}

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes the code point that starts at `pos`; answers its length, 0 when the bytes are not UTF-8.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t &out)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || pos + length > text.size())
        return 0;
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(byte))
            return 0;
        value = (value << 6) | (byte & 0x3F);
    }
    out = value;
    return length;
}

bool is_success(int status)
{
    return status >= kFirstSuccessStatus && status <= kLastSuccessStatus;
}

} // namespace

bool attach_json_body(HttpRequest &request, const RequestBody &body, const Reply &reply)
{
    try {
        request.body = QByteArray::fromStdString(body.dump());
    } catch (const nlohmann::json::exception &) {
        reply.fail(kBuilderErrorText);
        return false;
    }
    request.content_type = "application/json";
    return true;
}

HttpRequest service_request(const QByteArray &method, const std::string &server_url, std::string_view path,
                            const std::optional<std::string> &bearer_token)
{
    HttpRequest request;
    request.method = method;
    request.url = QString::fromStdString(server_url + std::string(path));
    request.bearer_token = bearer_token;
    return request;
}

void send_service_request(AppState &app, const HttpRequest &request, ReplyBody body_kind, Reply reply,
                          std::function<void(const Json &value)> on_success, StatusText status_text)
{
    if (!app.http) {
        reply.fail(kBuilderErrorText);
        return;
    }
    auto handle = [body_kind, reply, on_success = std::move(on_success),
                   status_text = std::move(status_text)](HttpResponse response) {
        if (response.transport_error) {
            reply.fail(*response.transport_error);
            return;
        }
        if (!is_success(response.status)) {
            if (status_text) {
                if (auto own = status_text(response.status)) {
                    reply.fail(*own);
                    return;
                }
            }
            reply.fail(api_error_message(response.status, response.body));
            return;
        }
        if (body_kind == ReplyBody::Ignored) {
            on_success(Json());
            return;
        }
        if (response.body_failed) {
            reply.fail(kDecodeBodyError);
            return;
        }
        auto value = parse_strict(std::string_view(response.body.constData(), std::size_t(response.body.size())));
        if (!value) {
            reply.fail(kDecodeBodyError);
            return;
        }
        on_success(*value);
    };
    // The client outlives every exchange it carries; when it goes (at exit) the answer is dropped.
    app.http->send(request, app.http.get(), std::move(handle));
}

void send_for_record(AppState &app, const HttpRequest &request, Reply reply, RecordDecoder decode)
{
    send_service_request(app, request, ReplyBody::Json, reply, [reply, decode](const Json &value) {
        auto answer = decode(value);
        if (!answer) {
            reply.fail(kDecodeBodyError);
            return;
        }
        reply.ok(*answer);
    });
}

Expected<UserProfile> read_user_profile(const Json &value)
{
    auto profile = user_profile_from_value(value);
    if (!profile)
        return fail(kDecodeBodyError);
    return *profile;
}

std::string trim_unicode_whitespace(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const std::size_t length = decode_at(text, begin, c);
        if (length == 0 || !is_white_space(c))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        char32_t c = 0;
        const std::size_t length = decode_at(text, start, c);
        if (length != end - start || !is_white_space(c))
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

} // namespace tesserin
