#include <gtest/gtest.h>

#include "api/profile.h"
#include "api/registration.h"
#include "api_fixture.h"

namespace tesserin::testing {
namespace {

constexpr const char *kDemoProfile =
    R"({"id":1,"username":"demo","display_name":"演示用户","avatar_url":"/static/avatars/demo.png",)"
    R"("role":"publisher","phone":"13800138000","vip_status":"active","vip_days_left":180,)"
    R"("vip_expires_at":"2027-06-11T00:00:00Z","has_password":true,"wechat_bound":false,)"
    R"("created_at":"2026-01-05T09:00:00Z"})";

class Profile : public ApiTest {
  protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        store_session();
        // Stale account fields, so copying them from the profile shows.
        app.settings.display_name = "旧名";
        app.settings.avatar_url.reset();
        app.settings.role = "reader";
        app.settings.theme = "dark";
        ASSERT_TRUE(save_settings(app.settings_path, app.settings).ok());
    }
};

TEST_F(Profile, GetMeAnswersTheProfileAndCopiesItsAccountFields)
{
    app.settings.username = "local-name";
    const Answer answer = run([](AppState &a, Reply r) { get_me(a, r); });

    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, kDemoProfile);
    const Json request = only_request();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/api/auth/me");
    EXPECT_EQ(request_body_text(request), "");
    const Settings saved = saved_settings();
    EXPECT_EQ(saved, app.settings);
    EXPECT_EQ(saved.display_name, "演示用户");
    EXPECT_EQ(saved.avatar_url, "/static/avatars/demo.png");
    EXPECT_EQ(saved.role, "publisher");
    EXPECT_EQ(saved.username, "local-name");
    EXPECT_EQ(saved.token, kDemoToken);
    EXPECT_EQ(saved.theme, "dark");
}

TEST_F(Profile, ProfileWithoutOptionalFieldsClearsThemAndWritesNulls)
{
    service().control("fault", {{"path", "/api/auth/me"}, {"status", 200}, {"body", "{}"}, {"times", 1}});
    const Answer answer = run([](AppState &a, Reply r) { get_me(a, r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"id":0,"username":"","display_name":null,"avatar_url":null,"role":"","phone":null,)"
                           R"("vip_status":"","vip_days_left":null,"vip_expires_at":null,"has_password":false,)"
                           R"("wechat_bound":false,"created_at":""})");
    EXPECT_EQ(saved_settings().display_name, std::nullopt);
    EXPECT_EQ(saved_settings().role, "");
}

TEST_F(Profile, ProfileThatDoesNotDecodeChangesNothing)
{
    const Settings before = app.settings;
    for (const char *body : {R"({"role":null})", R"({"id":"1"})", "[]", R"({"id":1,"id":1})"}) {
        service().control("fault", {{"path", "/api/auth/me"}, {"status", 200}, {"body", body}, {"times", 1}});
        const Answer answer = run([](AppState &a, Reply r) { get_me(a, r); });
        EXPECT_FALSE(answer.ok) << body;
        EXPECT_EQ(answer.text, "error decoding response body");
    }
    EXPECT_EQ(app.settings, before);
}

struct BodyCase {
    const char *name;
    const char *method;
    const char *path;
    std::function<void(AppState &, Reply)> run;
    const char *body;
};

void PrintTo(const BodyCase &c, std::ostream *out)
{
    *out << c.name;
}

const BodyCase kBodies[] = {
    {"update_profile_absent_is_null", "PATCH", "/api/auth/me",
     [](AppState &a, Reply r) { update_profile(a, std::nullopt, r); }, R"({"display_name":null})"},
    {"update_profile_empty", "PATCH", "/api/auth/me", [](AppState &a, Reply r) { update_profile(a, "", r); },
     R"({"display_name":""})"},
    {"update_profile_spaces_kept", "PATCH", "/api/auth/me",
     [](AppState &a, Reply r) { update_profile(a, " 新 名 ", r); }, R"({"display_name":" 新 名 "})"},
    {"change_password_only_new", "POST", "/api/auth/change-password",
     [](AppState &a, Reply r) { change_password(a, std::nullopt, "n3w-pass", std::nullopt, r); },
     R"({"new_password":"n3w-pass"})"},
    {"change_password_empty_old_sent", "POST", "/api/auth/change-password",
     [](AppState &a, Reply r) { change_password(a, std::string(), "n3w-pass", std::nullopt, r); },
     R"({"new_password":"n3w-pass","old_password":""})"},
    {"change_password_all", "POST", "/api/auth/change-password",
     [](AppState &a, Reply r) { change_password(a, std::string("demo123"), " n ", std::string(" Neo "), r); },
     R"({"new_password":" n ","old_password":"demo123","username":" Neo "})"},
    {"bind_phone", "POST", "/api/auth/bind-phone",
     [](AppState &a, Reply r) { bind_phone(a, " 13700137000", "654321 ", r); },
     R"({"phone":" 13700137000","sms_code":"654321 "})"},
};

class ProfileBodies : public Profile, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(ProfileBodies, SendSortedCompactJsonWithTheToken)
{
    const BodyCase &c = GetParam();
    (void)run(c.run);
    const Json request = only_request();
    EXPECT_EQ(request["method"], c.method);
    EXPECT_EQ(request["path"], c.path);
    EXPECT_EQ(request_body_text(request), c.body);
    EXPECT_EQ(request["headers"].value("content-type", ""), "application/json");
    EXPECT_EQ(request["headers"].value("authorization", ""), "Bearer demo-token");
}

INSTANTIATE_TEST_SUITE_P(Requests, ProfileBodies, ::testing::ValuesIn(kBodies),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Profile, UpdateProfileStoresTheNewDisplayName)
{
    const Answer answer = run([](AppState &a, Reply r) { update_profile(a, std::string("新名字"), r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["display_name"], "新名字");
    EXPECT_EQ(saved_settings().display_name, "新名字");
    EXPECT_EQ(saved_settings().role, "publisher");
}

TEST_F(Profile, ChangePasswordWithNewNameStoresItUntrimmed)
{
    service().control("fault", {{"path", "/api/auth/change-password"}, {"status", 204}, {"body", ""}, {"times", 1}});
    const Answer answer =
        run([](AppState &a, Reply r) { change_password(a, std::string("demo123"), "x", std::string(" neo "), r); });
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(app.settings.username, " neo ");
    EXPECT_EQ(saved_settings().username, " neo ");
    EXPECT_EQ(saved_settings().token, kDemoToken);
    EXPECT_EQ(saved_settings().display_name, "旧名");
}

TEST_F(Profile, ChangePasswordWithoutNameLeavesTheSettings)
{
    const std::string file_before = read_file(app.settings_path);
    const Answer answer =
        run([](AppState &a, Reply r) { change_password(a, std::string("demo123"), "brand-new", std::nullopt, r); });
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(read_file(app.settings_path), file_before);
}

TEST_F(Profile, ChangePasswordRefusalIsTheDetailAndLeavesTheSettings)
{
    const Settings before = app.settings;
    const Answer answer =
        run([](AppState &a, Reply r) { change_password(a, std::string("wrong-old"), "brand-new", "neo", r); });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "当前密码错误");
    EXPECT_EQ(answer.text.find("wrong-old"), std::string::npos);
    EXPECT_EQ(app.settings, before);
}

TEST_F(Profile, BindPhoneFollowsTheProfilesAvatar)
{
    service().control("fault", {{"path", "/api/auth/bind-phone"},
                                {"status", 200},
                                {"body", R"({"id":1,"username":"demo","avatar_url":"/new.png","phone":"137"})"},
                                {"times", 1}});
    const Answer answer = run([](AppState &a, Reply r) { bind_phone(a, "137", "1", r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["phone"], "137");
    EXPECT_EQ(saved_settings().avatar_url, "/new.png");
    EXPECT_EQ(saved_settings().display_name, std::nullopt);
}

TEST_F(Profile, BindPhoneWithTheServicesCode)
{
    service().control("config", {{"sms_required", true}});
    ASSERT_TRUE(run([](AppState &a, Reply r) { send_sms(a, "13700137000", std::string("bind"), r); }).ok);
    const Answer answer = run([](AppState &a, Reply r) { bind_phone(a, "13700137000", "123456", r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["phone"], "13700137000");
    EXPECT_EQ(saved_settings().display_name, "演示用户");
}

class ProfileWrites : public Profile, public ::testing::WithParamInterface<std::size_t> {};

// The service has made the change; only the local copy could not be written.
TEST_P(ProfileWrites, FailedSettingsWriteRejectsAfterTheServiceChange)
{
    const std::function<void(AppState &, Reply)> commands[] = {
        [](AppState &a, Reply r) { get_me(a, r); },
        [](AppState &a, Reply r) { update_profile(a, std::string("又一个名字"), r); },
        [](AppState &a, Reply r) {
            upload_avatar(a, {0x89, 'P', 'N', 'G'}, "a.png", "image/png", r);
        },
        [](AppState &a, Reply r) { change_password(a, std::string("demo123"), "brand-new", std::string("neo"), r); },
    };
    block_settings_writes(app.settings_path);
    const Answer answer = run(commands[GetParam()]);
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.text.empty());
    EXPECT_EQ(api_requests().size(), 1u);
    EXPECT_EQ(api_requests()[0]["headers"].value("authorization", ""), "Bearer demo-token");
}

INSTANTIATE_TEST_SUITE_P(Commands, ProfileWrites, ::testing::Range<std::size_t>(0, 4));

class Avatar : public Profile {};

TEST_F(Avatar, UploadsOneFilePartAndStoresTheNewAddress)
{
    const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x00, '\r', '\n', 0xFF};
    const Answer answer = run([&](AppState &a, Reply r) { upload_avatar(a, bytes, "头像.png", "image/png", r); });

    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string avatar = answer.json()["avatar_url"];
    EXPECT_TRUE(avatar.starts_with("/static/avatars/u1-"));
    EXPECT_EQ(saved_settings().avatar_url, avatar);

    const Json request = only_request();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/api/avatars");
    EXPECT_EQ(request["headers"].value("authorization", ""), "Bearer demo-token");
    const std::string type = request["headers"].value("content-type", "");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    const std::string boundary = type.substr(std::string("multipart/form-data; boundary=").size());
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"头像.png\"\r\n"
                                 "Content-Type: image/png\r\n\r\n" +
                                 std::string(bytes.begin(), bytes.end()) + "\r\n--" + boundary + "--\r\n";
    const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(request.value("body_base64", "")));
    EXPECT_EQ(raw.toStdString(), expected);

    // What the service stored is what was sent.
    const Answer fetched = run([](AppState &a, Reply r) { get_me(a, r); });
    EXPECT_EQ(fetched.json()["avatar_url"], avatar);
}

TEST_F(Avatar, FileNameCannotBreakOrAddHeaders)
{
    (void)run([](AppState &a, Reply r) {
        upload_avatar(a, {1}, "a\"; name=\"other\r\nX-Injected: 1\r\n\r\nb.png", "image/png", r);
    });
    const std::string body = request_body_text(only_request());
    EXPECT_NE(body.find("filename=\"a%22; name=%22other%0D%0AX-Injected: 1%0D%0A%0D%0Ab.png\"\r\n"), std::string::npos)
        << body;
    EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos);
}

TEST_F(Avatar, EmptyFileIsSentAsAnEmptyPart)
{
    const Answer answer = run([](AppState &a, Reply r) { upload_avatar(a, {}, "e.png", "image/png", r); });
    EXPECT_EQ(answer.text, "头像文件为空");
    const std::string body = request_body_text(only_request());
    EXPECT_NE(body.find("Content-Type: image/png\r\n\r\n\r\n--"), std::string::npos) << body;
}

struct MimeCase {
    const char *mime;
    bool valid;
};

void PrintTo(const MimeCase &c, std::ostream *out)
{
    *out << c.mime;
}

const MimeCase kMimes[] = {
    {"image/png", true},
    {"image/svg+xml", true},
    {"image/png; charset=utf-8", true},
    {"image/png;q=\"a b; c\"", true},
    {"", false},
    {"image", false},
    {"image/", false},
    {"/png", false},
    {"image/png; charset", false},
    {"image/png;", false},
    {"ima ge/png", false},
    {"image/png\r\nX-Injected: 1", false},
    {"image/png;q=\"open", false},
    {"图片/png", false},
};

class AvatarMime : public Profile, public ::testing::WithParamInterface<MimeCase> {};

TEST_P(AvatarMime, InvalidMediaTypeIsRefusedBeforeSending)
{
    const Settings before = app.settings;
    const Answer answer = run([](AppState &a, Reply r) { upload_avatar(a, {1, 2}, "a.png", GetParam().mime, r); });
    if (GetParam().valid) {
        const Json request = only_request();
        EXPECT_NE(request_body_text(request).find(std::string("\r\nContent-Type: ") + GetParam().mime + "\r\n\r\n"),
                  std::string::npos);
        return;
    }
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "builder error");
    EXPECT_TRUE(api_requests().empty());
    EXPECT_EQ(app.settings, before);
}

INSTANTIATE_TEST_SUITE_P(Types, AvatarMime, ::testing::ValuesIn(kMimes));

TEST_F(Avatar, SignedOutIsRefusedBeforeTheMediaTypeIsLookedAt)
{
    app.settings.token.clear();
    const Answer answer = run([](AppState &a, Reply r) { upload_avatar(a, {1}, "a.png", "", r); });
    EXPECT_EQ(answer.text, "未登录");
}

} // namespace
} // namespace tesserin::testing
