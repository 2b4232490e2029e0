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

// One running program per profile. A second launch asks the first to show its main window
// and ends (the desktop's "reopen"); the first hears it through a local socket in a folder that
// only this user can create files in, so another user can neither take the request nor make a
// launch end by listening first.
class SingleInstance final : public QObject {
  public:
    // `key` names the profile (its data folder), so separate profiles run side by side. The
    // socket's folder follows XDG_RUNTIME_DIR and the system's temporary folder.
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);

    // True when another instance of this user took the request; this one should then end.
    bool hand_over_to_running();

    // Starts listening; `on_reopen` runs for every later launch.
    void listen(std::function<void()> on_reopen);

    // Empty when no private folder could be found.
    const std::filesystem::path &socket_path() const { return socket_path_; }

  private:
    std::filesystem::path socket_path_;
    QLocalServer *server_ = nullptr;
};

} // namespace tesserin
