#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QList>
#include <QObject>
#include <QSslCertificate>

#include "models/expected.h"
#include "update/executable_kind.h"

class QNetworkAccessManager;

namespace tesserin {

// A package download gives up after this long even while bytes still trickle in; a stall
// without any byte ends it much sooner.
constexpr std::chrono::milliseconds kDownloadLimit = std::chrono::minutes(10);

struct UpdaterOptions {
    std::string manifest_url;
    std::string public_key; // minisign public key, as the build settings carry it
    std::string running_version;
    std::string platform; // key of this platform in the manifest
    // Root of the installed tree that a package replaces; empty when the program does not run
    // from an installed tree (then nothing can be installed).
    std::filesystem::path install_prefix;
    std::string program_file = "bin/tesserin";               // must be in every package
    ExecutableKind program_kind = running_executable_kind(); // what that file must be
    std::chrono::milliseconds download_limit = kDownloadLimit;
    QList<QSslCertificate> trusted_certificates; // replace the system's roots when not empty
};

// A newer version found by a check, with everything needed to install it.
struct UpdateOffer {
    std::string version;
    std::string date;
    std::string body;
    std::string current_version;
    std::string url;
    std::string signature;
};

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished } kind = Kind::Started;
    std::optional<std::uint64_t> length; // Started: total when known; Progress: this chunk
};

// Finds, verifies and installs updates. Every operation answers on the event loop.
class Updater : public QObject {
  public:
    Updater(UpdaterOptions options, QNetworkAccessManager *network, QObject *parent = nullptr);

    const UpdaterOptions &options() const { return options_; }

    // Fetches the manifest within `limit`. No offer (nullopt) when its version is not newer
    // than the running one.
    void check(std::chrono::milliseconds limit, QObject *context,
               std::function<void(Expected<std::optional<UpdateOffer>>)> done);

    // Downloads the offer's package, reporting Started, Progress… and Finished once all bytes
    // are in; then verifies its signature and trusted comment and only then installs it.
    void download_and_install(const UpdateOffer &offer, QObject *context,
                              std::function<void(const DownloadEvent &)> progress, std::function<void(Status)> done);

  private:
    UpdaterOptions options_;
    QNetworkAccessManager *network_;
};

// Checks a downloaded package against the configured key: its signature, its trusted comment,
// that the comment names `version` (so an older signed package cannot be passed off as the
// offered one) and that its `file:` is the package of `platform` (so a package signed for
// another platform cannot be listed under this one).
Status verify_update_package(std::string_view package, const std::string &signature_text, const std::string &public_key,
                             const std::string &version, const std::string &platform);

// The install prefix of a program at `program_path` when it runs from an installed tree
// (PREFIX/bin/NAME beside PREFIX/share/applications/NAME.desktop), else empty.
std::filesystem::path installed_prefix_of(const std::filesystem::path &program_path);

} // namespace tesserin
