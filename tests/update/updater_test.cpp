/*
 * Drives the updater end to end against loopback servers. Each fixture starts an HTTPS and a plain
 * server, an installed tree at version 0.9.0 and a fresh signing key. `publish` places a package
 * and a manifest on the HTTPS server. `check` and `install` run the asynchronous Updater calls and
 * wait for their single answer. The refusal suite arranges one fault per case, then asserts both
 * the leading error text and an unchanged tree snapshot. Separate tests cover deadlines, an
 * uninstalled program, the JSON handle operations the pages use, and recognition of an installed
 * prefix.
 */
#include <algorithm>
#include <filesystem>
#include <functional>

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "models/json.h"
#include "support/case_names.h"
#include "support/helpers.h"
#include "update/update_operations.h"
#include "update/updater.h"
#include "update_fixture.h"

namespace tesserin {
namespace {

using testing::CannedResponse;
using testing::CannedServer;
using testing::PackageEntry;

// Shorter than the 20-second waits in `check` and `install`, so the updater's own limit fires
// before the test stops waiting.
constexpr std::chrono::milliseconds kCheckLimit{15'000};
// What the release tooling signs: the version and the name of this platform's package.
constexpr const char *kReleaseComment = "version:0.9.1 file:tesserin-0.9.1-linux-x86_64.tar.gz";
// The machine these tests install for, whatever machine runs them.
constexpr ExecutableKind kMachine = testing::kElfX86_64;

// A release server over HTTPS with a certificate that only these tests trust, an installed
// tree at version 0.9.0, and a signing key that the updater is configured with.
class UpdaterTest : public ::testing::Test {
  public:
    // Members initialise in declaration order: `folder_` comes before `tree_`, so the tree is
    // built inside an existing temporary folder.
    UpdaterTest() : https_(true), plain_(false), tree_(folder_ / "prefix") {}

    // A configuration the updater should accept: HTTPS manifest, the fixture key, running version
    // 0.9.0, and trust in the test certificate only.
    UpdaterOptions options() const
    {
        UpdaterOptions options;
        // The manifest path must match the one `publish` serves, or the server answers 404.
        options.manifest_url = https_.url("/latest.json");
        options.public_key = key_.public_key_setting();
        options.running_version = "0.9.0";
        options.platform = "linux-x86_64";
        options.install_prefix = tree_.prefix;
        options.program_kind = kMachine;
        options.trusted_certificates = {testing::test_certificate().certificate};
        return options;
    }

    static const std::string &program()
    {
        // Built once so tests can compare the installed bytes with exactly what was packaged.
        static const std::string bytes = testing::program_file(kMachine, "program 0.9.1");
        return bytes;
    }

    // Files go under the same relative paths the InstalledTree holds. The program keeps mode 0755,
    // and the other two use the default 0644.
    static std::string package_with(const std::string &program_bytes)
    {
        return testing::make_package({{"bin/tesserin", program_bytes, 0755},
                                      {"share/applications/tesserin.desktop", "entry 0.9.1"},
                                      {"share/icons/hicolor/256x256/apps/tesserin.png", "icon 0.9.1"}});
    }

    // Made once: gzip stamps the time, and the signed bytes must be the served ones.
    static const std::string &package()
    {
        static const std::string bytes = package_with(program());
        return bytes;
    }

    // Publishes `package_bytes` under /tesserin.tar.gz with `signature`, and a manifest for it.
    void publish(const std::string &package_bytes, const std::string &signature, const std::string &version = "0.9.1",
                 std::string package_url = {})
    {
        // An empty address means the package on this HTTPS server. The refusal cases pass other
        // addresses to test scheme checks.
        if (package_url.empty())
            package_url = https_.url("/tesserin.tar.gz");
        // The package is always served under this HTTPS path, even when the manifest points
        // elsewhere.
        https_.serve("/tesserin.tar.gz", CannedResponse{200, package_bytes});
        // The manifest carries the version, notes, date and, for this platform only, the package
        // address. The signature travels as the base64 of the whole signature file.
        const Json manifest = {
            {"version", version},
            {"notes", "- 修复了通知\n- 更快的启动"},
            {"pub_date", "2026-12-01T08:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", package_url}, {"signature", testing::base64(signature)}}}}}};
        https_.serve("/latest.json", CannedResponse{200, manifest.dump()});
    }

    Expected<std::optional<UpdateOffer>> check(const UpdaterOptions &with)
    {
        // The updater lives only for this call, so waiting here keeps it alive until its answer
        // arrives. It also serves as the context object for the callback.
        Updater updater(with, &network_);
        std::optional<Expected<std::optional<UpdateOffer>>> result;
        updater.check(kCheckLimit, &updater, [&](auto answer) { result.emplace(std::move(answer)); });
        EXPECT_TRUE(testing::wait_until([&] { return result.has_value(); }, 20'000));
        // If nothing answered within the wait, the call fails with "no answer" rather than
        // returning an empty optional.
        return result ? std::move(*result) : Expected<std::optional<UpdateOffer>>(fail("no answer"));
    }
    Expected<std::optional<UpdateOffer>> check() { return check(options()); }

    Status install(const UpdateOffer &offer, const UpdaterOptions &with)
    {
        Updater updater(with, &network_);
        std::optional<Status> result;
        // Cleared so `events_` holds only this install's download events.
        events_.clear();
        updater.download_and_install(
            offer, &updater, [&](const DownloadEvent &event) { events_.push_back(event); },
            [&](Status status) { result = std::move(status); });
        EXPECT_TRUE(testing::wait_until([&] { return result.has_value(); }, 20'000));
        return result.value_or(fail("no answer"));
    }
    Status install(const UpdateOffer &offer) { return install(offer, options()); }

    // Checks, expects an offer, and installs it.
    Status check_and_install()
    {
        // The three outcomes map to a status: a failed check passes its error on, no offer becomes
        // "no offer", and otherwise the offer is installed.
        const auto offer = check();
        if (!offer)
            return fail(offer.error());
        if (!offer->has_value())
            return fail("no offer");
        return install(**offer);
    }

    testing::TempDir folder_;
    CannedServer https_;
    CannedServer plain_;
    testing::InstalledTree tree_;
    testing::TestSigningKey key_;
    QNetworkAccessManager network_;
    std::vector<DownloadEvent> events_;
};

TEST_F(UpdaterTest, OffersANewerVersionWithItsNotes)
{
    // A well-formed signature over the very bytes served, with the trusted comment the release
    // tooling writes.
    publish(package(), key_.sign(package(), kReleaseComment));
    const auto offer = check();
    ASSERT_TRUE(offer.ok()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "0.9.1");
    EXPECT_EQ((*offer)->current_version, "0.9.0");
    EXPECT_EQ((*offer)->body, "- 修复了通知\n- 更快的启动");
    EXPECT_EQ((*offer)->date, "2026-12-01T08:00:00Z");
}

TEST_F(UpdaterTest, GoodSignatureInstallsWithProgressInOrder)
{
    // Runs twice, once for each signing mode. Rebuilding the tree first puts the old contents
    // back, so the second pass also has something to replace.
    for (const bool prehashed : {true, false}) {
        testing::InstalledTree fresh(tree_.prefix);
        publish(package(),
                key_.sign(package(), "timestamp:1765000000\tfile:tesserin-0.9.1-linux-x86_64.tar.gz\tversion:0.9.1",
                          prehashed));
        const Status status = check_and_install();
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ(testing::read_file(tree_.prefix / "bin/tesserin"), program());
        EXPECT_EQ(testing::read_file(tree_.prefix / "share/applications/tesserin.desktop"), "entry 0.9.1");
        // notes.txt belongs to no package, so it must survive the install.
        EXPECT_EQ(testing::read_file(tree_.prefix / "share/notes.txt"), "not part of any package");

        // The events must run Started, then Progress events, then Finished. Started carries the
        // full length, and the Progress chunk lengths must sum to the package size.
        ASSERT_GE(events_.size(), 3u);
        EXPECT_EQ(events_.front().kind, DownloadEvent::Kind::Started);
        EXPECT_EQ(events_.front().length, package().size());
        EXPECT_EQ(events_.back().kind, DownloadEvent::Kind::Finished);
        std::uint64_t received = 0;
        for (std::size_t i = 1; i + 1 < events_.size(); ++i) {
            EXPECT_EQ(events_[i].kind, DownloadEvent::Kind::Progress);
            received += events_[i].length.value_or(0);
        }
        EXPECT_EQ(received, package().size());
    }
}

TEST_F(UpdaterTest, UnknownLengthStartsWithoutATotal)
{
    publish(package(), key_.sign(package(), kReleaseComment));
    // Overrides the package route so the reply has no Content-Length. The download then cannot
    // know its total in advance.
    https_.serve("/tesserin.tar.gz", CannedResponse{200, package(), {}, /*send_length=*/false});
    ASSERT_TRUE(check_and_install().ok());
    ASSERT_FALSE(events_.empty());
    EXPECT_FALSE(events_.front().length.has_value());
}

class UpdaterRefusal;

// One refusal case: `arrange` sets up servers, signatures or options so the check or the install
// must fail with text starting with `error`.
struct Refusal {
    const char *name;
    // Prepares the servers; answers the offer to install when the refusal comes at install time.
    std::function<void(UpdaterRefusal &)> arrange;
    const char *error; // start of the expected text
};

// Exposes the servers and the key to the case lambdas. `changed_options` takes effect only when a
// case also sets `use_changed_options`.
class UpdaterRefusal : public UpdaterTest, public ::testing::WithParamInterface<Refusal> {
  public:
    CannedServer &https() { return https_; }
    CannedServer &plain() { return plain_; }
    testing::TestSigningKey &key() { return key_; }
    UpdaterOptions changed_options;
    bool use_changed_options = false;
};

TEST_P(UpdaterRefusal, RefusesWithAClearTextAndReplacesNothing)
{
    // Reset before `arrange`, so a case edits a copy of the usual options rather than a blank set.
    changed_options = options();
    GetParam().arrange(*this);
    // Taken after `arrange` but before any check, so the comparison covers everything the updater
    // might write.
    const auto before = tree_.snapshot();
    Status status;
    const auto offer = check(use_changed_options ? changed_options : options());
    if (!offer)
        status = fail(offer.error());
    else if (!offer->has_value())
        status = fail("no offer");
    else
        status = install(**offer);
    ASSERT_FALSE(status.ok());
    // rfind at position 0 is a prefix test. The error must start with the expected text, though it
    // may carry detail after it.
    EXPECT_EQ(status.error().rfind(GetParam().error, 0), 0u) << status.error();
    EXPECT_EQ(tree_.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterRefusal,
    ::testing::Values(
        Refusal{"tampered package",
                [](UpdaterRefusal &t) {
                    std::string tampered = UpdaterTest::package();
                    // Flipping the lowest bit of the middle byte, while the signature still covers
                    // the original package, must fail the data signature.
                    tampered[tampered.size() / 2] ^= 0x01;
                    t.publish(tampered, t.key().sign(UpdaterTest::package(), kReleaseComment));
                },
                "更新包的签名校验失败：内容与签名不符"},
        Refusal{"wrong key id",
                [](UpdaterRefusal &t) {
                    // A freshly made key with its own random id signs the package. The updater
                    // knows only the fixture key, so the id does not match.
                    t.publish(UpdaterTest::package(),
                              testing::TestSigningKey().sign(UpdaterTest::package(), kReleaseComment));
                },
                "更新包由另一把密钥签名"},
        Refusal{"tampered trusted comment",
                [](UpdaterRefusal &t) {
                    // The data signature stays valid. Only the trusted comment line is edited
                    // after signing: "version:0.9.0" is 13 characters, swapped for
                    // "version:0.9.1". The global signature still covers 0.9.0.
                    std::string signature =
                        t.key().sign(UpdaterTest::package(), "version:0.9.0 file:tesserin-0.9.1-linux-x86_64.tar.gz");
                    signature.replace(signature.find("version:0.9.0"), 13, "version:0.9.1");
                    t.publish(UpdaterTest::package(), signature);
                },
                "更新包签名的可信注释校验失败"},
        Refusal{"comment names another version",
                [](UpdaterRefusal &t) {
                    // A genuine older release, served as if it were 0.9.1.
                    t.publish(UpdaterTest::package(), t.key().sign(UpdaterTest::package(), "version:0.8.0"));
                },
                "更新包签名中的版本（0.8.0）与提供的版本（0.9.1）不符"},
        Refusal{"package signed for another platform",
                [](UpdaterRefusal &t) {
                    // A genuine package of the aarch64 build, listed under x86_64.
                    t.publish(
                        UpdaterTest::package(),
                        t.key().sign(UpdaterTest::package(), "version:0.9.1 file:tesserin-0.9.1-linux-aarch64.tar.gz"));
                },
                "更新包签名中的文件（tesserin-0.9.1-linux-aarch64.tar.gz）不是本平台（linux-x86_64）的更新包"},
        Refusal{"program built for another processor",
                [](UpdaterRefusal &t) {
                    // The package is correctly signed, but its program header names the AArch64
                    // machine. Only the processor check can refuse it.
                    const std::string other =
                        UpdaterTest::package_with(testing::program_file(testing::kElfAArch64, "program 0.9.1"));
                    t.publish(other, t.key().sign(other, kReleaseComment));
                },
                "更新包中的程序是为其他处理器构建的（aarch64），本机为 x86_64"},
        Refusal{"plain http manifest address",
                [](UpdaterRefusal &t) {
                    // A valid release stays on HTTPS, and the plain server's manifest is just
                    // "{}". The refusal can therefore only come from the manifest address's
                    // scheme.
                    t.publish(UpdaterTest::package(), t.key().sign(UpdaterTest::package(), kReleaseComment));
                    t.plain().serve("/latest.json", CannedResponse{200, "{}"});
                    t.changed_options.manifest_url = t.plain().url("/latest.json");
                    t.use_changed_options = true;
                },
                "更新地址必须使用 HTTPS：http://127.0.0.1:"},
        Refusal{"plain http package address",
                [](UpdaterRefusal &t) {
                    // The manifest lists the plain address for the package, while the check itself
                    // runs over HTTPS.
                    t.plain().serve("/tesserin.tar.gz", CannedResponse{200, UpdaterTest::package()});
                    t.publish(UpdaterTest::package(), t.key().sign(UpdaterTest::package(), kReleaseComment), "0.9.1",
                              t.plain().url("/tesserin.tar.gz"));
                },
                "更新包地址必须使用 HTTPS：http://127.0.0.1:"},
        Refusal{"redirect to plain http",
                [](UpdaterRefusal &t) {
                    t.publish(UpdaterTest::package(), t.key().sign(UpdaterTest::package(), kReleaseComment));
                    t.plain().serve("/tesserin.tar.gz", CannedResponse{200, UpdaterTest::package()});
                    // The HTTPS package path answers 302 with a Location on the plain server, so
                    // the refusal comes from following the redirect.
                    t.https().serve("/tesserin.tar.gz",
                                    CannedResponse{302, "", {{"Location", t.plain().url("/tesserin.tar.gz")}}});
                },
                "更新地址被重定向到非 HTTPS 地址，已拒绝"},
        Refusal{"manifest not json",
                [](UpdaterRefusal &t) {
                    t.https().serve("/latest.json", CannedResponse{200, "<html>oops</html>"});
                },
                "更新清单不是有效的 JSON"},
        Refusal{"version not newer",
                [](UpdaterRefusal &t) {
                    // The manifest version equals the running 0.9.0, so the check yields no offer.
                    // The case expects exactly the "no offer" text.
                    t.publish(UpdaterTest::package(), t.key().sign(UpdaterTest::package(), "version:0.9.0"), "0.9.0");
                },
                "no offer"},
        Refusal{"certificate not trusted",
                [](UpdaterRefusal &t) {
                    t.publish(UpdaterTest::package(), t.key().sign(UpdaterTest::package(), kReleaseComment));
                    // With no certificate to trust, the TLS handshake with the self-signed server
                    // fails before any HTTP exchange.
                    t.changed_options.trusted_certificates.clear(); // the system's roots do not know it
                    t.use_changed_options = true;
                },
                "无法连接更新服务器："},
        Refusal{"manifest missing",
                [](UpdaterRefusal &t) {
                    t.https().serve("/latest.json", CannedResponse{404, "no"});
                },
                "更新服务器返回错误（HTTP 404）"},
        Refusal{"no public key configured",
                [](UpdaterRefusal &t) {
                    t.publish(UpdaterTest::package(), t.key().sign(UpdaterTest::package(), kReleaseComment));
                    // Without a public key, nothing can be verified, even though a correct
                    // signature is published.
                    t.changed_options.public_key.clear();
                    t.use_changed_options = true;
                },
                "未配置更新公钥，无法校验更新包"}),
    [](const auto &info) { return testing::case_slug(info.param.name); });

TEST_F(UpdaterTest, CheckGivesUpAtItsLimit)
{
    // The server counts the request but never replies, so only the 300 ms limit passed below can
    // end the check.
    https_.serve("/latest.json", CannedResponse{200, "", {}, true, /*never_answer=*/true});
    Updater updater(options(), &network_);
    std::optional<Expected<std::optional<UpdateOffer>>> result;
    updater.check(std::chrono::milliseconds(300), &updater, [&](auto answer) { result.emplace(std::move(answer)); });
    // 5 seconds leaves ample margin over the 300 ms limit.
    ASSERT_TRUE(testing::wait_until([&] { return result.has_value(); }, 5'000));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error(), "连接更新服务器超时");
}

// A server that keeps sending a few bytes now and then never stalls, so only the download's
// own deadline ends it.
TEST_F(UpdaterTest, TricklingDownloadGivesUpAtItsDeadline)
{
    publish(package(), key_.sign(package(), kReleaseComment));
    // At 100 bytes per 50 ms, this 1 MiB body would take about 524 seconds. Within the 1-second
    // limit, roughly 20 pieces of about 2,000 bytes arrive.
    CannedResponse trickle{200, std::string(1 << 20, 'x')};
    trickle.trickle_every = std::chrono::milliseconds(50);
    https_.serve("/tesserin.tar.gz", trickle);
    const auto offer = check();
    ASSERT_TRUE(offer.ok() && offer->has_value());
    // Taken after the check succeeded, so only the failed install is compared.
    const auto before = tree_.snapshot();

    UpdaterOptions hurried = options();
    // Only the download limit is shortened. The manifest check still uses the fixture's default
    // options.
    hurried.download_limit = std::chrono::milliseconds(1'000);
    const Status status = install(**offer, hurried);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "下载更新包超时，请稍后重试");
    EXPECT_EQ(tree_.snapshot(), before);
    const bool bytes_arrived = std::any_of(events_.begin(), events_.end(), [](const DownloadEvent &event) {
        return event.kind == DownloadEvent::Kind::Progress;
    });
    EXPECT_TRUE(bytes_arrived) << "the server trickled; it did not stall";
}

TEST_F(UpdaterTest, ProgramOutsideAnInstalledTreeInstallsNothing)
{
    publish(package(), key_.sign(package(), kReleaseComment));
    const auto offer = check();
    ASSERT_TRUE(offer.ok() && offer->has_value());
    UpdaterOptions loose = options();
    // An empty prefix means the program is not running from an installed tree. The install must
    // refuse before touching any files.
    loose.install_prefix.clear();
    Updater updater(loose, &network_);
    std::optional<Status> result;
    updater.download_and_install(
        **offer, &updater, [](const DownloadEvent &) {}, [&](Status s) { result = s; });
    ASSERT_TRUE(testing::wait_until([&] { return result.has_value(); }));
    EXPECT_EQ(result->error(), "当前程序不是从安装目录运行的，无法自动安装更新");
}

// What the pages see: a numbered handle with the offer, progress as JSON, and a handle that
// is gone once closed.
TEST_F(UpdaterTest, PageOperationsHandOutAndForgetHandles)
{
    publish(package(), key_.sign(package(), kReleaseComment));
    // Replaces the manifest with one lacking notes and date, so the offer's body and date come
    // back as JSON null.
    https_.serve("/latest.json", CannedResponse{200, Json{{"version", "0.9.1"},
                                                          {"platforms",
                                                           {{"linux-x86_64",
                                                             {{"url", https_.url("/tesserin.tar.gz")},
                                                              {"signature", key_.sign(package(), kReleaseComment)}}}}}}
                                                         .dump()});
    UpdateOperations operations(std::make_unique<Updater>(options(), &network_));
    QObject context;
    const auto run = [&](const std::function<void(UpdateOperations::Answer)> &start) {
        std::optional<Expected<Json>> result;
        start([&](Expected<Json> answer) { result.emplace(std::move(answer)); });
        EXPECT_TRUE(testing::wait_until([&] { return result.has_value(); }, 20'000));
        return result.value_or(Expected<Json>(fail("no answer")));
    };

    // The first check hands out handle 1, returned as "rid" next to the offer fields.
    const auto found = run([&](auto answer) { operations.check({{"timeout_ms", 15000}}, &context, answer); });
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(
        found->dump(),
        Json({{"rid", 1}, {"version", "0.9.1"}, {"date", nullptr}, {"body", nullptr}, {"current_version", "0.9.0"}})
            .dump());

    std::vector<Json> progress;
    const auto installed = run([&](auto answer) {
        operations.download_and_install(
            {{"rid", 1}}, &context, [&](const Json &event) { progress.push_back(event); }, answer);
    });
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_TRUE(installed->is_null());
    ASSERT_GE(progress.size(), 3u);
    // Progress reaches the page as JSON: Started with content_length, Progress with an unsigned
    // chunk_length, and Finished with no other field.
    EXPECT_EQ(progress.front().dump(), Json({{"event", "Started"}, {"content_length", package().size()}}).dump());
    EXPECT_EQ(progress[1]["event"], "Progress");
    EXPECT_TRUE(progress[1]["chunk_length"].is_number_unsigned());
    EXPECT_EQ(progress.back().dump(), R"({"event":"Finished"})");
    EXPECT_EQ(testing::read_file(tree_.prefix / "bin/tesserin"), program());

    // After close, handle 1 is gone. A handle never issued (7) and a missing rid each give the
    // same "expired" error.
    EXPECT_TRUE(run([&](auto answer) { operations.close({{"rid", 1}}, answer); })->is_null());
    for (const Json &args : {Json{{"rid", 1}}, Json{{"rid", 7}}, Json::object()}) {
        const auto gone = run([&](auto answer) { operations.download_and_install(args, &context, {}, answer); });
        ASSERT_FALSE(gone.ok()) << args.dump();
        EXPECT_EQ(gone.error(), "该更新已失效，请重新检查更新");
    }
    // A non-numeric timeout_ms must be rejected rather than treated as a limit.
    const auto bad_limit = run([&](auto answer) { operations.check({{"timeout_ms", "soon"}}, &context, answer); });
    EXPECT_FALSE(bad_limit.ok());
}

TEST(InstalledPrefix, RecognisesOnlyAnInstalledLayout)
{
    testing::TempDir folder;
    testing::InstalledTree tree(folder / "prefix");
    // A fresh InstalledTree is recognised, and its prefix is the folder above bin.
    EXPECT_EQ(installed_prefix_of(tree.prefix / "bin/tesserin"), tree.prefix);
    // A program in a build folder, with no installed layout around it, yields an empty path.
    EXPECT_EQ(installed_prefix_of(folder / "build/src/tesserin"), std::filesystem::path());
    std::filesystem::remove(tree.prefix / "share/applications/tesserin.desktop");
    // Removing only the desktop entry is enough to make the layout unrecognised.
    EXPECT_EQ(installed_prefix_of(tree.prefix / "bin/tesserin"), std::filesystem::path());
}

} // namespace
} // namespace tesserin
