#include "cache/cache_rows.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "cache/sqlite_statement.h"
#include "core/utf8.h"
#include "models/json.h"

namespace tesserin {

namespace {

// The columns of a messages row, found by name so that the table's column order does not matter.
enum Column { kId, kChannelId, kTitle, kBody, kLink, kLevel, kCreatedAt, kImages, kCover, kAudio, kColumnCount };

constexpr std::array<std::string_view, kColumnCount> kColumnNames = {"id",    "channel_id", "title",  "body",  "link",
                                                                     "level", "created_at", "images", "cover", "audio"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view storage_class_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "INTEGER";
    case SQLITE_FLOAT:
        return "REAL";
    case SQLITE_TEXT:
        return "TEXT";
    case SQLITE_BLOB:
        return "BLOB";
    default:
        return "NULL";
    }
}

// Reads the columns of one row by name. The first missing column, unexpected storage class or
// text that is not UTF-8 is remembered as the row's error; later reads then give empty values
// and the row must not be used.
class RowReader {
  public:
    explicit RowReader(const Statement &row) : row_(row)
    {
        indexes_.fill(-1);
        for (int column = 0; column < row.column_count(); ++column) {
            for (std::size_t field = 0; field < kColumnCount; ++field) {
                if (indexes_[field] < 0 && equal_ignoring_ascii_case(row.column_name(column), kColumnNames[field]))
                    indexes_[field] = column;
            }
        }
    }

    bool ok() const { return !error_; }
    const std::string &error() const { return *error_; }

    std::int64_t integer(Column field)
    {
        const auto value = optional_integer(field);
        if (!value && ok())
            wrong_type(field, SQLITE_NULL);
        return value.value_or(0);
    }

    std::optional<std::int64_t> optional_integer(Column field)
    {
        const int column = column_of_type(field, SQLITE_INTEGER);
        if (column < 0)
            return std::nullopt;
        return row_.column_int64(column);
    }

    std::string text(Column field)
    {
        auto value = optional_text(field);
        if (!value && ok())
            wrong_type(field, SQLITE_NULL);
        return std::move(value).value_or(std::string());
    }

    std::optional<std::string> optional_text(Column field)
    {
        const int column = column_of_type(field, SQLITE_TEXT);
        if (column < 0)
            return std::nullopt;
        const std::string_view value = row_.column_text(column);
        if (!is_valid_utf8(value)) {
            reject("invalid UTF-8 text in column " + std::string(kColumnNames[field]));
            return std::nullopt;
        }
        return std::string(value);
    }

  private:
    // The column's index, or -1 after an earlier error or when the row lacks it (an error).
    int present_column(Column field)
    {
        if (!ok())
            return -1;
        if (indexes_[field] < 0)
            reject("no such column: " + std::string(kColumnNames[field]));
        return indexes_[field];
    }

    // The column holding `field` when its value has storage class `type`; -1 when the value is
    // NULL, and after any error (this one included).
    int column_of_type(Column field, int type)
    {
        const int column = present_column(field);
        if (column < 0)
            return -1;
        const int actual = row_.column_type(column);
        if (actual == SQLITE_NULL)
            return -1;
        if (actual != type) {
            wrong_type(field, actual);
            return -1;
        }
        return column;
    }

    void wrong_type(Column field, int type)
    {
        reject("invalid column type " + std::string(storage_class_name(type)) + " for column " +
               std::string(kColumnNames[field]));
    }

    void reject(std::string text)
    {
        if (ok())
            error_ = std::move(text);
    }

    const Statement &row_;
    std::array<int, kColumnCount> indexes_{};
    std::optional<std::string> error_;
};

std::vector<std::string> parse_images_json(const std::string &text)
{
    auto value = parse_strict(text);
    if (!value || !value->is_array())
        return {};
    std::vector<std::string> images;
    images.reserve(value->size());
    for (const Json &item : *value) {
        if (!item.is_string())
            return {};
        images.push_back(item.get<std::string>());
    }
    return images;
}

} // namespace

Expected<Message> row_to_message(const Statement &row)
{
    RowReader reader(row);
    Message message;
    // Read in this order, so that a row with several faults reports the same first one.
    message.id = reader.integer(kId);
    message.channel_id = reader.optional_integer(kChannelId);
    message.title = reader.text(kTitle);
    message.body = reader.text(kBody);
    message.created_at = reader.text(kCreatedAt);
    message.link = reader.optional_text(kLink);
    message.cover = reader.optional_text(kCover);
    message.level = reader.optional_text(kLevel).value_or(std::string(kDefaultLevel));
    const std::string images = reader.text(kImages);
    const std::optional<std::string> audio = reader.optional_text(kAudio);
    if (!reader.ok())
        return fail(reader.error());

    message.images = parse_images_json(images);
    message.audio = audio ? parse_audio_json(*audio) : std::nullopt;
    message.type = "message";
    message.is_recalled = false;
    return message;
}

std::optional<Audio> parse_audio_json(const std::string &text)
{
    return audio_from_text(text);
}

} // namespace tesserin
