#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QProcess>
#include <QString>

#include "core/reply.h"
#include "models/json.h"

namespace tesserin::testing {

// A fresh folder below the system temporary folder, removed with its content at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Root reads and writes whatever the permission bits say. For the life of this object the
// calling thread is held to them as any other user is: its capabilities that override file
// permissions are set aside (they are per thread on Linux), then given back. Does nothing for
// a user who has none.
class PermissionsEnforced {
  public:
    PermissionsEnforced();
    ~PermissionsEnforced();
    PermissionsEnforced(const PermissionsEnforced &) = delete;
    PermissionsEnforced &operator=(const PermissionsEnforced &) = delete;

  private:
    std::uint32_t saved_effective_ = 0;
    bool changed_ = false;
};

// A full disk, without a file system of its own: for the life of this object no file of this
// process can grow (its file-size limit is 0, and the signal such a write raises is ignored, so
// the write fails with EFBIG), while files can still be made empty, renamed and removed, as on a
// disk with no free block. The test's own output, when it goes to a file, is held too.
class DiskFull {
  public:
    DiskFull();
    ~DiskFull();
    DiskFull(const DiskFull &) = delete;
    DiskFull &operator=(const DiskFull &) = delete;

  private:
    std::uint64_t saved_soft_limit_ = 0;
    void (*saved_handler_)(int) = nullptr;
};

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path &path);

// One answer of a command.
struct Answer {
    bool ok = false;
    std::string text; // compact JSON when ok, else the error text

    Json json() const; // parses `text` (fails the test when it is not JSON)
};

// Calls `start` with a Reply and runs the Qt event loop until it is answered (or `timeout_ms`
// passes, which fails the test). Works for synchronous and asynchronous commands alike.
Answer run_command(const std::function<void(Reply)> &start, int timeout_ms = 15000);

// Runs the Qt event loop until `done()` holds or `timeout_ms` passes; answers whether it held.
bool wait_until(const std::function<bool()> &done, int timeout_ms = 15000);

// The service stand-in (devservice/server.mjs) on a free loopback port, stopped at the end.
class DevService {
  public:
    DevService();
    ~DevService();
    DevService(const DevService &) = delete;
    DevService &operator=(const DevService &) = delete;

    bool running() const { return !url_.isEmpty(); }
    // "http://127.0.0.1:PORT", without a trailing slash.
    QString url() const { return url_; }
    std::string url_string() const { return url_.toStdString(); }

    // POST /__control/<action> with `body`; answers the JSON reply (null when not JSON).
    Json control(const std::string &action, const Json &body = Json::object());
    // GET /__control/requests.
    Json requests();

  private:
    Json exchange(const QByteArray &method, const std::string &path, const std::optional<Json> &body);

    QProcess process_;
    QString url_;
};

} // namespace tesserin::testing
