#include <gtest/gtest.h>

#include "api/registration.h"
#include "api_fixture.h"

namespace tesserin::testing {
namespace {

class Registration : public ApiTest {};

TEST_F(Registration, PublicConfigComesFromTheService)
{
    service().control("config", {{"register_enabled", false}, {"sms_required", true}, {"sms_resend_seconds", 45}});
    const Answer answer = run([](AppState &a, Reply r) { public_config(a, r); });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, R"({"register_enabled":false,"sms_required":true,"sms_resend_seconds":45})");
    const Json request = only_request();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/api/public/config");
    EXPECT_FALSE(request["headers"].contains("content-type"));
}

const RecordCase kRecords[] = {
    {"config_empty_takes_defaults", "/api/public/config", [](AppState &a, Reply r) { public_config(a, r); }, "{}",
     R"({"register_enabled":true,"sms_required":false,"sms_resend_seconds":60})"},
    {"config_null_flag", "/api/public/config", [](AppState &a, Reply r) { public_config(a, r); },
     R"({"register_enabled":null})", nullptr},
    {"config_string", "/api/public/config", [](AppState &a, Reply r) { public_config(a, r); }, R"("x")", nullptr},
    {"sms_empty_takes_defaults", "/api/auth/sms/send",
     [](AppState &a, Reply r) { send_sms(a, "13800138000", std::nullopt, r); }, "{}",
     R"({"sent":false,"sms_required":true,"resend_seconds":0,"detail":null})"},
    {"sms_negative_passes", "/api/auth/sms/send",
     [](AppState &a, Reply r) { send_sms(a, "13800138000", std::nullopt, r); },
     R"({"sent":true,"resend_seconds":-4,"detail":"ok","other":1})",
     R"({"sent":true,"sms_required":true,"resend_seconds":-4,"detail":"ok"})"},
    {"sms_fraction_fails", "/api/auth/sms/send",
     [](AppState &a, Reply r) { send_sms(a, "13800138000", std::nullopt, r); }, R"({"resend_seconds":30.0})", nullptr},
    {"register_empty_takes_defaults", "/api/auth/register",
     [](AppState &a, Reply r) {
         register_account(a, RegisterArgs{"u", "p"}, r);
     },
     "{}", R"({"username":"","status":"","review_required":false,"message":""})"},
    {"register_null_text_fails", "/api/auth/register",
     [](AppState &a, Reply r) {
         register_account(a, RegisterArgs{"u", "p"}, r);
     },
     R"({"message":null})", nullptr},
};

class RegistrationRecords : public ApiTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RegistrationRecords, DecodeWithDefaults)
{
    const RecordCase &c = GetParam();
    expect_answer_for_body(c.path, c.run, c.body, c.answer);
}

INSTANTIATE_TEST_SUITE_P(Bodies, RegistrationRecords, ::testing::ValuesIn(kRecords),
                         [](const auto &info) { return std::string(info.param.name); });

struct BodyCase {
    const char *name;
    const char *path;
    std::function<void(AppState &, Reply)> run;
    const char *body; // exactly as sent
};

void PrintTo(const BodyCase &c, std::ostream *out)
{
    *out << c.name;
}

const BodyCase kBodies[] = {
    {"sms_default_purpose", "/api/auth/sms/send",
     [](AppState &a, Reply r) { send_sms(a, " 13800138000 ", std::nullopt, r); },
     R"({"phone":" 13800138000 ","purpose":"register"})"},
    {"sms_empty_purpose_stays", "/api/auth/sms/send",
     [](AppState &a, Reply r) { send_sms(a, "138", std::string(), r); }, R"({"phone":"138","purpose":""})"},
    {"sms_bind", "/api/auth/sms/send", [](AppState &a, Reply r) { send_sms(a, "138", std::string("bind"), r); },
     R"({"phone":"138","purpose":"bind"})"},
    {"register_minimal", "/api/auth/register",
     [](AppState &a, Reply r) {
         register_account(a, RegisterArgs{"  newbie  ", " pass word "}, r);
     },
     R"({"password":" pass word ","source":"desktop","username":"newbie"})"},
    {"register_blank_optionals_left_out", "/api/auth/register",
     [](AppState &a, Reply r) {
         register_account(a, RegisterArgs{"\u3000u\u3000", "p", "   ", "\u3000\u3000", std::string(), "\t\n"}, r);
     },
     R"({"password":"p","source":"desktop","username":"u"})"},
    {"register_optionals_trimmed", "/api/auth/register",
     [](AppState &a, Reply r) {
         register_account(a, RegisterArgs{"u", "p", " 13700137000 ", " 123456 ", " INV ", " 新人 "}, r);
     },
     R"({"display_name":"新人","invite_code":"INV","password":"p","phone":"13700137000","sms_code":"123456",)"
     R"("source":"desktop","username":"u"})"},
    {"reset_untrimmed", "/api/auth/reset-password",
     [](AppState &a, Reply r) { reset_password(a, " 138 ", " 1234 ", " new pass ", r); },
     R"({"new_password":" new pass ","phone":" 138 ","sms_code":" 1234 "})"},
};

class RegistrationBodies : public ApiTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(RegistrationBodies, SendSortedCompactJsonWithoutToken)
{
    const BodyCase &c = GetParam();
    store_session(); // a stored session is not sent along
    (void)run(c.run);
    const Json request = only_request();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], c.path);
    EXPECT_EQ(request_body_text(request), c.body);
    EXPECT_EQ(request["headers"].value("content-type", ""), "application/json");
    EXPECT_FALSE(request["headers"].contains("authorization"));
}

INSTANTIATE_TEST_SUITE_P(Requests, RegistrationBodies, ::testing::ValuesIn(kBodies),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Registration, RegisteringStoresNothing)
{
    const Settings before = app.settings;
    const std::string file_before = read_file(app.settings_path);
    const Answer answer = run([](AppState &a, Reply r) {
        register_account(a, RegisterArgs{"newbie", "secret1", {}, {}, {}, {}}, r);
    });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"username":"newbie","status":"pending","review_required":true,)"
                           R"("message":"注册成功，请等待管理员审核通过后登录"})");
    EXPECT_EQ(app.settings, before);
    EXPECT_EQ(read_file(app.settings_path), file_before);
    EXPECT_EQ(app.cache, nullptr);
}

TEST_F(Registration, ServiceRefusalIsItsDetail)
{
    const Answer answer = run([](AppState &a, Reply r) {
        register_account(a, RegisterArgs{"demo", "secret1", {}, {}, {}, {}}, r);
    });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "该用户名已被占用");
}

TEST_F(Registration, SmsCodeThenPasswordReset)
{
    service().control("config", {{"sms_required", true}});
    const Answer sent = run([](AppState &a, Reply r) { send_sms(a, "13800138000", std::string("reset"), r); });
    ASSERT_TRUE(sent.ok) << sent.text;
    EXPECT_EQ(sent.text, R"({"sent":true,"sms_required":true,"resend_seconds":60,"detail":null})");

    const Answer reset =
        run([](AppState &a, Reply r) { reset_password(a, "13800138000", "123456", "brand-new-pass", r); });
    EXPECT_TRUE(reset.ok) << reset.text;
    EXPECT_EQ(reset.text, "null");
    EXPECT_EQ(app.settings.token, "");
}

TEST_F(Registration, ResetAnswersNullWhateverTheSuccessBody)
{
    service().control("fault", {{"path", "/api/auth/reset-password"}, {"status", 204}, {"body", ""}, {"times", 1}});
    const Answer answer = run([](AppState &a, Reply r) { reset_password(a, "1", "2", "3", r); });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
}

} // namespace
} // namespace tesserin::testing
