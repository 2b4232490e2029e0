#include "cache/account_home.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "cache/account_file.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/host.h"
#include "core/renamed_session.h"
#include "core/session.h"
#include "core/settings.h"
#include "models/json.h"
#include "platform/files.h"

namespace tesserin {

namespace {

namespace fs = std::filesystem;

constexpr const char *kRecordPlaceTaken = "改名记录无法写入：原有记录无法读取或移开";
constexpr const char *kOtherAccountsRecord = "改名记录无法写入：另一账号的改名尚未了结";

// What the disk shows at a path. A path that cannot be looked at (a folder that cannot be read, a
// name too long for the system) is neither there nor not.
enum class OnDisk { kThere, kAbsent, kUnknown };

OnDisk probe(const fs::path &path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found)
        return OnDisk::kAbsent;
    if (error || status.type() == fs::file_type::none)
        return OnDisk::kUnknown;
    return OnDisk::kThere;
}

fs::path file_of(const AppState &app, const std::string &server_url, const std::string &name)
{
    return account_cache_file(app.data_dir, server_url, name);
}

// Where an account's cache file is, of the two names a record gives: under the name it was under,
// unless nothing is there and it is under the new one. Neither: `state` says the first is absent.
struct Located {
    std::string name;
    OnDisk state = OnDisk::kAbsent;
};

Located locate(const AppState &app, const std::string &server_url, const std::string &cache_name,
               const std::string &new_name)
{
    const OnDisk at_cache = probe(file_of(app, server_url, cache_name));
    if (at_cache != OnDisk::kAbsent || cache_name == new_name)
        return {cache_name, at_cache};
    const OnDisk at_new = probe(file_of(app, server_url, new_name));
    if (at_new != OnDisk::kAbsent)
        return {new_name, at_new};
    return {cache_name, OnDisk::kAbsent};
}

// The name a start gives the account of a record whose session settings.json holds under
// `settings_name`. A record as this program writes it is the account's name whichever of its two
// names the file holds; one written by an earlier version may be overtaken by a later rename that
// reached settings.json alone, whose name then stands.
std::string name_the_record_gives(const RenamedSession &record, const std::string &settings_name)
{
    if (settings_name == record.settings_username || settings_name == record.new_username)
        return record.new_username;
    return settings_name;
}

// The run's account as the disk has it.
struct Place {
    RecordOnDisk on_disk;                 // what is at the record's place
    std::optional<RenamedSession> record; // of the run's session
    std::string settings;                 // the name settings.json holds for the session
    std::string name;                     // the name the next start would run the account as
    Located file;                         // where its cache file is
};

Place place_on_disk(const AppState &app)
{
    Place place;
    place.settings = app.account_home.name_in_settings.value_or(app.settings.username);
    place.on_disk = read_renamed_session(app.data_dir);
    const std::string &server_url = app.settings.server_url;
    if (place.on_disk.kind == RecordOnDisk::Kind::kRecord && is_record_of(place.on_disk.record, app.settings)) {
        const RenamedSession &record = place.on_disk.record;
        place.record = record;
        place.name = name_the_record_gives(record, place.settings);
        place.file = locate(app, server_url, record.cache_username, record.new_username);
    } else {
        place.name = place.settings;
        place.file = {place.settings, probe(file_of(app, server_url, place.settings))};
    }
    return place;
}

// Marks the room at work: a settings save made by one of its steps is its own, not a save that
// should settle anything.
class Settling {
  public:
    explicit Settling(AppState &app) : home_(app.account_home), was_(home_.settling) { home_.settling = true; }
    ~Settling() { home_.settling = was_; }
    Settling(const Settling &) = delete;
    Settling &operator=(const Settling &) = delete;

  private:
    AppState::AccountHome &home_;
    bool was_;
};

void step_done(AppState &app)
{
    if (app.account_home.after_step)
        app.account_home.after_step();
}

void announce_rename(AppState &app, const std::string &server_url, const std::string &from, const std::string &to)
{
    if (!app.host || from == to)
        return;
    Json payload = Json::object();
    payload["server_url"] = server_url;
    payload["from"] = from;
    payload["to"] = to;
    app.host->emit_event(kAccountRenamedEvent, to_compact(payload));
}

void settle_after_save(AppState &app);

void watch_saves(AppState &app)
{
    app.account_home.after_save = &settle_after_save;
}

// Log files at `file` whose database is not there go: the next database under that name would
// read them.
void remove_stray_log_files(const fs::path &file)
{
    if (probe(file) != OnDisk::kAbsent)
        return;
    std::error_code ignored;
    for (const fs::path &log_file : cache_files_at(file))
        fs::remove(log_file, ignored);
}

// Opens the run's cache on the file at `path`; a file that will not open leaves it closed.
void reopen(AppState &app, const fs::path &path)
{
    auto opened = open_cache_file(path, app.settings.server_url);
    if (!opened) {
        std::fprintf(stderr, "[cache] 账号缓存文件 %s 无法打开（%s），本次运行不使用缓存\n", path.string().c_str(),
                     opened.error().c_str());
        return;
    }
    app.cache = std::move(*opened);
}

// Moves the cache file at `from` to `to`. A file already at `to` is no file of this account's: it
// is set aside first, never merged or read. A name that cannot even be looked at cannot be moved
// to either; the move says why.
Status move_into_place(AppState &app, const fs::path &from, const fs::path &to)
{
    if (probe(to) == OnDisk::kThere) {
        auto aside = set_aside_file(to, SetAside::kNameTaken);
        if (!aside)
            return fail(aside.error());
        std::fprintf(stderr, "[cache] 新账号名下已有缓存文件，已移至 %s\n", aside->string().c_str());
        step_done(app);
    }
    Status moved = move_cache_file(from, to);
    if (moved)
        step_done(app);
    return moved;
}

// Moves the run's account's cache file from `from_name` to `to_name`, closed, and opens it again
// wherever the disk then shows it (also when it was not open: a file that would not open where it
// was may open under the new name).
void move_file(AppState &app, const std::string &from_name, const std::string &to_name)
{
    const std::string &server_url = app.settings.server_url;
    const fs::path from = file_of(app, server_url, from_name);
    const fs::path to = file_of(app, server_url, to_name);
    if (from == to)
        return;
    app.cache.reset();
    if (Status moved = move_into_place(app, from, to); !moved)
        std::fprintf(stderr, "[cache] 账号缓存文件未能移到新名称 %s 下（%s），仍在 %s 名下\n", to_name.c_str(),
                     moved.error().c_str(), from_name.c_str());
    reopen(app, probe(to) == OnDisk::kThere ? to : from);
}

// Brings the record of the run's session up to what the disk holds, or removes it once
// settings.json holds the account's name and the file is under it.
void settle_record(AppState &app)
{
    const RecordOnDisk on_disk = read_renamed_session(app.data_dir);
    if (on_disk.kind == RecordOnDisk::Kind::kNone)
        app.account_home.recorded = false;
    if (on_disk.kind != RecordOnDisk::Kind::kRecord || !is_record_of(on_disk.record, app.settings))
        return;
    const RenamedSession &record = on_disk.record;
    const std::string settings = app.account_home.name_in_settings.value_or(app.settings.username);
    const Located file = locate(app, record.server_url, record.cache_username, record.new_username);
    if (file.state == OnDisk::kAbsent)
        std::fprintf(stderr, "[cache] 改名记录所说的缓存文件在 %s 和 %s 名下都不存在，记录保留\n",
                     record.cache_username.c_str(), record.new_username.c_str());
    const bool home = settings == record.new_username && file.name == record.new_username;
    if (home && file.state == OnDisk::kThere) {
        // A log file written beside an old name since the database left it would be read into the
        // next database under that name.
        for (const std::string &old_name : {record.settings_username, record.cache_username})
            if (old_name != record.new_username)
                remove_stray_log_files(file_of(app, record.server_url, old_name));
        if (Status removed = remove_renamed_session(app.data_dir); removed) {
            app.account_home.recorded = false;
            step_done(app);
        } else {
            std::fprintf(stderr, "[settings] 改名已完成，但改名记录无法删除（%s）\n", removed.error().c_str());
        }
        return;
    }
    RenamedSession now = record;
    now.settings_username = settings;
    now.cache_username = file.name;
    if (now == record)
        return;
    // Only a better description: the record as it is leads a start to the same place.
    if (write_renamed_session(app.data_dir, now))
        step_done(app);
}

// Whether the record's place can take a record of the run's session: a record of another session
// there still names a departed account's file, and is settled first; one that cannot be read
// stays, and so nothing of this account may move.
Status make_room_for_record(AppState &app, const Place &place);

enum class SaveSettings { kWhenNeeded, kAlways };

// Takes the run's account's name and cache file to `target` (the name it goes by from now on), one
// step at a time, each leaving the disk as the next start needs it: the record, the file, then
// settings.json. Answers the record's failure (nothing has moved, and the run goes on under
// `target` with settings.json and the file held where they are) or the settings save's.
Status take_home(AppState &app, const std::string &target, SaveSettings save = SaveSettings::kWhenNeeded)
{
    const Settling settling(app);
    AppState::AccountHome &home = app.account_home;
    // A run set up without a start has saved nothing yet: the file holds the name it goes by.
    if (!home.name_in_settings)
        home.name_in_settings = app.settings.username;
    const std::string server_url = app.settings.server_url;
    const Place place = place_on_disk(app);
    const bool file_home = place.file.name == target;
    const bool recorded_as_needed = place.record && place.record->new_username == target && place.name == target &&
                                    (place.record->cache_username == place.file.name || file_home);
    const bool nothing_apart = !place.record && place.settings == target && file_home;
    if (!recorded_as_needed && !nothing_apart) {
        Status written = make_room_for_record(app, place);
        if (written)
            written = write_renamed_session(app.data_dir, RenamedSession{server_url, token_sha256(app.settings.token),
                                                                         place.settings, place.file.name, target});
        if (!written) {
            if (place.name != target) {
                home.held_name = place.name;
                watch_saves(app);
                std::fprintf(stderr,
                             "[settings] 账号已改名为 %s，但改名记录无法写入（%s）：设置文件和缓存文件仍留在 %s "
                             "名下，本次运行使用新名称，下次保存设置时再试\n",
                             target.c_str(), written.error().c_str(), place.name.c_str());
            }
            app.settings.username = target;
            return written;
        }
        step_done(app);
        announce_rename(app, server_url, place.name, target);
    }
    home.held_name.reset();
    if (place.record || !nothing_apart) {
        home.recorded = true;
        watch_saves(app);
    }
    if (!file_home && place.file.state == OnDisk::kThere)
        move_file(app, place.file.name, target);
    Status saved;
    if (save == SaveSettings::kAlways || place.settings != target || app.settings.username != target) {
        saved = save_app_settings(app, [target](Settings &settings) { settings.username = target; });
        if (saved)
            step_done(app);
    }
    if (home.recorded)
        settle_record(app);
    return saved;
}

// What a departed account left under `from_name` follows it to `to_name`, or is deleted where it
// cannot; answers whether nothing of it is left under the old name (false also when the disk
// cannot tell). Never moves a file over the one the signed-in account uses.
bool send_departed_file_home(AppState &app, const std::string &server_url, const std::string &from_name,
                             const std::string &to_name)
{
    const fs::path from = file_of(app, server_url, from_name);
    switch (probe(from)) {
    case OnDisk::kUnknown:
        std::fprintf(stderr, "[cache] 已退出账号的缓存文件 %s 无法查看，留待下次启动\n", from.string().c_str());
        return false;
    case OnDisk::kAbsent:
        remove_stray_log_files(from);
        return cache_files_at(from).empty();
    case OnDisk::kThere:
        break;
    }
    const fs::path to = file_of(app, server_url, to_name);
    const bool signed_in_file = app.cache && app.cache->path() == to;
    const bool moved = from != to && !signed_in_file && move_into_place(app, from, to).ok();
    if (!moved) {
        std::error_code ignored;
        for (const fs::path &file : cache_files_at(from))
            fs::remove(file, ignored);
        step_done(app);
        if (cache_files_at(from).empty())
            std::fprintf(stderr, "[cache] 已退出账号的缓存无法移到新名称 %s 下，已删除旧名称 %s 下的缓存\n",
                         to_name.c_str(), from_name.c_str());
    }
    if (!cache_files_at(from).empty()) {
        std::fprintf(stderr, "[cache] 已退出账号的缓存既无法移到新名称 %s 下，也无法从旧名称 %s 下删除\n",
                     to_name.c_str(), from_name.c_str());
        return false;
    }
    return true;
}

// Whether settings.json still holds the session of this service and token digest: the account
// is then still signed in on disk, whatever the run holds. Also when the file cannot be told.
bool session_in_settings(const AppState &app, const std::string &server_url, const std::string &token_digest)
{
    const std::optional<Settings> stored = peek_settings_file(app.settings_path);
    return !stored || holds_session(*stored, server_url, token_digest);
}

bool record_session_in_settings(const AppState &app, const RenamedSession &record)
{
    return session_in_settings(app, record.server_url, record.token_sha256);
}

// A record of an account that is no longer signed in: its file goes to its name now (or is
// deleted), and the record with it once nothing is left under the old name.
void settle_departed_record(AppState &app, const RenamedSession &record)
{
    if (record_session_in_settings(app, record))
        return;
    if (record.cache_username != record.new_username &&
        !send_departed_file_home(app, record.server_url, record.cache_username, record.new_username)) {
        std::fprintf(stderr, "[cache] 改名记录保留，下次启动时再了结旧名称 %s 下的缓存\n",
                     record.cache_username.c_str());
        return;
    }
    if (remove_renamed_session(app.data_dir))
        step_done(app);
}

Status make_room_for_record(AppState &app, const Place &place)
{
    switch (place.on_disk.kind) {
    case RecordOnDisk::Kind::kNone:
        return {};
    case RecordOnDisk::Kind::kUnreadable:
        return fail(kRecordPlaceTaken + std::string("（") + place.on_disk.error + "）");
    case RecordOnDisk::Kind::kBroken:
        if (auto aside = set_aside_broken_record(app.data_dir); !aside)
            return fail(kRecordPlaceTaken + std::string("（") + aside.error() + "）");
        return {};
    case RecordOnDisk::Kind::kRecord:
        break;
    }
    if (place.record)
        return {};
    settle_departed_record(app, place.on_disk.record);
    if (read_renamed_session(app.data_dir).kind != RecordOnDisk::Kind::kNone)
        return fail(kOtherAccountsRecord);
    return {};
}

void settle_after_save(AppState &app)
{
    AppState::AccountHome &home = app.account_home;
    if (home.settling || app.settings.token.empty())
        return;
    const Settling settling(app);
    if (home.held_name)
        take_home(app, app.settings.username);
    else if (home.recorded)
        settle_record(app);
}

} // namespace

Status rename_account_home(AppState &app, const std::string &new_name)
{
    return take_home(app, new_name, SaveSettings::kAlways);
}

void rename_departed_account(AppState &app, const std::string &server_url, const std::string &token,
                             const std::string &old_name, const std::string &new_name)
{
    const Settings &run = app.settings;
    const bool signed_in_again = !run.token.empty() && same_service(run.server_url, server_url) &&
                                 (run.username == old_name || run.token == token);
    if (signed_in_again || session_in_settings(app, server_url, token_sha256(token))) {
        std::fprintf(stderr, "[cache] 账号 %s 已改名为 %s，但其缓存仍属本机登录中的会话，未移动\n", old_name.c_str(),
                     new_name.c_str());
        return;
    }
    send_departed_file_home(app, server_url, old_name, new_name);
    announce_rename(app, server_url, old_name, new_name);
}

void settle_account_home_at_start(AppState &app)
{
    // A run that died in the middle of writing the record leaves its new copy beside it.
    remove_replace_leftovers(renamed_session_path(app.data_dir));
    // Signed out on default settings, this run cannot tell whose session a record is for.
    if (app.settings_unreadable)
        return;
    const Settling settling(app);
    app.account_home.name_in_settings = app.settings.username;
    const RecordOnDisk on_disk = read_renamed_session(app.data_dir);
    switch (on_disk.kind) {
    case RecordOnDisk::Kind::kNone:
        return;
    case RecordOnDisk::Kind::kUnreadable:
        std::fprintf(stderr, "[settings] 改名记录无法读取（%s），留待下次启动\n", on_disk.error.c_str());
        return;
    case RecordOnDisk::Kind::kBroken:
        if (auto aside = set_aside_broken_record(app.data_dir); aside)
            std::fprintf(stderr, "[settings] 改名记录无法解析，已移至 %s\n", aside->string().c_str());
        else
            std::fprintf(stderr, "[settings] 改名记录无法解析，也无法移开（%s）\n", aside.error().c_str());
        return;
    case RecordOnDisk::Kind::kRecord:
        break;
    }
    const RenamedSession &record = on_disk.record;
    if (!is_record_of(record, app.settings)) {
        settle_departed_record(app, record);
        return;
    }
    app.account_home.recorded = true;
    watch_saves(app);
    const std::string name = name_the_record_gives(record, app.settings.username);
    if (name != app.settings.username)
        std::fprintf(stderr, "[settings] 账号在上次运行中已由 %s 改名为 %s\n", app.settings.username.c_str(),
                     name.c_str());
    if (Status taken = take_home(app, name); !taken)
        std::fprintf(stderr, "[settings] 新名称 %s 暂未写入设置文件（%s），本次运行使用新名称\n", name.c_str(),
                     taken.error().c_str());
}

std::string account_cache_name(const AppState &app)
{
    const AppState::AccountHome &home = app.account_home;
    if (home.recorded) {
        const RecordOnDisk on_disk = read_renamed_session(app.data_dir);
        if (on_disk.kind == RecordOnDisk::Kind::kRecord && is_record_of(on_disk.record, app.settings)) {
            const Located file =
                locate(app, app.settings.server_url, on_disk.record.cache_username, on_disk.record.new_username);
            if (file.state != OnDisk::kAbsent)
                return file.name;
        }
    }
    return home.held_name.value_or(app.settings.username);
}

void leave_account(AppState &app, const std::function<void()> &change)
{
    const Settling settling(app);
    const Settings departing = app.settings;
    std::string file_name = departing.username; // where the departing account's file is
    if (!departing.token.empty() && (app.account_home.held_name || app.account_home.recorded)) {
        take_home(app, departing.username);
        file_name = account_cache_name(app);
    }

    change();
    if (!departing.token.empty() && app.settings.token == departing.token)
        return; // still signed in: nothing departed
    step_done(app);
    app.account_home.held_name.reset();
    app.account_home.recorded = false;

    const RecordOnDisk on_disk = read_renamed_session(app.data_dir);
    const bool record_there = on_disk.kind == RecordOnDisk::Kind::kRecord;
    const bool departing_record = record_there && is_record_of(on_disk.record, departing);
    if (record_there && !departing_record && !is_record_of(on_disk.record, app.settings)) {
        settle_departed_record(app, on_disk.record); // an account that left before
        return;
    }
    if (departing.token.empty() || session_in_settings(app, departing.server_url, token_sha256(departing.token)))
        return;
    // The session has left settings.json: a file not home yet follows the name the account went
    // by, and a record of it goes once nothing is left under the old name.
    const bool left_behind = file_name != departing.username &&
                             !send_departed_file_home(app, departing.server_url, file_name, departing.username);
    if (departing_record && !left_behind && remove_renamed_session(app.data_dir))
        step_done(app);
}

} // namespace tesserin
