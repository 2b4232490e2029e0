#include "api/profile.h"

#include <cstdio>
#include <string_view>

#include <QRandomGenerator>

#include "api/service_request.h"
#include "cache/account_home.h"
#include "core/app_state.h"
#include "core/session.h"
#include "core/settings.h"

namespace tesserin {

namespace {

constexpr int kBoundaryRandomBytes = 24;

// RFC 7230 token characters.
bool is_token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::size_t skip_token(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && is_token_char(text[pos]))
        ++pos;
    return pos;
}

std::size_t skip_blanks(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    return pos;
}

// A quoted-string starting at `pos` (the opening quote); answers the position after it, or npos.
std::size_t skip_quoted(std::string_view text, std::size_t pos)
{
    for (++pos; pos < text.size(); ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == '"')
            return pos + 1;
        if (c == '\\') {
            if (++pos >= text.size())
                return std::string_view::npos;
            const auto escaped = static_cast<unsigned char>(text[pos]);
            if (escaped < 0x20 && escaped != '\t')
                return std::string_view::npos;
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// type "/" subtype *( OWS ";" OWS name "=" ( token / quoted-string ) ), RFC 7231. What passes
// holds no control character, so it can stand in a part header as it is.
bool is_media_type(std::string_view text)
{
    std::size_t pos = skip_token(text, 0);
    if (pos == 0 || pos >= text.size() || text[pos] != '/')
        return false;
    const std::size_t subtype = pos + 1;
    pos = skip_token(text, subtype);
    if (pos == subtype)
        return false;
    while (pos < text.size()) {
        pos = skip_blanks(text, pos);
        if (pos >= text.size() || text[pos] != ';')
            return false;
        pos = skip_blanks(text, pos + 1);
        const std::size_t name = pos;
        pos = skip_token(text, name);
        if (pos == name || pos >= text.size() || text[pos] != '=')
            return false;
        ++pos;
        if (pos < text.size() && text[pos] == '"') {
            pos = skip_quoted(text, pos);
            if (pos == std::string_view::npos)
                return false;
        } else {
            const std::size_t value = pos;
            pos = skip_token(text, value);
            if (pos == value)
                return false;
        }
    }
    return true;
}

// A file name inside a quoted header parameter: a quote, CR or LF would end the parameter or the
// header line, so they are percent-encoded as browsers encode form file names.
std::string escape_file_name(const std::string &name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray random_boundary()
{
    QByteArray random(kBoundaryRandomBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return "tesserin-" + random.toHex();
}

// A multipart/form-data body with the one part "file"; answers the body and its content type.
std::pair<QByteArray, QByteArray> avatar_form(const std::vector<std::uint8_t> &bytes, const std::string &filename,
                                              const std::string &mime)
{
    const QByteArray content(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    QByteArray boundary = random_boundary();
    while (content.contains(boundary))
        boundary = random_boundary();
    QByteArray body;
    body.reserve(content.size() + 256);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" +
            QByteArray::fromStdString(escape_file_name(filename)) + "\"\r\n";
    body += "Content-Type: " + QByteArray::fromStdString(mime) + "\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
}

// Sends a signed-in request whose reply is the account's profile, copies the profile's account
// fields into the settings and answers it, while the account that asked is still signed in.
void send_for_profile(AppState &app, const HttpRequest &request, Reply reply)
{
    const SessionIdentity asked = session_identity(app);
    send_service_request(app, request, ReplyBody::Json, reply, [&app, reply, asked](const Json &value) {
        auto profile = read_user_profile(value);
        if (!profile) {
            reply.fail(profile.error());
            return;
        }
        if (!is_current_account(app, asked)) {
            reply.fail(kAccountChanged);
            return;
        }
        if (Status saved = update_profile_fields(app, *profile); !saved) {
            reply.fail(saved.error());
            return;
        }
        reply.ok(user_profile_to_json(*profile));
    });
}

// The service renamed the account that asked (the token stays valid): its name and what the run
// keeps under it follow at once. Sign-ins and sign-outs wait for this answer, so the account that
// asked is still the one signed in; should it not be, nothing is moved on a guess.
void apply_rename(AppState &app, const Reply &reply, const SessionIdentity &asked, const std::string &new_name)
{
    if (!is_current_account(app, asked)) {
        std::fprintf(stderr, "[settings] 账号 %s 的改名答复到达时已不是登录中的账号，未移动任何内容\n",
                     asked.username.c_str());
        reply.fail(kAccountChanged);
        return;
    }
    if (Status renamed = rename_account_home(app, new_name); !renamed) {
        reply.fail(renamed.error());
        return;
    }
    reply.ok_null();
}

} // namespace

void get_me(AppState &app, Reply reply)
{
    auto session = require_session(app);
    if (!session) {
        reply.fail(session.error());
        return;
    }
    send_for_profile(app, service_request("GET", session->server_url, "/api/auth/me", session->token), reply);
}

void update_profile(AppState &app, const std::optional<std::string> &display_name, Reply reply)
{
    auto session = require_session(app);
    if (!session) {
        reply.fail(session.error());
        return;
    }
    HttpRequest request = service_request("PATCH", session->server_url, "/api/auth/me", session->token);
    RequestBody body = RequestBody::object();
    body["display_name"] = display_name ? RequestBody(*display_name) : RequestBody();
    if (!attach_json_body(request, body, reply))
        return;
    send_for_profile(app, request, reply);
}

namespace {

void send_password_change(AppState &app, const std::optional<std::string> &old_password,
                          const std::string &new_password, const std::optional<std::string> &username, Reply reply)
{
    auto session = require_session(app);
    if (!session) {
        reply.fail(session.error());
        return;
    }
    HttpRequest request = service_request("POST", session->server_url, "/api/auth/change-password", session->token);
    RequestBody body = RequestBody::object();
    body["new_password"] = new_password;
    if (old_password)
        body["old_password"] = *old_password;
    if (username)
        body["username"] = *username;
    if (!attach_json_body(request, body, reply))
        return;
    const SessionIdentity asked = session_identity(app);
    send_service_request(app, request, ReplyBody::Ignored, reply, [&app, reply, username, asked](const Json &) {
        if (username)
            apply_rename(app, reply, asked, *username);
        else
            reply.ok_null();
    });
}

} // namespace

void change_password(AppState &app, const std::optional<std::string> &old_password, const std::string &new_password,
                     const std::optional<std::string> &username, Reply reply)
{
    if (!username) {
        send_password_change(app, old_password, new_password, username, std::move(reply));
        return;
    }
    // A new login name is an account change: from the request to its answer (or its failure, at
    // the latest the request limit) a sign-out, a sign-in or another name change waits. The turn
    // ends once the answer has been handled and given to the page.
    app.account_changes.run([&app, old_password, new_password, username, reply](AccountChanges::Turn turn) {
        const Reply answered([reply, turn](bool ok, std::string text) {
            if (ok)
                reply.ok_json_text(std::move(text));
            else
                reply.fail(text);
            turn.end();
        });
        send_password_change(app, old_password, new_password, username, answered);
    });
}

void bind_phone(AppState &app, const std::string &phone, const std::string &sms_code, Reply reply)
{
    auto session = require_session(app);
    if (!session) {
        reply.fail(session.error());
        return;
    }
    HttpRequest request = service_request("POST", session->server_url, "/api/auth/bind-phone", session->token);
    RequestBody body = RequestBody::object();
    body["phone"] = phone;
    body["sms_code"] = sms_code;
    if (!attach_json_body(request, body, reply))
        return;
    send_for_profile(app, request, reply);
}

void upload_avatar(AppState &app, const std::vector<std::uint8_t> &bytes, const std::string &filename,
                   const std::string &mime, Reply reply)
{
    auto session = require_session(app);
    if (!session) {
        reply.fail(session.error());
        return;
    }
    if (!is_media_type(mime)) {
        reply.fail(kBuilderErrorText);
        return;
    }
    HttpRequest request = service_request("POST", session->server_url, "/api/avatars", session->token);
    auto [body, content_type] = avatar_form(bytes, filename, mime);
    request.body = std::move(body);
    request.content_type = std::move(content_type);
    send_for_profile(app, request, reply);
}

} // namespace tesserin
