#include "platform/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include "platform/files.h"

namespace tesserin {

namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

constexpr int kConnectTimeoutMs = 500;
constexpr int kWriteTimeoutMs = 1000;
constexpr char kReopenRequest[] = "reopen\n";
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kLockFileMode = 0600;
constexpr char kLockSuffix[] = ".lock";
// The holder listens right after taking the lock, so the wait is normally a few milliseconds; the
// bound covers a holder slowed down by a busy machine, and ends a launch whose holder never
// listens (it logged why) instead of leaving it waiting for good.
constexpr auto kHandOverWait = 10s;
constexpr auto kHandOverRetry = 50ms;

std::string socket_name(const QString &key)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return "tesserin-" + digest.toStdString();
}

} // namespace

Status check_private_folder(const fs::path &folder)
{
    struct stat info {};
    // lstat: a link could lead anywhere, also into another user's folder.
    if (::lstat(folder.c_str(), &info) != 0) {
        const int error = errno;
        return fail(folder.string() + "：" + io_error_text(error));
    }
    if (S_ISLNK(info.st_mode))
        return fail(folder.string() + " 是符号链接");
    if (!S_ISDIR(info.st_mode))
        return fail(folder.string() + " 不是目录");
    if (info.st_uid != ::geteuid())
        return fail(folder.string() + " 属于另一个用户（uid " + std::to_string(info.st_uid) + "）");
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(folder.string() + " 的权限允许其他用户访问");
    return {};
}

Expected<fs::path> instance_socket_folder(const std::string &runtime_folder, const fs::path &temp_folder)
{
    if (!runtime_folder.empty()) {
        const fs::path runtime(runtime_folder);
        const Status usable =
            runtime.is_absolute() ? check_private_folder(runtime) : fail(runtime_folder + " 不是绝对路径");
        if (usable)
            return runtime;
        std::fprintf(stderr, "[instance] 不使用 XDG_RUNTIME_DIR：%s\n", usable.error().c_str());
    }
    // Others can make this name first in a shared temporary folder; the checks below then
    // refuse it rather than use what they made.
    const fs::path own = temp_folder / ("tesserin-" + std::to_string(::geteuid()));
    if (::mkdir(own.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        const int error = errno;
        return fail(own.string() + "：" + io_error_text(error));
    }
    if (Status checked = check_private_folder(own); !checked)
        return fail(checked.error());
    return own;
}

SocketOwner socket_owner(const fs::path &path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return SocketOwner::None;
    return S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid() ? SocketOwner::User : SocketOwner::Other;
}

SingleInstance::SingleInstance(const QString &key, QObject *parent) : QObject(parent)
{
    const auto folder =
        instance_socket_folder(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString(), QDir::tempPath().toStdString());
    if (!folder) {
        std::fprintf(stderr, "[instance] 没有可用的私有目录，不与其他启动协调：%s\n", folder.error().c_str());
        return;
    }
    socket_path_ = *folder / socket_name(key);
}

SingleInstance::~SingleInstance()
{
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

std::filesystem::path SingleInstance::lock_path() const
{
    return socket_path_.empty() ? fs::path() : fs::path(socket_path_.string() + kLockSuffix);
}

SingleInstance::Lock SingleInstance::take_lock()
{
    const fs::path path = lock_path();
    // Close-on-exec: a helper process that outlived us would otherwise keep holding the profile.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
    if (fd < 0) {
        const int error = errno;
        std::fprintf(stderr, "[instance] 无法打开锁文件 %s：%s\n", path.c_str(), io_error_text(error).c_str());
        return Lock::Unusable;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        std::fprintf(stderr, "[instance] 锁文件不是当前用户的普通文件：%s\n", path.c_str());
        ::close(fd);
        return Lock::Unusable;
    }
    int locked = 0;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        lock_fd_ = fd;
        return Lock::Taken;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return Lock::Held;
    std::fprintf(stderr, "[instance] 无法锁定 %s：%s\n", path.c_str(), io_error_text(error).c_str());
    return Lock::Unusable;
}

bool SingleInstance::hand_over_to_running()
{
    if (socket_path_.empty())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
    bool waiting_logged = false;
    for (;;) {
        switch (take_lock()) {
        case Lock::Taken:
            return false;
        case Lock::Unusable:
            // Without the lock only a listening socket tells that another launch runs.
            return ask_running_to_reopen();
        case Lock::Held:
            break;
        }
        if (ask_running_to_reopen())
            return true;
        // The holder may have ended meanwhile; then the next round takes the lock.
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "[instance] 正在运行的实例没有应答，本次启动结束\n");
            return true;
        }
        if (!waiting_logged) {
            std::fprintf(stderr, "[instance] 另一个启动正在进行，等待它开始监听\n");
            waiting_logged = true;
        }
        std::this_thread::sleep_for(kHandOverRetry);
    }
}

bool SingleInstance::ask_running_to_reopen()
{
    switch (socket_owner(socket_path_)) {
    case SocketOwner::None:
        return false;
    case SocketOwner::Other:
        if (!foreign_socket_logged_)
            std::fprintf(stderr, "[instance] 忽略不属于当前用户的套接字：%s\n", socket_path_.c_str());
        foreign_socket_logged_ = true;
        return false;
    case SocketOwner::User:
        break;
    }
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socket_path_.string()));
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(kReopenRequest);
    socket.waitForBytesWritten(kWriteTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::listen(std::function<void()> on_reopen)
{
    if (socket_path_.empty())
        return;
    const QString name = QString::fromStdString(socket_path_.string());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed run (or put there by someone else) would block the name.
    // Only the lock's holder gets here, so no running instance listens under it.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        std::fprintf(stderr, "[instance] 无法监听：%s\n", server_->errorString().toUtf8().constData());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this, on_reopen = std::move(on_reopen)] {
        while (QLocalSocket *socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, socket, [socket, on_reopen] {
                if (socket->readAll().contains('\n'))
                    on_reopen();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

} // namespace tesserin
