#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QObject>
#include <QString>

#include "models/expected.h"

class QLocalServer;

namespace tesserin {

// Whether `folder` is a real folder (not a link) of this user's own that nobody else may enter.
Status check_private_folder(const std::filesystem::path &folder);

// The folder for this user's instance sockets: `runtime_folder` (XDG_RUNTIME_DIR) when it is a
// private folder of the user's own, else "tesserin-UID" below `temp_folder`, made private when
// missing. A failure when neither can be trusted: then no socket is used at all.
Expected<std::filesystem::path> instance_socket_folder(const std::string &runtime_folder,
                                                       const std::filesystem::path &temp_folder);

// What is found at a socket path.
enum class SocketOwner { None, User, Other };
SocketOwner socket_owner(const std::filesystem::path &path);

// One running program per profile. The launch that holds an exclusive lock on a file beside the
// socket runs; every other launch asks it to show its main window and ends (the desktop's
// "reopen"). The lock decides even for launches at the same moment, when neither has a socket
// yet, and the system releases it with the process, so a crashed run leaves nothing that blocks
// the next. Socket and lock live in a folder that only this user can create files in, so
// another user can neither take the request nor make a launch end by locking or listening first.
class SingleInstance final : public QObject {
  public:
    // `key` names the profile (its data folder), so separate profiles run side by side. The
    // socket's folder follows XDG_RUNTIME_DIR and the system's temporary folder.
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Decides who runs. False when this launch now holds the profile (or no private folder
    // allows coordinating at all): it should run and listen. True when another launch holds it:
    // that one was asked to show its main window (waiting a bounded time for it to listen, as it
    // may still be starting) and this one should end.
    bool hand_over_to_running();

    // Starts listening; `on_reopen` runs, from the event loop, for every later launch. Requests
    // made before the event loop runs wait in the socket until it does.
    void listen(std::function<void()> on_reopen);

    // Empty when no private folder could be found.
    const std::filesystem::path &socket_path() const { return socket_path_; }
    std::filesystem::path lock_path() const;

  private:
    enum class Lock { Taken, Held, Unusable };
    Lock take_lock();
    bool ask_running_to_reopen();

    std::filesystem::path socket_path_;
    int lock_fd_ = -1;
    bool foreign_socket_logged_ = false; // asked again while waiting: one line is enough
    QLocalServer *server_ = nullptr;
};

} // namespace tesserin
