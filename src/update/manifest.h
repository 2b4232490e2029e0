#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/expected.h"

namespace tesserin {

// What the update manifest offers for this platform.
struct UpdateManifest {
    std::string version;
    std::string notes;     // release notes, empty when absent
    std::string pub_date;  // publication time as published, empty when absent
    std::string url;       // the package, always https
    std::string signature; // the minisign signature of the package (file text or its base64)
};

// The manifest's key for the platform this program was built for ("linux-x86_64", …).
std::string update_platform_key();

// Reads a manifest body: a JSON object with "version", optional "notes" and "pub_date", and
// "platforms" mapping platform keys to {"url", "signature"}. A version that is not newer than
// `running_version` is no offer (nullopt), whatever the rest of the manifest holds.
Expected<std::optional<UpdateManifest>> parse_update_manifest(std::string_view body, std::string_view platform,
                                                              std::string_view running_version);

// Whether an update address may be used: https with a host.
bool is_secure_update_url(std::string_view url);

} // namespace tesserin
