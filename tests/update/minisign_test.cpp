/*
 * Tests of the minisign code: parsing public keys and signature files, verifying bytes, and
 * verify_update_package. That last function also requires the trusted comment to name the offered
 * version and this platform's package file. TestSigningKey from the fixture signs in both the
 * prehashed and plain forms. One test runs the real minisign tool through QProcess, and refusals
 * are matched on the start of their text.
 */
#include <fstream>
#include <functional>

#include <QProcess>

#include <gtest/gtest.h>

#include "support/case_names.h"
#include "support/helpers.h"
#include "update/minisign.h"
#include "update/updater.h"
#include "update_fixture.h"

namespace tesserin {
namespace {

using testing::TestSigningKey;

// Contains non-printing bytes so verification is exercised on binary data, not only text.
constexpr std::string_view kPackage = "package bytes \x01\x02\x03 and more";
constexpr const char *kPlatform = "linux-x86_64";
// The trusted comment of a release as it is published: its version and its package's name.
constexpr const char *kReleaseComment = "version:0.9.1 file:tesserin-0.9.1-linux-x86_64.tar.gz";

// Parses the key, parses the signature and then verifies, stopping at the first failure so each
// error text reaches the test unchanged.
Status verify_text(const std::string &public_key, const std::string &signature, std::string_view data)
{
    const auto key = parse_minisign_public_key(public_key);
    if (!key)
        return fail(key.error());
    const auto parsed = parse_minisign_signature(signature);
    if (!parsed)
        return fail(parsed.error());
    return verify_minisign(*key, *parsed, data);
}

// Replaces the line `index` (0-based) of a signature file.
std::string with_line(const std::string &file, int index, const std::string &line)
{
    // Lines are kept without their newline and each gets one back when joined, so a file ending in
    // a newline comes out the same apart from the replaced line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        const auto end = file.find('\n', start);
        lines.push_back(file.substr(start, end - start));
        start = end + 1;
    }
    // index must be below the line count; vector indexing is unchecked.
    lines[std::size_t(index)] = line;
    std::string out;
    for (const auto &each : lines)
        out += each + "\n";
    return out;
}

TEST(Minisign, AcceptsBothFormsFromTheRightKey)
{
    TestSigningKey key;
    // In the prehashed form the signature covers a BLAKE2b hash of the data, and in the plain form
    // the data itself. Both must verify with the same key, and the parsed flag must report the
    // form used.
    for (const bool prehashed : {true, false}) {
        const std::string signature = key.sign(kPackage, "timestamp:1 version:0.9.1", prehashed);
        const Status status = verify_text(key.public_key_setting(), signature, kPackage);
        EXPECT_TRUE(status.ok()) << (prehashed ? "prehashed: " : "plain: ") << status.error();
        const auto parsed = parse_minisign_signature(testing::base64(signature));
        ASSERT_TRUE(parsed.ok()) << "the base64 form of the file is read too";
        EXPECT_EQ(parsed->prehashed, prehashed);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1 version:0.9.1");
    }
}

struct TamperCase {
    const char *name;
    // Takes the package bytes by reference so a case can alter them after signing; the test then
    // verifies against the altered bytes.
    std::function<std::string(const TestSigningKey &, std::string &data)> signature;
    const char *error; // start of the expected text
};

class MinisignRefusal : public ::testing::TestWithParam<TamperCase> {};

TEST_P(MinisignRefusal, RefusesWithAClearText)
{
    TestSigningKey key;
    std::string data(kPackage);
    const std::string signature = GetParam().signature(key, data);
    const Status status = verify_text(key.public_key_setting(), signature, data);
    ASSERT_FALSE(status.ok());
    // rfind at position 0 matches only at the start, so the error must begin with the expected
    // text and may carry details after it.
    EXPECT_EQ(status.error().rfind(GetParam().error, 0), 0u) << status.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinisignRefusal,
    ::testing::Values(TamperCase{"tampered package prehashed",
                                 [](const TestSigningKey &key, std::string &data) {
                                     const std::string signature = key.sign(data, "version:0.9.1", true);
                                     // Changes one byte after signing, so the signature no longer
                                     // matches.
                                     data[3] ^= 0x20;
                                     return signature;
                                 },
                                 "更新包的签名校验失败：内容与签名不符"},
                      TamperCase{"tampered package plain",
                                 [](const TestSigningKey &key, std::string &data) {
                                     const std::string signature = key.sign(data, "version:0.9.1", false);
                                     data += '!';
                                     return signature;
                                 },
                                 "更新包的签名校验失败：内容与签名不符"},
                      TamperCase{"signed by another key with another id",
                                 [](const TestSigningKey &, std::string &data) {
                                     // A fresh key has its own key id, so the refusal is the key
                                     // mismatch, not a content mismatch.
                                     return TestSigningKey().sign(data, "version:0.9.1");
                                 },
                                 "更新包由另一把密钥签名"},
                      TamperCase{"another key posing with the configured id",
                                 [](const TestSigningKey &key, std::string &data) {
                                     // Copying the configured key id gets past the id comparison,
                                     // so the refusal must come from the Ed25519 check itself.
                                     TestSigningKey impostor;
                                     impostor.set_key_id(key.key_id());
                                     return impostor.sign(data, "version:0.9.1");
                                 },
                                 "更新包的签名校验失败：内容与签名不符"},
                      TamperCase{"tampered trusted comment",
                                 [](const TestSigningKey &key, std::string &data) {
                                     // The third line of a minisign signature file is the trusted
                                     // comment, which the global signature covers, so editing it
                                     // without re-signing must be refused.
                                     return with_line(key.sign(data, "version:0.9.1"), 2,
                                                      "trusted comment: version:9.9.9");
                                 },
                                 "更新包签名的可信注释校验失败"},
                      TamperCase{"algorithm switched to plain",
                                 [](const TestSigningKey &key, std::string &data) {
                                     // The same signature bytes claimed for the other form must not pass either.
                                     std::string file = key.sign(data, "version:0.9.1", true);
                                     // Rebuilds the binary signature line with the plain-form tag
                                     // "Ed" in place of the prehashed "ED", keeping the key id and
                                     // signature bytes. Only the claimed form changes.
                                     const auto parsed = parse_minisign_signature(file);
                                     std::string raw = "Ed" +
                                                       std::string(parsed->key_id.begin(), parsed->key_id.end()) +
                                                       std::string(parsed->signature.begin(), parsed->signature.end());
                                     return with_line(file, 1, testing::base64(raw));
                                 },
                                 "更新包的签名校验失败：内容与签名不符"},
                      TamperCase{"not a signature",
                                 [](const TestSigningKey &, std::string &) { return std::string("hello"); },
                                 "更新包的签名格式无效"},
                      TamperCase{"three lines",
                                 [](const TestSigningKey &key, std::string &data) {
                                     const std::string file = key.sign(data, "version:0.9.1");
                                     // rfind from size - 2 finds the newline before the final one,
                                     // so the result keeps the first three lines and drops the
                                     // global signature line.
                                     return file.substr(0, file.rfind('\n', file.size() - 2) + 1);
                                 },
                                 "更新包的签名格式无效"}),
    [](const auto &info) { return testing::case_slug(info.param.name); });

TEST(Minisign, RefusesMalformedPublicKeys)
{
    TestSigningKey key;
    // Empty text, a too-short value, a truncated key setting and a key file whose key line is not
    // base64 must all fail.
    for (const std::string text : {std::string(""), std::string("RWQ="), key.public_key_setting().substr(0, 100),
                                   testing::base64("untrusted comment: x\nnot base64!\n")}) {
        EXPECT_FALSE(parse_minisign_public_key(text).ok()) << text;
    }
}

// The files that Debian's minisign tool writes, in both of its signature forms, verify here,
// with the key given as the base64 of its public-key file as the build settings carry it.
TEST(Minisign, ReadsTheMinisignToolsFiles)
{
    testing::TempDir folder;
    // Each run waits up to 30 seconds and needs a normal exit with code 0. These checks are not
    // fatal, so later steps still run.
    const auto run = [&](const QStringList &arguments) {
        QProcess minisign;
        minisign.setWorkingDirectory(QString::fromStdString(folder.path().string()));
        minisign.start("minisign", arguments);
        EXPECT_TRUE(minisign.waitForFinished(30000));
        EXPECT_EQ(minisign.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(minisign.exitCode(), 0) << minisign.readAllStandardError().toStdString();
    };
    // -G makes a key pair and -W skips the password. The tool runs in the temporary folder, so the
    // relative file names land there.
    run({"-G", "-W", "-p", "tool.pub", "-s", "tool.key"});
    std::ofstream(folder / "package.tar.gz") << kPackage;
    // -S signs the file named by -m into the -x output with -t as the trusted comment; the next
    // call adds -l for the plain form.
    run({"-S", "-s", "tool.key", "-m", "package.tar.gz", "-x", "prehashed.minisig", "-t", kReleaseComment});
    run({"-S", "-l", "-s", "tool.key", "-m", "package.tar.gz", "-x", "plain.minisig", "-t", kReleaseComment});

    const std::string public_key = testing::base64(testing::read_file(folder / "tool.pub"));
    // Pins the encoded length so a change in the tool's key-file layout is noticed.
    EXPECT_EQ(public_key.size(), 152u);
    for (const char *name : {"prehashed.minisig", "plain.minisig"}) {
        const std::string signature = testing::read_file(folder / name);
        EXPECT_TRUE(verify_update_package(kPackage, signature, public_key, "0.9.1", kPlatform).ok()) << name;
        // A valid signature alone is not enough: another offered version, another platform or
        // changed bytes must each be refused.
        const Status other = verify_update_package(kPackage, signature, public_key, "0.9.2", kPlatform);
        EXPECT_FALSE(other.ok()) << name;
        const Status other_platform = verify_update_package(kPackage, signature, public_key, "0.9.1", "linux-aarch64");
        EXPECT_FALSE(other_platform.ok()) << name;
        const Status tampered =
            verify_update_package(std::string(kPackage) + "x", signature, public_key, "0.9.1", kPlatform);
        EXPECT_FALSE(tampered.ok()) << name;
    }
    // Confirms the default run produced the prehashed form and -l the plain one, so both forms
    // were really exercised.
    EXPECT_TRUE(parse_minisign_signature(testing::read_file(folder / "prehashed.minisig"))->prehashed);
    EXPECT_FALSE(parse_minisign_signature(testing::read_file(folder / "plain.minisig"))->prehashed);
}

// Prefixes of the two refusals for a trusted comment naming the wrong version or the wrong package
// file.
constexpr const char *kWrongVersion = "更新包签名中的版本";
constexpr const char *kWrongFile = "更新包签名中的文件";

struct CommentCase {
    const char *comment;
    const char *refusal; // start of the refusal text, or nullptr when the comment is accepted
};

class TrustedComment : public ::testing::TestWithParam<CommentCase> {};

// The trusted comment must name exactly the offered version, so that a validly signed older
// package cannot be served under a newer version number, and this platform's package, so that
// a validly signed package of another platform cannot be listed under this one and installed.
TEST_P(TrustedComment, MustNameTheOfferedVersionAndThisPlatformsPackage)
{
    TestSigningKey key;
    const Status status = verify_update_package(kPackage, key.sign(kPackage, GetParam().comment),
                                                key.public_key_setting(), "0.9.1", kPlatform);
    // Passing must coincide with a null refusal.
    EXPECT_EQ(status.ok(), GetParam().refusal == nullptr) << status.error();
    if (GetParam().refusal)
        EXPECT_EQ(status.error().rfind(GetParam().refusal, 0), 0u) << status.error();
}

// Tokens may be separated by spaces or tabs, appear in any order, sit among other tokens, and the
// version may carry a leading v. The version token must appear exactly once, as a whole token,
// equal to the offered version. The file token must name exactly this version's package for this
// platform, with no folder, suffix or second file token. A comment without a version gets the
// version refusal even if it has a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedComment,
    ::testing::Values(CommentCase{kReleaseComment, nullptr},
                      CommentCase{"timestamp:1765000000\tfile:tesserin-0.9.1-linux-x86_64.tar.gz"
                                  "\tversion:0.9.1",
                                  nullptr},
                      CommentCase{"version:v0.9.1 file:tesserin-0.9.1-linux-x86_64.tar.gz hashed", nullptr},
                      CommentCase{"version:0.9.0", kWrongVersion}, CommentCase{"version:0.9.10", kWrongVersion},
                      CommentCase{"file:tesserin-0.9.1.tar.gz", kWrongVersion},
                      CommentCase{"version:0.9.1 version:0.8.0", kWrongVersion},
                      CommentCase{"myversion:0.9.1", kWrongVersion}, CommentCase{"", kWrongVersion},
                      CommentCase{"version:0.9.1 file:tesserin-0.9.1-linux-aarch64.tar.gz", kWrongFile},
                      CommentCase{"version:0.9.1 file:tesserin-0.9.1-darwin-x86_64.tar.gz", kWrongFile},
                      CommentCase{"version:0.9.1", kWrongFile},
                      CommentCase{"version:0.9.1 file:tesserin-0.9.1-linux-x86_64.tar.gz.part", kWrongFile},
                      CommentCase{"version:0.9.1 file:other/tesserin-0.9.1-linux-x86_64.tar.gz", kWrongFile},
                      CommentCase{"version:0.9.1 file:-linux-x86_64.tar.gz", kWrongFile},
                      CommentCase{"version:0.9.1 file:tesserin-0.9.1-linux-x86_64.tar.gz "
                                  "file:tesserin-0.9.1-linux-aarch64.tar.gz",
                                  kWrongFile}),
    [](const auto &info) { return testing::case_slug(std::to_string(info.index) + " " + info.param.comment); });

TEST(Minisign, NoConfiguredKeyRefusesEveryPackage)
{
    TestSigningKey key;
    // With an empty key setting every package is refused with this fixed text, even one correctly
    // signed with a matching comment.
    const Status status = verify_update_package(kPackage, key.sign(kPackage, kReleaseComment), "", "0.9.1", kPlatform);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "未配置更新公钥，无法校验更新包");
}

} // namespace
} // namespace tesserin
