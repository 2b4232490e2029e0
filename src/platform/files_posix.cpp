#include "platform/files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesserin {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFolderMode = 0777;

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

Status replace_file(const fs::path &path, std::string_view bytes, unsigned mode)
{
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temporary = (folder / (path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return fail(io_error_text(errno));

    Status result = write_all(fd, bytes);
    if (result && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        result = fail(io_error_text(errno));
    if (::close(fd) != 0 && result)
        result = fail(io_error_text(errno));
    if (result && ::rename(temporary.c_str(), path.c_str()) != 0)
        result = fail(io_error_text(errno));
    if (!result)
        ::unlink(temporary.c_str());
    return result;
}

} // namespace tesserin
