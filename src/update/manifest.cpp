/*
 * Turns an update manifest body into an offer for one platform, or into no offer when the
 * manifest's version is not newer than the running one. parse_update_manifest strictly parses the
 * JSON and reads and compares the version before anything else, so an equal or older version
 * returns an empty optional even when later members are malformed. Only after that are notes,
 * pub_date and the platform entry checked, and the package address must pass is_secure_update_url.
 * text_member shares one `bad` flag across several reads, so a single test after them catches any
 * member that is not text.
 */
#include "update/manifest.h"

#include <QUrl>

#include "models/json.h"
#include "update/version.h"

namespace tesserin {

namespace {

constexpr const char *kNotJson = "更新清单不是有效的 JSON";

// A text member, or nullopt when it is missing or null; `bad` is set when it has another kind.
std::optional<std::string> text_member(const Json &object, const char *key, bool &bad)
{
    // A missing key and an explicit null both count as absent. Only a present value of another
    // JSON type sets `bad`, and `bad` is never cleared here, so several reads can share it.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace

std::string update_platform_key()
{
#if defined(__APPLE__)
    std::string system = "darwin";
#elif defined(_WIN32)
    std::string system = "windows";
#else
    std::string system = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    return system + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return system + "-aarch64";
#else
    return system + "-unknown";
#endif
}

bool is_secure_update_url(std::string_view url)
{
    // StrictMode makes QUrl reject malformed input instead of tolerantly repairing it, so such an
    // address fails isValid rather than becoming some other address.
    const QUrl parsed(QString::fromUtf8(url.data(), qsizetype(url.size())), QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == "https" && !parsed.host().isEmpty();
}

Expected<std::optional<UpdateManifest>> parse_update_manifest(std::string_view body, std::string_view platform,
                                                              std::string_view running_version)
{
    const std::optional<Json> parsed = parse_strict(body);
    if (!parsed)
        return fail(kNotJson);
    if (!parsed->is_object())
        return fail("更新清单的格式无效：应为 JSON 对象");

    bool bad = false;
    UpdateManifest manifest;
    const auto version = text_member(*parsed, "version", bad);
    if (!version || bad)
        return fail("更新清单缺少版本号");
    manifest.version = *version;
    const auto offered = parse_version(*version);
    if (!offered)
        return fail("更新清单中的版本号无效：" + *version);
    const auto running = parse_version(running_version);
    if (!running)
        return fail("当前版本号无效：" + std::string(running_version));
    if (compare_versions(*offered, *running) <= 0)
        return std::optional<UpdateManifest>();
    // `bad` is still false here because any fault in the version already returned, so a true value
    // after these two reads comes only from notes or pub_date.
    manifest.notes = text_member(*parsed, "notes", bad).value_or("");
    manifest.pub_date = text_member(*parsed, "pub_date", bad).value_or("");
    if (bad)
        return fail("更新清单的格式无效：notes 和 pub_date 应为文本");

    const auto platforms = parsed->find("platforms");
    const std::string key(platform);
    if (platforms == parsed->end() || !platforms->is_object() || !platforms->contains(key) ||
        !platforms->at(key).is_object())
        return fail("更新清单中没有适用于本平台（" + key + "）的更新包");
    const Json &entry = platforms->at(key);
    const auto url = text_member(entry, "url", bad);
    const auto signature = text_member(entry, "signature", bad);
    // text_member accepts an empty string, so empty url and signature values are refused
    // separately here.
    if (!url || !signature || bad || url->empty() || signature->empty())
        return fail("更新清单中本平台（" + key + "）的更新包缺少地址或签名");
    if (!is_secure_update_url(*url))
        return fail("更新包地址必须使用 HTTPS：" + *url);
    manifest.url = *url;
    manifest.signature = *signature;
    return std::optional<UpdateManifest>(std::move(manifest));
}

} // namespace tesserin
