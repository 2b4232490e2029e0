/*
 * Checks for, verifies and installs update packages. check fetches the manifest through
 * fetch_update_file, parses it for this platform and the running version, and turns a newer entry
 * into an UpdateOffer. download_and_install fetches the offer's package and emits progress events.
 * It then passes the bytes through verify_update_package and, only when that holds and an install
 * prefix is known, through install_package. Both answer through the fetch's done handler and read
 * the same options_.
 */
#include "update/updater.h"

#include <sstream>

#include "update/manifest.h"
#include "update/minisign.h"
#include "update/package_install.h"
#include "update/update_fetch.h"
#include "update/version.h"

namespace tesserin {

namespace {

// 1 MiB for a manifest and 512 MiB for a package; fetch_update_file refuses a longer body.
constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;
constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;
constexpr const char *kNoPublicKey = "未配置更新公钥，无法校验更新包";
constexpr const char *kDownloadTimedOut = "下载更新包超时，请稍后重试";

// The value of one field ("version:", "file:") of a trusted comment; fields are separated by
// blanks.
std::optional<std::string> comment_field(const std::string &comment, std::string_view name)
{
    // Fields are read at whitespace, so "version:1.2.0 file:t-1.2.0-p.tar.gz" yields "1.2.0" for
    // the name "version:".
    std::istringstream fields(comment);
    std::string field;
    std::optional<std::string> found;
    while (fields >> field) {
        // rfind at position 0 is a prefix test. An absent field gives nullopt, and so does a
        // repeated one.
        if (field.rfind(name, 0) == 0) {
            if (found)
                return std::nullopt; // two claims: trust neither
            found = field.substr(name.size());
        }
    }
    return found;
}

// Whether a signed file name is the package of `platform`: "NAME-VERSION-PLATFORM.tar.gz".
bool names_platform_package(const std::string &file, const std::string &platform)
{
    // With platform p, "t-1.2.0-p.tar.gz" passes. A slash anywhere fails, and the strict size test
    // rejects a name that is nothing but the ending.
    const std::string ending = "-" + platform + ".tar.gz";
    return file.find('/') == std::string::npos && file.size() > ending.size() &&
           file.compare(file.size() - ending.size(), ending.size(), ending) == 0;
}

} // namespace

Status verify_update_package(std::string_view package, const std::string &signature_text, const std::string &public_key,
                             const std::string &version, const std::string &platform)
{
    // An empty key fails before any parsing, with the same text a check gives for such an offer.
    if (public_key.empty())
        return fail(kNoPublicKey);
    const auto key = parse_minisign_public_key(public_key);
    if (!key)
        return fail(key.error());
    const auto signature = parse_minisign_signature(signature_text);
    if (!signature)
        return fail(signature.error());
    if (Status verified = verify_minisign(*key, *signature, package); !verified)
        return verified;
    // The comment is trustworthy only now that its signature holds.
    const auto named = comment_field(signature->trusted_comment, "version:");
    // Both sides go through parse_version, so "v1.2.0" in the comment matches an offered "1.2.0",
    // and build metadata on either side is ignored.
    const auto named_version = named ? parse_version(*named) : std::nullopt;
    const auto offered = parse_version(version);
    if (!named_version || !offered || compare_versions(*named_version, *offered) != 0)
        return fail("更新包签名中的版本（" + named.value_or("无") + "）与提供的版本（" + version + "）不符");
    const auto file = comment_field(signature->trusted_comment, "file:");
    if (!file || !names_platform_package(*file, platform))
        return fail("更新包签名中的文件（" + file.value_or("无") + "）不是本平台（" + platform + "）的更新包");
    return {};
}

std::filesystem::path installed_prefix_of(const std::filesystem::path &program_path)
{
    const std::filesystem::path bin = program_path.parent_path();
    // Only PREFIX/bin/NAME qualifies: /usr/bin/tesserin gives /usr when
    // /usr/share/applications/tesserin.desktop is a regular file.
    if (bin.filename() != "bin")
        return {};
    const std::filesystem::path prefix = bin.parent_path();
    std::error_code error;
    const auto desktop_entry = prefix / "share" / "applications" / (program_path.filename().string() + ".desktop");
    // The error_code overload turns a failed filesystem query into false, so it yields an empty
    // prefix instead of throwing.
    if (!std::filesystem::is_regular_file(desktop_entry, error))
        return {};
    return prefix;
}

Updater::Updater(UpdaterOptions options, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), options_(std::move(options)), network_(network)
{
}

void Updater::check(std::chrono::milliseconds limit, QObject *context,
                    std::function<void(Expected<std::optional<UpdateOffer>>)> done)
{
    UpdateFetchOptions fetch;
    // The caller's limit is used as given; UpdateOperations caps the pages' values before they get
    // here.
    fetch.limit = limit;
    fetch.max_bytes = kMaxManifestBytes;
    fetch.trusted_certificates = options_.trusted_certificates;
    UpdateFetchHandlers handlers;
    handlers.done = [this, done = std::move(done)](Expected<QByteArray> body) {
        if (!body) {
            done(fail(body.error()));
            return;
        }
        const auto manifest = parse_update_manifest(std::string_view(body->constData(), std::size_t(body->size())),
                                                    options_.platform, options_.running_version);
        if (!manifest) {
            done(fail(manifest.error()));
            return;
        }
        // A manifest with no newer version for this platform is a plain no-offer, not an error.
        if (!*manifest) {
            done(std::optional<UpdateOffer>());
            return;
        }
        // An offer that could never be verified is no offer the user can take.
        if (options_.public_key.empty()) {
            done(fail(kNoPublicKey));
            return;
        }
        const UpdateManifest &found = **manifest;
        // The running version rides along as current_version, which UpdateOperations hands back to
        // the pages.
        done(std::optional<UpdateOffer>(UpdateOffer{found.version, found.pub_date, found.notes,
                                                    options_.running_version, found.url, found.signature}));
    };
    fetch_update_file(network_, options_.manifest_url, fetch, context, std::move(handlers));
}

void Updater::download_and_install(const UpdateOffer &offer, QObject *context,
                                   std::function<void(const DownloadEvent &)> progress,
                                   std::function<void(Status)> done)
{
    UpdateFetchOptions fetch;
    fetch.limit = options_.download_limit;
    fetch.timeout_error = kDownloadTimedOut;
    fetch.max_bytes = kMaxPackageBytes;
    fetch.trusted_certificates = options_.trusted_certificates;
    UpdateFetchHandlers handlers;
    handlers.started = [progress](std::optional<std::uint64_t> length) {
        progress(DownloadEvent{DownloadEvent::Kind::Started, length});
    };
    handlers.chunk = [progress](std::uint64_t length) {
        progress(DownloadEvent{DownloadEvent::Kind::Progress, length});
    };
    handlers.done = [this, offer, progress, done = std::move(done)](Expected<QByteArray> package) {
        if (!package) {
            done(fail(package.error()));
            return;
        }
        // Finished is reported as soon as the body is whole, before verification, so a failing
        // signature arrives after Finished.
        progress(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt});
        const std::string_view bytes(package->constData(), std::size_t(package->size()));
        if (Status verified =
                verify_update_package(bytes, offer.signature, options_.public_key, offer.version, options_.platform);
            !verified) {
            done(verified);
            return;
        }
        // The prefix is checked only after verification, so a bad package is reported as bad even
        // when nothing could be installed.
        if (options_.install_prefix.empty()) {
            done(fail("当前程序不是从安装目录运行的，无法自动安装更新"));
            return;
        }
        // install_package's Status goes to done unchanged.
        done(install_package(bytes, options_.install_prefix, options_.program_file, options_.program_kind));
    };
    fetch_update_file(network_, offer.url, fetch, context, std::move(handlers));
}

} // namespace tesserin
