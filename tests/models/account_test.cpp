#include "models/account.h"

#include <gtest/gtest.h>

namespace tesserin {
namespace {

TEST(UserProfileTest, EmptyObjectGivesDefaultsWrittenWithAllTwelveKeys)
{
    auto profile = user_profile_from_text("{}");
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, UserProfile{});
    EXPECT_EQ(to_compact(user_profile_to_json(*profile)),
              R"({"id":0,"username":"","display_name":null,"avatar_url":null,"role":"","phone":null,)"
              R"("vip_status":"","vip_days_left":null,"vip_expires_at":null,"has_password":false,)"
              R"("wechat_bound":false,"created_at":""})");
}

TEST(UserProfileTest, FullProfileRoundTripsAndDropsUnknownKeys)
{
    const char *text =
        R"({"id":42,"username":"li","display_name":"小李","avatar_url":"/a.png","role":"user","phone":"13800000000",)"
        R"("vip_status":"active","vip_days_left":-3,"vip_expires_at":"2027-01-01","has_password":true,)"
        R"("wechat_bound":true,"created_at":"2026-01-01T00:00:00Z","extra":{"nested":[1,2]}})";
    auto profile = user_profile_from_text(text);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->vip_days_left, -3);
    EXPECT_EQ(profile->display_name, "小李");
    const std::string written = to_compact(user_profile_to_json(*profile));
    EXPECT_EQ(written.find("extra"), std::string::npos);
    EXPECT_EQ(user_profile_from_text(written), profile);
}

TEST(UserProfileTest, NullOptionalIsNoneAndWrittenAsNull)
{
    auto profile = user_profile_from_text(R"({"display_name":null})");
    ASSERT_TRUE(profile);
    EXPECT_FALSE(profile->display_name);
    EXPECT_TRUE(user_profile_to_json(*profile)["display_name"].is_null());
}

TEST(UserProfileTest, KeyDifferingInCapitalsIsIgnored)
{
    auto profile = user_profile_from_text(R"({"Username":"x","ID":"not a number"})");
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->username, "");
    EXPECT_EQ(profile->id, 0);
}

TEST(UserProfileTest, RepeatedKeysThatAreNotFieldsAreSkipped)
{
    auto profile = user_profile_from_text(R"({"id":3,"extra":1,"extra":2,"meta":{"k":[1],"k":null}})");
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->id, 3);
}

struct RejectCase {
    const char *name;
    const char *text;
};

void PrintTo(const RejectCase &c, std::ostream *os)
{
    *os << c.name;
}

class UserProfileRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(UserProfileRejectTest, FailsTheWholeRecord)
{
    EXPECT_FALSE(user_profile_from_text(GetParam().text)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, UserProfileRejectTest,
    ::testing::Values(RejectCase{"role_null", R"({"role":null})"}, RejectCase{"id_fraction", R"({"id":12.0})"},
                      RejectCase{"id_exponent", R"({"id":1e3})"}, RejectCase{"id_digits_string", R"({"id":"12"})"},
                      RejectCase{"id_null", R"({"id":null})"},
                      RejectCase{"days_left_fraction", R"({"vip_days_left":1.5})"},
                      RejectCase{"flag_number", R"({"has_password":1})"},
                      RejectCase{"flag_null", R"({"wechat_bound":null})"},
                      RejectCase{"same_key_twice_equal", R"({"id":1,"id":1})"}, RejectCase{"array_form", R"([1,"li"])"},
                      RejectCase{"null", "null"}, RejectCase{"trailing_text", "{} {}"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TokenPayloadTest, DecodesFromAValueInsideALargerDocument)
{
    auto status = parse_strict(
        R"({"status":"confirmed","token":{"access_token":"tok","username":"li","display_name":null,"role":"user",)"
        R"("has_password":false,"wechat_bound":true,"token_type":"bearer"}})");
    ASSERT_TRUE(status);
    auto payload = token_payload_from_value((*status)["token"]);
    ASSERT_TRUE(payload);
    TokenPayload expected;
    expected.access_token = "tok";
    expected.username = "li";
    expected.role = "user";
    expected.wechat_bound = true;
    EXPECT_EQ(*payload, expected);
}

TEST(TokenPayloadTest, RejectsWrongTypesAndNonObjects)
{
    EXPECT_FALSE(token_payload_from_value(*parse_strict(R"({"access_token":null})")));
    EXPECT_FALSE(token_payload_from_value(*parse_strict(R"({"has_password":"true"})")));
    EXPECT_FALSE(token_payload_from_value(Json(nullptr)));
    EXPECT_FALSE(token_payload_from_value(Json::array()));
    EXPECT_TRUE(token_payload_from_value(Json::object()));
}

} // namespace
} // namespace tesserin
