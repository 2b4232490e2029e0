#include "cache/account_file.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>

#include "cache/unicode_text.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace tesserin {

namespace {

constexpr std::size_t kMaxNameScalars = 48;
constexpr std::string_view kFilePrefix = "lorvex_";
constexpr std::string_view kFileSuffix = ".db";
constexpr std::string_view kGuestName = "guest";
constexpr std::string_view kServiceMark = "@";
// Stands between a cleaned name and the digest of the whole name; cleaning turns it into "_", so
// it never appears in a cleaned name.
constexpr std::string_view kNameMark = "~";
// Enough of a digest that two services an account uses, or two names that clean alike, never
// meet by chance.
constexpr qsizetype kDigestDigits = 16;
constexpr std::string_view kDamagedMark = ".damaged-";
constexpr std::string_view kNameTakenMark = ".set-aside-";
// The SQLite files that belong to a database, by the suffix they add to its name.
constexpr std::array<std::string_view, 2> kCompanionSuffixes = {"-wal", "-shm"};

bool kept_in_file_name(char32_t c)
{
    return c == U'-' || c == U'.' || c == U'_' || is_unicode_alphanumeric(c);
}

// The account name as it appears in the file name: one piece per scalar value, where every
// character that could upset a file system (separators, spaces, punctuation) became "_".
std::string cleaned_account_name(const std::string &account)
{
    std::vector<std::string_view> pieces;
    std::size_t position = 0;
    while (position < account.size()) {
        const std::size_t start = position;
        const auto scalar = next_utf8_scalar(account, position);
        if (scalar && kept_in_file_name(*scalar))
            pieces.push_back(std::string_view(account).substr(start, position - start));
        else
            pieces.push_back("_");
    }
    std::size_t first = 0;
    std::size_t end = pieces.size();
    while (first < end && pieces[first] == "_")
        ++first;
    while (end > first && pieces[end - 1] == "_")
        --end;
    if (first == end)
        return std::string(kGuestName);
    // The cut comes after the trim and is not trimmed again: a cut that ends on "_" keeps it.
    end = std::min(end, first + kMaxNameScalars);
    std::string name;
    for (std::size_t i = first; i < end; ++i)
        name += pieces[i];
    return name;
}

std::string short_digest(const std::string &text)
{
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex();
    return digest.left(kDigestDigits).toStdString();
}

// The account's part of its file names. A name that cleaning leaves as it is stands alone, as
// files on disk have it; any other name also carries the digest of the whole name, so that
// names that clean alike ("zed" and "zed_", two long names with one beginning) keep files of
// their own ("guest" and the empty name too).
std::string account_file_part(const std::string &account)
{
    std::string cleaned = cleaned_account_name(account);
    if (cleaned == account)
        return cleaned;
    cleaned += kNameMark;
    cleaned += short_digest(account);
    return cleaned;
}

} // namespace

std::filesystem::path cache_db_path(const std::filesystem::path &data_dir, const std::string &account)
{
    std::string file_name(kFilePrefix);
    file_name += account_file_part(account);
    file_name += kFileSuffix;
    return data_dir / "cache" / file_name;
}

std::filesystem::path service_cache_path(const std::filesystem::path &data_dir, const std::string &service,
                                         const std::string &account)
{
    std::string file_name(kFilePrefix);
    file_name += account_file_part(account);
    file_name += kServiceMark;
    file_name += short_digest(service);
    file_name += kFileSuffix;
    return data_dir / "cache" / file_name;
}

std::vector<std::filesystem::path> service_cache_files(const std::filesystem::path &data_dir,
                                                       const std::string &account)
{
    const std::string prefix = std::string(kFilePrefix) + account_file_part(account) + std::string(kServiceMark);
    const auto is_digest = [](std::string_view text) {
        return text.size() == std::size_t(kDigestDigits) && std::all_of(text.begin(), text.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    };
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(data_dir / "cache", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > prefix.size() + kFileSuffix.size() && name.starts_with(prefix) &&
            name.ends_with(kFileSuffix) &&
            is_digest(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kFileSuffix.size())))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

namespace {

// A log left beside `to` without its database would be read into the one moved there, so the
// companions `from` lacks go from `to` too.
void move_companions(const std::filesystem::path &from, const std::filesystem::path &to)
{
    std::error_code error;
    for (std::string_view suffix : kCompanionSuffixes) {
        const std::filesystem::path companion = from.string() + std::string(suffix);
        const std::filesystem::path target = to.string() + std::string(suffix);
        if (std::filesystem::exists(companion, error))
            std::filesystem::rename(companion, target, error);
        else
            std::filesystem::remove(target, error);
    }
}

} // namespace

Expected<std::filesystem::path> set_aside_file(const std::filesystem::path &path, SetAside why)
{
    const std::string_view mark = why == SetAside::kDamaged ? kDamagedMark : kNameTakenMark;
    const std::string base = path.stem().string() + std::string(mark) + local_time_stamp();
    auto moved = rename_to_free_name(path, base, path.extension().string());
    if (!moved)
        return moved;
    move_companions(path, *moved);
    return moved;
}

Expected<std::filesystem::path> set_aside_damaged_file(const std::filesystem::path &path)
{
    return set_aside_file(path, SetAside::kDamaged);
}

Status move_cache_file(const std::filesystem::path &from, const std::filesystem::path &to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error)
        return fail(io_error_text(error));
    move_companions(from, to);
    return {};
}

std::vector<std::filesystem::path> cache_files_at(const std::filesystem::path &path)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (std::filesystem::exists(path, error))
        files.push_back(path);
    for (std::string_view suffix : kCompanionSuffixes) {
        std::filesystem::path companion = path.string() + std::string(suffix);
        if (std::filesystem::exists(companion, error))
            files.push_back(std::move(companion));
    }
    return files;
}

} // namespace tesserin
