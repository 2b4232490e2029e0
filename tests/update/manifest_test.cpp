/*
 * Tests of parse_update_manifest, which reads manifest text for one platform and the running
 * version. It returns an error text, no offer, or an offer with version, notes, date, package
 * address and signature. Every test patches one valid manifest, so a case states only what it
 * changes, and refusals are checked as exact texts.
 */
#include <gtest/gtest.h>

#include "models/json.h"
#include "support/case_names.h"
#include "update/manifest.h"

namespace tesserin {
namespace {

// Older than the manifest's own 0.9.1, so an unpatched manifest is an offer.
constexpr const char *kRunning = "0.9.0";

// JSON merge patch rules apply: a null value deletes the key and nested objects merge. So
// {{"version", nullptr}} removes the version, and a platform patch keeps sibling fields such as
// the signature unless it sets them.
std::string manifest(const Json &changes)
{
    Json body = {
        {"version", "0.9.1"},
        {"notes", "- 修复\n- 新增"},
        {"pub_date", "2026-12-01T08:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://updates.example/tesserin-0.9.1.tar.gz"}, {"signature", "c2ln"}}}}}};
    body.merge_patch(changes);
    return body.dump();
}

TEST(UpdateManifest, ReadsTheOfferForThisPlatform)
{
    const auto offer = parse_update_manifest(manifest(Json::object()), "linux-x86_64", kRunning);
    ASSERT_TRUE(offer.ok()) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "0.9.1");
    EXPECT_EQ((*offer)->notes, "- 修复\n- 新增");
    EXPECT_EQ((*offer)->pub_date, "2026-12-01T08:00:00Z");
    EXPECT_EQ((*offer)->url, "https://updates.example/tesserin-0.9.1.tar.gz");
    EXPECT_EQ((*offer)->signature, "c2ln");
}

TEST(UpdateManifest, NotesAndDateMayBeAbsent)
{
    const auto offer =
        parse_update_manifest(manifest({{"notes", nullptr}, {"pub_date", nullptr}}), "linux-x86_64", kRunning);
    // Deleting these keys through the patch must give empty texts, not a refusal.
    ASSERT_TRUE(offer.ok() && offer->has_value()) << (offer.ok() ? "" : offer.error());
    EXPECT_EQ((*offer)->notes, "");
    EXPECT_EQ((*offer)->pub_date, "");
}

// A version that is not newer is no offer, even when the rest of the manifest would be refused.
TEST(UpdateManifest, VersionNotNewerIsNoOffer)
{
    // Covers an equal version, an older one, a pre-release of the running version and a v-prefixed
    // equal one. Each must return ok with no value.
    for (const char *version : {"0.9.0", "0.8.9", "0.9.0-rc.1", "v0.9.0"}) {
        const auto offer = parse_update_manifest(manifest({{"version", version}, {"platforms", Json::object()}}),
                                                 "linux-x86_64", kRunning);
        ASSERT_TRUE(offer.ok()) << version << ": " << offer.error();
        EXPECT_FALSE(offer->has_value()) << version;
    }
}

struct RefusalCase {
    const char *name;
    std::string body;
    const char *error;
};

class ManifestRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ManifestRefusal, GivesAClearText)
{
    // Every case uses the same platform and running version, so the texts naming linux-x86_64 come
    // from the platform argument.
    const auto offer = parse_update_manifest(GetParam().body, "linux-x86_64", kRunning);
    ASSERT_FALSE(offer.ok());
    EXPECT_EQ(offer.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestRefusal,
    ::testing::Values(
        RefusalCase{"html page", "<html>502 Bad Gateway</html>", "更新清单不是有效的 JSON"},
        RefusalCase{"truncated", manifest(Json::object()).substr(0, 40), "更新清单不是有效的 JSON"},
        RefusalCase{"empty", "", "更新清单不是有效的 JSON"},
        RefusalCase{"array", "[]", "更新清单的格式无效：应为 JSON 对象"},
        RefusalCase{"no version", manifest({{"version", nullptr}}), "更新清单缺少版本号"},
        RefusalCase{"number version", manifest({{"version", 1}}), "更新清单缺少版本号"},
        RefusalCase{"bad version", manifest({{"version", "next"}}), "更新清单中的版本号无效：next"},
        RefusalCase{"numeric notes", manifest({{"notes", 5}}), "更新清单的格式无效：notes 和 pub_date 应为文本"},
        RefusalCase{"other platform only",
                    manifest({{"platforms", {{"linux-x86_64", nullptr}, {"darwin-x86_64", {{"url", "https://a/b"}}}}}}),
                    "更新清单中没有适用于本平台（linux-x86_64）的更新包"},
        RefusalCase{"no signature", manifest({{"platforms", {{"linux-x86_64", {{"signature", nullptr}}}}}}),
                    "更新清单中本平台（linux-x86_64）的更新包缺少地址或签名"},
        RefusalCase{"plain http package",
                    manifest({{"platforms", {{"linux-x86_64", {{"url", "http://updates.example/t.tar.gz"}}}}}}),
                    "更新包地址必须使用 HTTPS：http://updates.example/t.tar.gz"},
        RefusalCase{"file package", manifest({{"platforms", {{"linux-x86_64", {{"url", "file:///tmp/t.tar.gz"}}}}}}),
                    "更新包地址必须使用 HTTPS：file:///tmp/t.tar.gz"}),
    [](const auto &info) { return testing::case_slug(info.param.name); });

} // namespace
} // namespace tesserin
