/*
 * Builds the UpdaterOptions from the build configuration and the running program's path. Only in
 * builds with TESSERIN_UPDATE_OVERRIDES, non-empty environment variables then replace the manifest
 * address, the key and the trusted roots.
 */
#include "update/update_settings.h"

#include <cstdio>

#include <QSslCertificate>
#include <QString>

#include "update/manifest.h"

namespace tesserin {

UpdaterOptions updater_options(const ContextConfig &config, const std::filesystem::path &program_path)
{
    UpdaterOptions options;
    // Only the first configured manifest address is used; an empty list leaves it empty.
    options.manifest_url = config.updater.manifest_urls.empty() ? std::string() : config.updater.manifest_urls.front();
    options.public_key = config.updater.public_key;
    options.running_version = config.version;
    options.platform = update_platform_key();
    options.install_prefix = installed_prefix_of(program_path);
    // Relative to the install prefix: /opt/x/bin/tesserin gives "bin/tesserin".
    options.program_file = "bin/" + program_path.filename().string();
#ifdef TESSERIN_UPDATE_OVERRIDES
    if (const QString url = qEnvironmentVariable("TESSERIN_UPDATE_MANIFEST_URL"); !url.isEmpty())
        options.manifest_url = url.toStdString();
    if (const QString key = qEnvironmentVariable("TESSERIN_UPDATE_PUBLIC_KEY"); !key.isEmpty())
        options.public_key = key.toStdString();
    if (const QString file = qEnvironmentVariable("TESSERIN_UPDATE_CA_FILE"); !file.isEmpty()) {
        options.trusted_certificates = QSslCertificate::fromPath(file, QSsl::Pem);
        // An unreadable or empty file yields no certificates, which leaves the system roots in
        // force, so it is reported.
        if (options.trusted_certificates.isEmpty())
            std::fprintf(stderr, "[updater] 无法读取证书文件：%s\n", file.toLocal8Bit().constData());
    }
#endif
    return options;
}

} // namespace tesserin
