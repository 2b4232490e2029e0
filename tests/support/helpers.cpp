#include "support/helpers.h"

#include <csignal>
#include <fstream>
#include <iterator>
#include <random>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace tesserin::testing {

namespace {
constexpr int kServiceStartTimeoutMs = 15000;
constexpr int kControlTimeoutMs = 10000;
} // namespace

TempDir::TempDir()
{
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("tesserin-test-" + std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Folders made read-only by a test must become writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// Reading and writing past the permission bits, and (CAP_FOWNER) removing or renaming another
// user's file in a folder with the sticky bit.
constexpr std::uint32_t kPermissionOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// The raw calls: the C library has no wrapper, and libcap is not worth a dependency for one test
// helper. Each acts on the calling thread only.
bool thread_capabilities(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3], bool set)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

PermissionsEnforced::PermissionsEnforced()
{
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (!thread_capabilities(data, false) || (data[0].effective & kPermissionOverrides) == 0)
        return;
    saved_effective_ = data[0].effective;
    data[0].effective &= ~kPermissionOverrides;
    changed_ = thread_capabilities(data, true);
    EXPECT_TRUE(changed_) << "the file permission overrides could not be set aside";
}

PermissionsEnforced::~PermissionsEnforced()
{
    if (!changed_)
        return;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (thread_capabilities(data, false)) {
        data[0].effective = saved_effective_;
        thread_capabilities(data, true);
    }
}

DiskFull::DiskFull()
{
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    saved_soft_limit_ = limit.rlim_cur;
    limit.rlim_cur = 0;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0) << "the file-size limit could not be lowered";
}

DiskFull::~DiskFull()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_soft_limit_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, saved_handler_);
}

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Json Answer::json() const
{
    auto value = parse_strict(text);
    EXPECT_TRUE(value.has_value()) << "not JSON: " << text;
    return value.value_or(Json());
}

Answer run_command(const std::function<void(Reply)> &start, int timeout_ms)
{
    Answer answer;
    bool done = false;
    start(Reply([&](bool ok, const std::string &text) {
        answer.ok = ok;
        answer.text = text;
        done = true;
    }));
    EXPECT_TRUE(wait_until([&] { return done; }, timeout_ms)) << "the command did not answer in time";
    return answer;
}

bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

DevService::DevService()
{
    process_.setProgram("node");
    process_.setArguments({QStringLiteral(TESSERIN_SOURCE_DIR "/devservice/server.mjs"), "--port", "0"});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(kServiceStartTimeoutMs)) {
        ADD_FAILURE() << "could not start the service stand-in";
        return;
    }
    QDeadlineTimer deadline(kServiceStartTimeoutMs);
    QByteArray line;
    while (!deadline.hasExpired()) {
        if (process_.canReadLine() || process_.waitForReadyRead(100)) {
            line = process_.readLine().trimmed();
            if (line.startsWith("listening on ")) {
                url_ = QString::fromUtf8(line.mid(int(sizeof "listening on ") - 1));
                return;
            }
        }
        if (process_.state() != QProcess::Running)
            break;
    }
    ADD_FAILURE() << "the service stand-in did not report its address";
}

DevService::~DevService()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(1000);
    }
}

Json DevService::control(const std::string &action, const Json &body)
{
    return exchange("POST", "/__control/" + action, body);
}

Json DevService::requests()
{
    return exchange("GET", "/__control/requests", std::nullopt);
}

Json DevService::exchange(const QByteArray &method, const std::string &path, const std::optional<Json> &body)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(url_ + QString::fromStdString(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    QNetworkReply *reply = network.sendCustomRequest(request, method, payload);
    bool finished = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] { finished = true; });
    if (!wait_until([&] { return finished; }, kControlTimeoutMs)) {
        ADD_FAILURE() << "control request timed out: " << path;
        reply->abort();
    }
    const QByteArray data = reply->readAll();
    reply->deleteLater();
    auto parsed = parse_strict(data.toStdString());
    return parsed.value_or(Json());
}

} // namespace tesserin::testing
