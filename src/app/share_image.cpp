#include "app/share_image.h"

#include <filesystem>
#include <string_view>

#include <QStandardPaths>

#include "core/white_space.h"
#include "platform/files.h"

namespace tesserin {

namespace {

namespace fs = std::filesystem;

constexpr const char *kShareFolder = "Quillary";
constexpr const char *kBlankNameReplacement = "分享海报.png";
constexpr const char *kUnknownPath = "unknown path";
constexpr const char *kNameWithNul = "文件名无效：包含空字符";
constexpr std::string_view kForbiddenCharacters = "\"*/:<>?\\|";
constexpr unsigned kImageFileMode = 0666;

std::string standard_folder(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location).toStdString();
}

// The nine characters are ASCII, so replacing bytes replaces exactly those characters.
std::string clean_file_name(const std::string &requested)
{
    std::string name = requested;
    for (char &c : name) {
        if (kForbiddenCharacters.find(c) != std::string_view::npos)
            c = '_';
    }
    if (is_blank(name))
        return kBlankNameReplacement;
    return name;
}

} // namespace

void save_share_image(const std::vector<std::uint8_t> &bytes, const std::string &filename, Reply reply)
{
    // A file name cannot hold a NUL; cutting the name there would save under another name.
    if (filename.find('\0') != std::string::npos) {
        reply.fail(kNameWithNul);
        return;
    }

    std::string base = standard_folder(QStandardPaths::PicturesLocation);
    if (base.empty())
        base = standard_folder(QStandardPaths::HomeLocation);
    if (base.empty()) {
        reply.fail(kUnknownPath);
        return;
    }

    const std::string folder = (fs::path(base) / kShareFolder).string();
    if (Status created = create_folder_tree(folder); !created) {
        reply.fail(created.error());
        return;
    }

    const std::string path = folder + "/" + clean_file_name(filename);
    // Written beside its name and renamed into place: a full disk or an end mid-write leaves the
    // picture that was there, or none, never a cut one under the name the page reports failed.
    const Status written =
        replace_file(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), kImageFileMode,
                     FileMode::kBeforeUmask);
    if (!written) {
        reply.fail(written.error());
        return;
    }
    reply.ok(Json(path));
}

} // namespace tesserin
