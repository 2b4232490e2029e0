#include "core/renamed_session.h"

#include <initializer_list>
#include <system_error>
#include <utility>

#include <QByteArray>
#include <QCryptographicHash>

#include "core/session.h"
#include "core/settings.h"
#include "models/json.h"
#include "platform/files.h"

namespace tesserin {

namespace {

namespace fs = std::filesystem;

// It tells which account a token digest belongs to; nobody else needs to read that.
constexpr unsigned kRecordFileMode = 0600;
constexpr const char *kBrokenMark = ".broken-";

std::string record_text(const RenamedSession &record)
{
    Json value = Json::object();
    value["server_url"] = record.server_url;
    value["token_sha256"] = record.token_sha256;
    value["settings_username"] = record.settings_username;
    value["cache_username"] = record.cache_username;
    value["new_username"] = record.new_username;
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Fills in each listed field from the string of that key; false when one is missing or no string.
bool read_fields(const Json &value, std::initializer_list<std::pair<const char *, std::string *>> fields)
{
    for (auto [key, field] : fields) {
        const auto item = value.find(key);
        if (item == value.end() || !item->is_string())
            return false;
        *field = item->get<std::string>();
    }
    return true;
}

std::optional<RenamedSession> record_from_text(const std::string &text)
{
    const std::optional<Json> value = parse_strict(text);
    if (!value || !value->is_object())
        return std::nullopt;
    RenamedSession record;
    if (!read_fields(*value, {{"server_url", &record.server_url},
                              {"token_sha256", &record.token_sha256},
                              {"new_username", &record.new_username}}))
        return std::nullopt;
    if (read_fields(*value,
                    {{"settings_username", &record.settings_username}, {"cache_username", &record.cache_username}}))
        return record;
    // Written while one old name stood for both. Read as both, it still leads a start right: where
    // the file had followed the new name nothing is found under the old one, and where settings.json
    // already held the new name its old one is not needed.
    std::string old_name;
    if (!read_fields(*value, {{"old_username", &old_name}}))
        return std::nullopt;
    record.settings_username = old_name;
    record.cache_username = old_name;
    return record;
}

} // namespace

std::filesystem::path renamed_session_path(const std::filesystem::path &data_dir)
{
    return data_dir / kRenamedSessionFileName;
}

std::string token_sha256(const std::string &token)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256).toHex().toStdString();
}

bool holds_session(const Settings &settings, const std::string &server_url, const std::string &token_digest)
{
    return !settings.token.empty() && same_service(server_url, settings.server_url) &&
           token_digest == token_sha256(settings.token);
}

bool is_record_of(const RenamedSession &record, const Settings &settings)
{
    return holds_session(settings, record.server_url, record.token_sha256);
}

RecordOnDisk read_renamed_session(const std::filesystem::path &data_dir)
{
    auto text = read_regular_file(renamed_session_path(data_dir));
    if (!text)
        return RecordOnDisk{RecordOnDisk::Kind::kUnreadable, {}, text.error()};
    if (!*text)
        return {};
    auto record = record_from_text(**text);
    if (!record)
        return RecordOnDisk{RecordOnDisk::Kind::kBroken, {}, {}};
    return RecordOnDisk{RecordOnDisk::Kind::kRecord, std::move(*record), {}};
}

Status write_renamed_session(const std::filesystem::path &data_dir, const RenamedSession &record)
{
    return replace_file(renamed_session_path(data_dir), record_text(record), kRecordFileMode);
}

Status remove_renamed_session(const std::filesystem::path &data_dir)
{
    std::error_code error;
    fs::remove(renamed_session_path(data_dir), error);
    if (error)
        return fail(io_error_text(error));
    return {};
}

Expected<std::filesystem::path> set_aside_broken_record(const std::filesystem::path &data_dir)
{
    const fs::path path = renamed_session_path(data_dir);
    return rename_to_free_name(path, path.filename().string() + kBrokenMark + local_time_stamp(), std::string());
}

} // namespace tesserin
