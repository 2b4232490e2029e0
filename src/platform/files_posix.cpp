#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesserin {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFolderMode = 0777;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr const char *kNotARegularFile = "不是普通文件";
// A new file beside its target is named ".<target>" + this + six letters or digits: no person
// names a file so, and a start may remove such a file as the leftover of an interrupted save.
constexpr std::string_view kTemporaryMark = ".tesserin-new-";
constexpr std::size_t kTemporaryRandomLength = 6;
constexpr std::string_view kTemporaryLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Names already taken are tried again with other letters, as mkstemp does.
constexpr int kTemporaryAttempts = 100;
// The longest file name the common file systems take, in bytes.
constexpr std::size_t kLongestFileName = 255;
// The mode the new file is created with when it gets its exact mode afterwards: nobody else may
// read it meanwhile.
constexpr mode_t kPrivateMode = 0600;

// The name of replace_file's new file for `target` without its random letters.
std::string temporary_prefix(const std::string &target)
{
    std::string prefix = "." + target + std::string(kTemporaryMark);
    if (prefix.size() + kTemporaryRandomLength > kLongestFileName)
        prefix = std::string(kTemporaryMark);
    return prefix;
}

bool is_temporary_of(const std::string &name, const std::string &target)
{
    const std::string prefix = temporary_prefix(target);
    if (name.size() != prefix.size() + kTemporaryRandomLength || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                       [](char c) { return kTemporaryLetters.find(c) != std::string_view::npos; });
}

// Creates a new file beside `path` with `mode` (before the umask), under a name no other file
// has; answers its descriptor (-1 with errno set when none could be made) and puts its path in
// `created`.
int create_temporary_beside(const fs::path &path, mode_t mode, std::string &created)
{
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string prefix = temporary_prefix(path.filename().string());
    std::random_device random;
    std::uniform_int_distribution<std::size_t> letter(0, kTemporaryLetters.size() - 1);
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        std::string name = prefix;
        for (std::size_t i = 0; i < kTemporaryRandomLength; ++i)
            name += kTemporaryLetters[letter(random)];
        created = (folder / name).string();
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1; // errno is EEXIST
}

int sync_file(int fd)
{
    int result = 0;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result;
}

// Makes a rename in `folder` durable. Some file systems cannot sync a folder at all (EINVAL); the
// rename is then as durable as they make it.
void sync_folder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)sync_file(fd);
    ::close(fd);
}

Status write_all(int fd, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(io_error_text(errno));
        }
        written += static_cast<std::size_t>(count);
    }
    return {};
}

bool is_folder(const fs::path &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::string io_error_text(int errno_value)
{
    return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string io_error_text(const std::error_code &error)
{
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return io_error_text(error.value());
    return error.message();
}

Status create_folder_tree(const fs::path &folder)
{
    // One level at a time with mkdir itself, so the error is the one the system gives for the
    // folder that failed: a file in the way is "File exists", not the library's "Not a directory".
    if (folder.empty() || ::mkdir(folder.c_str(), kNewFolderMode) == 0)
        return {};
    const int error = errno;
    if (error != ENOENT || folder.parent_path() == folder || folder.parent_path().empty())
        return is_folder(folder) ? Status{} : fail(io_error_text(error));
    if (Status parent = create_folder_tree(folder.parent_path()); !parent)
        return parent;
    if (::mkdir(folder.c_str(), kNewFolderMode) == 0)
        return {};
    const int retry_error = errno;
    return is_folder(folder) ? Status{} : fail(io_error_text(retry_error));
}

Expected<std::optional<std::string>> read_regular_file(const fs::path &path)
{
    // Non-blocking: opening a pipe for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        struct stat info {};
        // A link whose target is gone is something there, even though opening says "no such file".
        if (error == ENOENT && ::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
            return std::optional<std::string>();
        return fail(io_error_text(error));
    }
    std::string text;
    Status result;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        result = fail(io_error_text(errno));
    else if (S_ISDIR(info.st_mode))
        result = fail(io_error_text(EISDIR));
    else if (!S_ISREG(info.st_mode))
        result = fail(kNotARegularFile);
    char buffer[kReadChunk];
    while (result) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            result = fail(io_error_text(errno));
        else
            text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    if (!result)
        return fail(result.error());
    return std::optional<std::string>(std::move(text));
}

Status write_whole_file(const fs::path &path, std::string_view bytes, unsigned mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return fail(io_error_text(errno));
    Status result = write_all(fd, bytes);
    if (::close(fd) != 0 && result)
        result = fail(io_error_text(errno));
    return result;
}

Status replace_file(const fs::path &path, std::string_view bytes, unsigned mode, FileMode applies)
{
    // A rename over "." or ".." fails as busy; the file system's own word for writing there is this.
    if (is_folder(path))
        return fail(io_error_text(EISDIR));
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temporary;
    const bool exact = applies == FileMode::kExactly;
    const int fd = create_temporary_beside(path, exact ? kPrivateMode : static_cast<mode_t>(mode), temporary);
    if (fd < 0)
        return fail(io_error_text(errno));

    Status result = write_all(fd, bytes);
    if (result && exact && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        result = fail(io_error_text(errno));
    // On disk before the rename: otherwise a power cut can leave the new name on an empty file.
    if (result && sync_file(fd) != 0)
        result = fail(io_error_text(errno));
    if (::close(fd) != 0 && result)
        result = fail(io_error_text(errno));
    if (result && ::rename(temporary.c_str(), path.c_str()) != 0)
        result = fail(io_error_text(errno));
    if (!result) {
        ::unlink(temporary.c_str());
        return result;
    }
    sync_folder(folder);
    return result;
}

std::string local_time_stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

Expected<fs::path> rename_to_free_name(const fs::path &path, const std::string &base, const std::string &extension)
{
    const fs::path folder = path.parent_path();
    fs::path target = folder / (base + extension);
    std::error_code error;
    // Two finds within a second keep both files.
    for (int second = 2; fs::exists(target, error) || fs::is_symlink(target, error); ++second)
        target = folder / (base + "-" + std::to_string(second) + extension);
    fs::rename(path, target, error);
    if (error)
        return fail(io_error_text(error));
    return target;
}

void remove_replace_leftovers(const fs::path &path)
{
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string target = path.filename().string();
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        if (is_temporary_of(entry.path().filename().string(), target) && entry.is_regular_file(error))
            leftovers.push_back(entry.path());
    }
    for (const fs::path &leftover : leftovers)
        fs::remove(leftover, error);
}

} // namespace tesserin
