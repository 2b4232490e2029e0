#include "context/config.h"

namespace tesserin {

namespace {

ContextConfig build_config()
{
    ContextConfig config;
    config.product_name = "Tesserin";
    config.version = TESSERIN_VERSION;
    config.identifier = TESSERIN_IDENTIFIER;

    WindowSpec main;
    main.label = "main";
    main.page = "index.html";
    main.title = "Tesserin";
    main.width = 420;
    main.height = 680;
    main.min_width = 420;
    main.min_height = 620;
    main.transparent = true;
    config.windows.push_back(main);

    WindowSpec splash;
    splash.label = "splash";
    splash.page = "splash.html";
    splash.title = "Tesserin";
    splash.width = 720;
    splash.height = 402;
    splash.visible = true;
    splash.shadow = true;
    splash.always_on_top = true;
    splash.skip_taskbar = true;
    splash.background_rgba = 0xFDFBF6FF;
    config.windows.push_back(splash);

    config.updater.manifest_urls = {TESSERIN_UPDATE_MANIFEST};
    config.updater.public_key = TESSERIN_UPDATE_PUBKEY;
    return config;
}

} // namespace

const ContextConfig &context_config()
{
    static const ContextConfig config = build_config();
    return config;
}

const WindowSpec *declared_window(const std::string &label)
{
    for (const WindowSpec &window : context_config().windows)
        if (window.label == label)
            return &window;
    return nullptr;
}

} // namespace tesserin
