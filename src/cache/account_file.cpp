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
// Enough of the digest that two services an account uses never meet by chance.
constexpr qsizetype kServiceDigestDigits = 16;
constexpr std::string_view kDamagedMark = ".damaged-";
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

} // namespace

std::filesystem::path cache_db_path(const std::filesystem::path &data_dir, const std::string &account)
{
    std::string file_name(kFilePrefix);
    file_name += cleaned_account_name(account);
    file_name += kFileSuffix;
    return data_dir / "cache" / file_name;
}

std::filesystem::path service_cache_path(const std::filesystem::path &data_dir, const std::string &service,
                                         const std::string &account)
{
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(service), QCryptographicHash::Sha256).toHex();
    std::string file_name(kFilePrefix);
    file_name += cleaned_account_name(account);
    file_name += kServiceMark;
    file_name += digest.left(kServiceDigestDigits).toStdString();
    file_name += kFileSuffix;
    return data_dir / "cache" / file_name;
}

std::vector<std::filesystem::path> service_cache_files(const std::filesystem::path &data_dir,
                                                       const std::string &account)
{
    const std::string prefix = std::string(kFilePrefix) + cleaned_account_name(account) + std::string(kServiceMark);
    const auto is_digest = [](std::string_view text) {
        return text.size() == std::size_t(kServiceDigestDigits) && std::all_of(text.begin(), text.end(), [](char c) {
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

Expected<std::filesystem::path> set_aside_damaged_file(const std::filesystem::path &path)
{
    namespace fs = std::filesystem;
    const std::string base = path.stem().string() + std::string(kDamagedMark) + local_time_stamp();
    auto moved = rename_to_free_name(path, base, path.extension().string());
    if (!moved)
        return moved;
    const fs::path target = *moved;
    std::error_code error;
    for (std::string_view suffix : kCompanionSuffixes) {
        const fs::path companion = path.string() + std::string(suffix);
        if (fs::exists(companion, error))
            fs::rename(companion, target.string() + std::string(suffix), error);
    }
    return target;
}

} // namespace tesserin
