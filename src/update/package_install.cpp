/*
 * Unpacks a gzip-compressed tar held in memory and installs its regular files under a prefix,
 * staging each one and then renaming it into place. read_package checks every entry (path, type,
 * count, total size, duplicates) and loads all contents into memory before anything touches the
 * disk. install_package then requires the program file, writes each file to a hidden .tesserin-new
 * sibling, hard-links each existing target to a .tesserin-old sibling, and renames the staged
 * files over the targets. A Replacement records the state of one file, which roll_back uses to
 * undo whatever steps finished when a later step fails.
 */
#include "update/package_install.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

namespace tesserin {

namespace {

namespace fs = std::filesystem;

// A package far larger than the program is refused before it fills the disk.
constexpr std::uint64_t kMaxUnpackedBytes = 1ull << 30;
constexpr std::size_t kMaxEntries = 10'000;
constexpr const char *kStagedSuffix = ".tesserin-new";
constexpr const char *kBackupSuffix = ".tesserin-old";

struct PackageFile {
    std::string path; // relative, normalised
    mode_t mode = 0644;
    std::string content;
};

std::string system_error(const std::string &what, const fs::path &path, int error)
{
    return what + "（" + path.string() + "）：" + std::strerror(error);
}

// The entry's path relative to the prefix, or nullopt when it would leave the prefix.
std::optional<std::string> relative_path(std::string_view name)
{
    // Absolute names are refused outright. Empty and "." components are skipped, so "./bin//x"
    // becomes "bin/x", while a "..", backslash or NUL in any component refuses the whole name.
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::string path;
    while (!name.empty()) {
        const auto end = name.find('/');
        const std::string_view part = name.substr(0, end);
        name = end == std::string_view::npos ? std::string_view() : name.substr(end + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == ".." || part.find('\\') != std::string_view::npos || part.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (!path.empty())
            path += '/';
        path += part;
    }
    // A name made only of "." components and slashes leaves nothing and is refused.
    if (path.empty())
        return std::nullopt;
    return path;
}

struct ArchiveReader {
    // The destructor frees the handle, so every return from read_package releases the reader.
    archive *handle = archive_read_new();
    ~ArchiveReader() { archive_read_free(handle); }
};

Expected<std::vector<PackageFile>> read_package(std::string_view bytes)
{
    ArchiveReader reader;
    archive_read_support_filter_gzip(reader.handle);
    archive_read_support_format_tar(reader.handle);
    if (archive_read_open_memory(reader.handle, bytes.data(), bytes.size()) != ARCHIVE_OK)
        return fail(std::string("更新包无法解开：") + archive_error_string(reader.handle));

    std::vector<PackageFile> files;
    std::uint64_t unpacked = 0;
    archive_entry *entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader.handle, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK) {
            const char *reason = archive_error_string(reader.handle);
            return fail(std::string("更新包无法解开：") + (reason ? reason : "格式无效"));
        }
        const char *raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name ? raw_name : "";
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR)
            continue; // folders are made as the files need them
        const auto path = relative_path(name);
        if (!path)
            return fail("更新包中含有越出安装目录的路径：" + name);
        // Links could point outside the tree or at a file installed elsewhere.
        if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
            return fail("更新包中含有不支持的条目：" + name);
        if (files.size() >= kMaxEntries)
            return fail("更新包中的文件过多");
        const la_int64_t size = archive_entry_size(entry);
        // The size comes from the header before any data is read. The limit is checked before the
        // size is added, so `unpacked` never passes 1 GiB; for example, 900 MiB read so far plus a
        // 200 MiB entry is refused.
        if (size < 0 || unpacked + std::uint64_t(size) > kMaxUnpackedBytes)
            return fail("更新包解开后过大");
        unpacked += std::uint64_t(size);

        PackageFile file;
        file.path = *path;
        // Never setuid, setgid or writable by others, whatever the archive says.
        file.mode = (archive_entry_perm(entry) & 0755) | 0600;
        file.content.resize(std::size_t(size));
        std::size_t done = 0;
        // archive_read_data may return fewer bytes than asked, so it loops. A return of 0 before
        // the header's size is reached means the entry is cut short.
        while (done < file.content.size()) {
            const la_ssize_t got =
                archive_read_data(reader.handle, file.content.data() + done, file.content.size() - done);
            if (got < 0)
                return fail(std::string("更新包无法解开：") + archive_error_string(reader.handle));
            if (got == 0)
                return fail("更新包无法解开：文件内容不完整");
            done += std::size_t(got);
        }
        // Two entries that normalise to the same path, such as "bin/x" and "./bin/x", are refused,
        // because the second would silently overwrite the first.
        for (const PackageFile &earlier : files)
            if (earlier.path == file.path)
                return fail("更新包中有重复的文件：" + file.path);
        files.push_back(std::move(file));
    }
    return files;
}

fs::path sibling(const fs::path &target, const char *suffix)
{
    // For example, prefix/bin/tesserin with ".tesserin-new" gives
    // prefix/bin/.tesserin.tesserin-new. The sibling stays in the target's folder, so the later
    // rename stays on one filesystem.
    return target.parent_path() / ("." + target.filename().string() + suffix);
}

Status make_folders(const fs::path &folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return fail("无法创建目录（" + folder.string() + "）：" + error.message());
    return {};
}

Status write_staged(const fs::path &staged, const PackageFile &file)
{
    ::unlink(staged.c_str()); // a leftover of an interrupted earlier attempt
    // O_EXCL with O_NOFOLLOW makes open fail rather than write through a file or symlink that
    // appears at the staged path after the unlink.
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file.mode);
    if (fd < 0)
        return fail(system_error("无法写入更新文件", staged, errno));
    std::size_t done = 0;
    int error = 0;
    while (done < file.content.size()) {
        const ssize_t wrote = ::write(fd, file.content.data() + done, file.content.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += std::size_t(wrote);
    }
    // The mode given to open() is narrowed by the umask; the package's own bits hold.
    if (error == 0 && ::fchmod(fd, file.mode) != 0)
        error = errno;
    // fsync runs before the rename, so the content is on disk before it can appear under the
    // target name.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // close always runs. Its error is kept only when nothing failed earlier, and on any error the
    // partial file is removed.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(staged.c_str());
        return fail(system_error("无法写入更新文件", staged, error));
    }
    return {};
}

void sync_folder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct Replacement {
    fs::path target;
    fs::path staged;
    fs::path backup;
    bool had_target = false;
    bool replaced = false;
};

// Puts back every target already replaced and removes what was staged.
void roll_back(std::vector<Replacement> &replacements)
{
    // A step whose rename happened gets its old file back from the hard-link backup, or loses the
    // new file when there was no old one. A step not yet renamed only loses its staged file and
    // any backup link.
    for (Replacement &step : replacements) {
        if (step.replaced) {
            if (step.had_target)
                ::rename(step.backup.c_str(), step.target.c_str());
            else
                ::unlink(step.target.c_str());
        } else {
            ::unlink(step.staged.c_str());
            if (step.had_target)
                ::unlink(step.backup.c_str());
        }
    }
}

} // namespace

Status install_package(std::string_view archive, const fs::path &prefix, std::string_view required_file,
                       const ExecutableKind &program_kind)
{
    auto files = read_package(archive);
    if (!files)
        return fail(files.error());
    // read_package has already refused duplicate paths, so at most one entry matches.
    const PackageFile *program = nullptr;
    for (const PackageFile &file : *files)
        if (file.path == required_file)
            program = &file;
    if (!program)
        return fail("更新包中没有程序文件 " + std::string(required_file));
    // A validly signed package of another platform would leave a program that cannot start.
    if (Status runs_here = check_executable_kind(program->content, program_kind); !runs_here)
        return runs_here;

    std::vector<Replacement> replacements;
    for (const PackageFile &file : *files) {
        Replacement step;
        step.target = prefix / file.path;
        step.staged = sibling(step.target, kStagedSuffix);
        step.backup = sibling(step.target, kBackupSuffix);
        // lstat looks at the target itself, not at what a symlink points to. A missing target
        // leaves had_target false, and the package file is then new.
        struct stat existing {};
        if (::lstat(step.target.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) {
                roll_back(replacements);
                return fail("更新包中的文件与已安装的目录同名：" + step.target.string());
            }
            step.had_target = true;
        }
        // Folders are created only on the way to a file that needs them, before its staged copy is
        // written.
        Status made = make_folders(step.target.parent_path());
        if (made)
            made = write_staged(step.staged, file);
        if (!made) {
            roll_back(replacements);
            return made;
        }
        // Only steps whose staged file was written are recorded, so roll_back never touches the
        // paths of files not yet reached.
        replacements.push_back(std::move(step));
    }

    // Every new file is on disk; now swap them in. The backups are hard links, so taking one
    // costs nothing and leaves the installed file where it is.
    for (Replacement &step : replacements) {
        if (step.had_target) {
            ::unlink(step.backup.c_str());
            if (::link(step.target.c_str(), step.backup.c_str()) != 0) {
                const int error = errno;
                step.had_target = false; // nothing to put back for this one
                roll_back(replacements);
                return fail(system_error("无法保留旧文件", step.target, error));
            }
        }
    }
    for (Replacement &step : replacements) {
        // rename replaces the target atomically. On failure, roll_back restores every step already
        // renamed and removes the staged files that remain, this one included.
        if (::rename(step.staged.c_str(), step.target.c_str()) != 0) {
            const int error = errno;
            roll_back(replacements);
            return fail(system_error("无法替换已安装的文件", step.target, error));
        }
        step.replaced = true;
    }
    // Backups are removed only after every rename has succeeded. Each target's folder is synced so
    // the renames persist, and errors from the sync are ignored.
    for (const Replacement &step : replacements) {
        if (step.had_target)
            ::unlink(step.backup.c_str());
        sync_folder(step.target.parent_path());
    }
    return {};
}

} // namespace tesserin
