#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesserin {

// One window declared for creation at start. Sizes are logical pixels.
struct WindowSpec {
    std::string label;
    std::string page; // path below the page scheme's root
    std::string title;
    int width = 0;
    int height = 0;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool centred = true;
    bool resizable = false;
    bool visible = false;
    bool decorations = false;
    bool transparent = false;
    bool shadow = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    std::optional<std::uint32_t> background_rgba; // 0xRRGGBBAA
};

struct UpdaterSettings {
    std::vector<std::string> manifest_urls; // exactly one
    std::string public_key;                 // base64 minisign public key file
};

// The constant description of the client: identity, the windows that exist from the start
// and the updater's settings.
struct ContextConfig {
    std::string product_name;
    std::string version;
    std::string identifier;          // names the per-user configuration and data folders
    std::vector<WindowSpec> windows; // created at start, in this order
    UpdaterSettings updater;
};

const ContextConfig &context_config();

// The declared window with this label, or nullptr.
const WindowSpec *declared_window(const std::string &label);

} // namespace tesserin
