#include "cache/account_home.h"

#include <algorithm>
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
constexpr const char *kNameHeldByAnother = "本机此账号名下的缓存属于另一账号，暂时无法移开";
constexpr const char *kInUse = "正由本机登录中的会话使用";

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

// An account as the disk tells it apart: its service, and the digest of its token, which stays
// with it through its renames.
struct Account {
    std::string server_url;
    std::string token_digest;
};

Account account_of(const Settings &settings)
{
    return Account{settings.server_url, token_sha256(settings.token)};
}

Account account_of(const RenamedSession &record)
{
    return Account{record.server_url, record.token_sha256};
}

bool is_of(const RenamedSession &record, const Account &account)
{
    return same_service(record.server_url, account.server_url) && record.token_sha256 == account.token_digest;
}

bool is_run_account(const AppState &app, const Account &account)
{
    return holds_session(app.settings, account.server_url, account.token_digest);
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

// What settings.json says of an account: whether it holds its session, and under which name.
struct InSettings {
    enum class Kind { kNo, kYes, kUnknown };
    Kind kind = Kind::kNo;
    std::string name;
};

InSettings in_settings(const AppState &app, const Account &account)
{
    if (is_run_account(app, account))
        return {InSettings::Kind::kYes, app.account_home.name_in_settings.value_or(app.settings.username)};
    // An account that left may still be there: its sign-out could not be saved.
    const std::optional<Settings> stored = peek_settings_file(app.settings_path);
    if (!stored)
        return {InSettings::Kind::kUnknown, {}};
    if (holds_session(*stored, account.server_url, account.token_digest))
        return {InSettings::Kind::kYes, stored->username};
    return {};
}

// An account's record: the one on disk, or the one the run holds while the disk could not take it.
struct Record {
    RenamedSession value;
    bool on_disk = false;
};

std::optional<Record> record_of(const AppState &app, const Account &account, const RecordOnDisk &disk)
{
    if (disk.kind == RecordOnDisk::Kind::kRecord && is_of(disk.record, account))
        return Record{disk.record, true};
    for (const RenamedSession &held : app.account_home.unrecorded)
        if (is_of(held, account))
            return Record{held, false};
    return std::nullopt;
}

void hold_unrecorded(AppState &app, const Account &account, std::optional<RenamedSession> move)
{
    auto &held = app.account_home.unrecorded;
    std::erase_if(held, [&](const RenamedSession &entry) { return is_of(entry, account); });
    if (move)
        held.push_back(std::move(*move));
}

// Every move that waits, on disk or in the run, of accounts other than `except` (when given).
std::vector<RenamedSession> waiting_moves(const AppState &app, const std::optional<Account> &except)
{
    std::vector<RenamedSession> moves;
    const RecordOnDisk disk = read_renamed_session(app.data_dir);
    if (disk.kind == RecordOnDisk::Kind::kRecord)
        moves.push_back(disk.record);
    for (const RenamedSession &held : app.account_home.unrecorded)
        if (disk.kind != RecordOnDisk::Kind::kRecord || !is_of(disk.record, account_of(held)))
            moves.push_back(held);
    if (except)
        std::erase_if(moves, [&](const RenamedSession &move) { return is_of(move, *except); });
    return moves;
}

// An account's things as the disk has them.
struct Place {
    RecordOnDisk disk;
    std::optional<Record> record;
    InSettings settings;
    std::string name; // what its things are kept under now: what a start and the pages know it by
    Located file;     // where its cache file is
};

Place place_of(const AppState &app, const Account &account, const std::string &known_as)
{
    Place place;
    place.disk = read_renamed_session(app.data_dir);
    place.record = record_of(app, account, place.disk);
    place.settings = in_settings(app, account);
    const bool held_in_settings = place.settings.kind == InSettings::Kind::kYes;
    if (place.record) {
        const RenamedSession &record = place.record->value;
        if (!place.record->on_disk)
            place.name = record.settings_username; // nothing on disk gives it the new name yet
        else if (held_in_settings)
            place.name = name_the_record_gives(record, place.settings.name);
        else
            place.name = record.new_username;
        place.file = locate(app, account.server_url, record.cache_username, record.new_username);
    } else {
        place.name = held_in_settings ? place.settings.name : known_as;
        place.file = {place.name, probe(file_of(app, account.server_url, place.name))};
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

// Whether the file at `path` is one the signed-in session uses or its name holds.
bool is_signed_in_file(const AppState &app, const fs::path &path)
{
    if (app.cache && app.cache->path() == path)
        return true;
    return !app.settings.token.empty() && file_of(app, app.settings.server_url, app.settings.username) == path;
}

// Where a step takes an account's things.
struct Home {
    std::string name;
};

// Takes an account's cache file from `from_name` to its home; answers why it is not there now.
Status bring_file(AppState &app, const Account &account, bool run_account, const std::string &from_name,
                  const Home &home)
{
    const fs::path from = file_of(app, account.server_url, from_name);
    const fs::path to = file_of(app, account.server_url, home.name);
    if (from == to)
        return {};
    if (!run_account && is_signed_in_file(app, from)) {
        std::fprintf(stderr, "[cache] 账号缓存文件 %s 正由本机登录中的会话使用，待其退出后再移到 %s 名下\n",
                     from_name.c_str(), home.name.c_str());
        return fail(kInUse);
    }
    Status moved;
    if (run_account) {
        // Closed while it moves, and opened again wherever the disk then shows it (also when it was
        // not open: a file that would not open where it was may open under the new name).
        app.cache.reset();
        moved = move_into_place(app, from, to);
        reopen(app, probe(to) == OnDisk::kThere ? to : from);
    } else {
        moved = move_into_place(app, from, to);
    }
    if (!moved)
        std::fprintf(stderr, "[cache] 账号缓存文件未能移到新名称 %s 下（%s），仍在 %s 名下\n", home.name.c_str(),
                     moved.error().c_str(), from_name.c_str());
    return moved;
}

// Brings the record of an account up to what the disk holds, or removes it once settings.json
// (where it holds the account) and the file are under the account's name.
void settle_record(AppState &app, const Account &account)
{
    const RecordOnDisk on_disk = read_renamed_session(app.data_dir);
    if (on_disk.kind != RecordOnDisk::Kind::kRecord || !is_of(on_disk.record, account))
        return;
    const RenamedSession &record = on_disk.record;
    const InSettings settings = in_settings(app, account);
    if (settings.kind == InSettings::Kind::kUnknown)
        return;
    const bool held_in_settings = settings.kind == InSettings::Kind::kYes;
    const Located file = locate(app, record.server_url, record.cache_username, record.new_username);
    if (file.state == OnDisk::kAbsent && !held_in_settings) {
        // An account that left with no file anywhere: nothing is left for a start to find.
        if (remove_renamed_session(app.data_dir))
            step_done(app);
        return;
    }
    if (file.state == OnDisk::kAbsent)
        std::fprintf(stderr, "[cache] 改名记录所说的缓存文件在 %s 和 %s 名下都不存在，记录保留\n",
                     record.cache_username.c_str(), record.new_username.c_str());
    const bool home = (!held_in_settings || settings.name == record.new_username) && file.name == record.new_username;
    if (home && file.state == OnDisk::kThere) {
        // A log file written beside an old name since the database left it would be read into the
        // next database under that name.
        for (const std::string &old_name : {record.settings_username, record.cache_username})
            if (old_name != record.new_username)
                remove_stray_log_files(file_of(app, record.server_url, old_name));
        if (Status removed = remove_renamed_session(app.data_dir); removed)
            step_done(app);
        else
            std::fprintf(stderr, "[settings] 改名已完成，但改名记录无法删除（%s）\n", removed.error().c_str());
        return;
    }
    RenamedSession now = record;
    if (held_in_settings)
        now.settings_username = settings.name;
    now.cache_username = file.name;
    if (now == record)
        return;
    // Only a better description: the record as it is leads a start to the same place.
    if (write_renamed_session(app.data_dir, now))
        step_done(app);
}

Status take_home(AppState &app, const Account &account, const std::string &known_as, const Home &home,
                 bool save_always = false);

// Whether the record's place can take a record of `account`: a record of another account there
// is settled first; one that cannot be read stays, and so nothing that needs a record may move.
Status make_room_for_record(AppState &app, const Place &place)
{
    switch (place.disk.kind) {
    case RecordOnDisk::Kind::kNone:
        return {};
    case RecordOnDisk::Kind::kUnreadable:
        return fail(kRecordPlaceTaken + std::string("（") + place.disk.error + "）");
    case RecordOnDisk::Kind::kBroken:
        if (auto aside = set_aside_broken_record(app.data_dir); !aside)
            return fail(kRecordPlaceTaken + std::string("（") + aside.error() + "）");
        return {};
    case RecordOnDisk::Kind::kRecord:
        break;
    }
    if (place.record && place.record->on_disk)
        return {};
    const RenamedSession &other = place.disk.record;
    take_home(app, account_of(other), other.new_username, Home{other.new_username});
    if (read_renamed_session(app.data_dir).kind != RecordOnDisk::Kind::kNone)
        return fail(kOtherAccountsRecord);
    return {};
}

// The one step: takes the account's name and cache file from where the disk has them (`known_as`
// where nothing on disk says) to `home`, one step at a time, each leaving the disk as the next
// start needs it: the record, the file, then settings.json when it holds the account (written
// whatever changed when `save_always`). Answers the record's failure for an account settings.json
// holds (nothing has moved then; the run's account goes by the new name with its things held where
// they are) or the settings save's.
Status take_home(AppState &app, const Account &account, const std::string &known_as, const Home &home, bool save_always)
{
    const Settling settling(app);
    watch_saves(app);
    const bool run_account = is_run_account(app, account);
    // A run set up without a start has saved nothing yet: the file holds the name it goes by.
    if (run_account && !app.account_home.name_in_settings)
        app.account_home.name_in_settings = app.settings.username;
    const Place place = place_of(app, account, known_as);
    if (place.settings.kind == InSettings::Kind::kUnknown) {
        std::fprintf(stderr, "[cache] 设置文件无法读取，账号 %s 的缓存暂不移动\n", home.name.c_str());
        return {};
    }
    const bool held_in_settings = place.settings.kind == InSettings::Kind::kYes;
    const bool file_home = place.file.name == home.name || place.file.state == OnDisk::kAbsent;
    const bool settings_home = !held_in_settings || place.settings.name == home.name;
    const bool everything_home = place.name == home.name && settings_home && file_home;
    const bool recorded_as_needed = place.record && place.record->on_disk &&
                                    place.record->value.new_username == home.name && place.name == home.name &&
                                    place.record->value.cache_username == place.file.name;
    bool announced = place.name == home.name;
    // Nothing of an account that settings.json does not hold is anywhere to move: only the pages
    // keep something of it.
    if (!everything_home && !held_in_settings && place.file.state == OnDisk::kAbsent) {
        announce_rename(app, account.server_url, place.name, home.name);
        hold_unrecorded(app, account, std::nullopt);
        settle_record(app, account);
        return {};
    }
    if (!everything_home && !recorded_as_needed) {
        const RenamedSession wanted{account.server_url, account.token_digest,
                                    held_in_settings ? place.settings.name : place.name, place.file.name, home.name};
        Status written = make_room_for_record(app, place);
        if (written)
            written = write_renamed_session(app.data_dir, wanted);
        if (written) {
            hold_unrecorded(app, account, std::nullopt);
            step_done(app);
            announce_rename(app, account.server_url, place.name, home.name);
            announced = true;
        } else {
            hold_unrecorded(app, account, wanted);
            if (run_account) {
                if (place.name != home.name)
                    std::fprintf(stderr,
                                 "[settings] 账号已改名为 %s，但改名记录无法写入（%s）：设置文件和缓存文件仍留在 %s "
                                 "名下，本次运行使用新名称，下次保存设置时再试\n",
                                 home.name.c_str(), written.error().c_str(), place.name.c_str());
                app.settings.username = home.name;
                return written;
            }
            if (held_in_settings) {
                std::fprintf(stderr, "[settings] 账号 %s 的改名记录无法写入（%s），其缓存留待下次再移\n",
                             home.name.c_str(), written.error().c_str());
                return written;
            }
            // No start looks for the file of an account settings.json does not hold: it may move
            // without a record, and the run holds what could not follow.
        }
    }
    if (!file_home && place.file.state == OnDisk::kThere &&
        bring_file(app, account, run_account, place.file.name, home).ok()) {
        if (!announced)
            announce_rename(app, account.server_url, place.name, home.name);
        // What the run held of a departed account's move is done: its file is home.
        if (!run_account)
            hold_unrecorded(app, account, std::nullopt);
    }
    Status saved;
    if (run_account && (save_always || place.settings.name != home.name || app.settings.username != home.name)) {
        saved = save_app_settings(app, [target = home.name](Settings &settings) { settings.username = target; });
        if (saved)
            step_done(app);
    }
    if (everything_home)
        hold_unrecorded(app, account, std::nullopt);
    settle_record(app, account);
    return saved;
}

// What waits for accounts that left: each goes as far towards its name as it can now.
void settle_departed(AppState &app)
{
    const std::optional<Account> run =
        app.settings.token.empty() ? std::nullopt : std::optional<Account>(account_of(app.settings));
    for (const RenamedSession &move : waiting_moves(app, run))
        take_home(app, account_of(move), move.settings_username, Home{move.new_username});
}

void settle_after_save(AppState &app)
{
    AppState::AccountHome &home = app.account_home;
    if (home.settling)
        return;
    // Every save comes here: with nothing waiting, one look at the record's place is all it costs.
    if (home.unrecorded.empty() && read_renamed_session(app.data_dir).kind == RecordOnDisk::Kind::kNone)
        return;
    const Settling settling(app);
    if (!app.settings.token.empty()) {
        const Account run = account_of(app.settings);
        if (std::optional<Record> record = record_of(app, run, read_renamed_session(app.data_dir))) {
            if (record->on_disk)
                settle_record(app, run);
            else
                take_home(app, run, app.settings.username, Home{app.settings.username});
        }
    }
    settle_departed(app);
}

} // namespace

Status rename_account_home(AppState &app, const std::string &new_name)
{
    return take_home(app, account_of(app.settings), app.settings.username, Home{new_name}, /*save_always=*/true);
}

void settle_account_home_at_start(AppState &app)
{
    // A run that died in the middle of writing the record leaves its new copy beside it.
    remove_replace_leftovers(renamed_session_path(app.data_dir));
    // Signed out on default settings, this run cannot tell whose session a record is for.
    if (app.settings_unreadable)
        return;
    const Settling settling(app);
    watch_saves(app);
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
        settle_departed(app);
        return;
    }
    const std::string name = name_the_record_gives(record, app.settings.username);
    if (name != app.settings.username)
        std::fprintf(stderr, "[settings] 账号在上次运行中已由 %s 改名为 %s\n", app.settings.username.c_str(),
                     name.c_str());
    if (Status taken = take_home(app, account_of(app.settings), app.settings.username, Home{name}); !taken)
        std::fprintf(stderr, "[settings] 新名称 %s 暂未写入设置文件（%s），本次运行使用新名称\n", name.c_str(),
                     taken.error().c_str());
}

std::string account_cache_name(const AppState &app)
{
    const Account run = account_of(app.settings);
    if (std::optional<Record> record = record_of(app, run, read_renamed_session(app.data_dir))) {
        const Located file =
            locate(app, app.settings.server_url, record->value.cache_username, record->value.new_username);
        if (file.state != OnDisk::kAbsent)
            return file.name;
        if (!record->on_disk)
            return record->value.cache_username;
    }
    return app.settings.username;
}

void leave_account(AppState &app, const std::function<void()> &change)
{
    const Settling settling(app);
    watch_saves(app);
    const Settings departing = app.settings;
    const bool was_signed_in = !departing.token.empty();
    const Account account = account_of(departing);
    if (was_signed_in && record_of(app, account, read_renamed_session(app.data_dir)))
        take_home(app, account, departing.username, Home{departing.username});

    change();
    if (was_signed_in && app.settings.token == departing.token)
        return; // still signed in: nothing departed
    step_done(app);
    // The account has left: what it still has elsewhere follows its name now, as any departed
    // account's does, and so does what accounts that left before still wait for.
    if (was_signed_in)
        take_home(app, account, departing.username, Home{departing.username});
    settle_departed(app);
}

Expected<std::string> make_way_for_sign_in(AppState &app, const std::string &server_url, const std::string &username,
                                           const std::string &token)
{
    const Settling settling(app);
    watch_saves(app);
    const Account signing_in{server_url, token_sha256(token)};
    std::string open_as = username;
    for (const RenamedSession &move : waiting_moves(app, signing_in)) {
        if (!same_service(move.server_url, server_url))
            continue;
        const Account other = account_of(move);
        if (move.new_username == username) {
            // The same account, signed in again under the name the service gave it: its file
            // comes home before the new session opens it.
            take_home(app, other, move.settings_username, Home{username});
            const Place place = place_of(app, other, move.settings_username);
            if (!place.record || place.file.state == OnDisk::kAbsent || place.file.name == username)
                continue;
            // It cannot come home now: the new session opens it where it is, and the account's
            // record is its own from here on, for its saves and its next start to bring it home.
            RenamedSession adopted{server_url, signing_in.token_digest, username, place.file.name, username};
            hold_unrecorded(app, other, std::nullopt);
            if (place.record->on_disk) {
                if (write_renamed_session(app.data_dir, adopted))
                    step_done(app);
                else
                    hold_unrecorded(app, signing_in, adopted);
            } else {
                hold_unrecorded(app, signing_in, adopted);
            }
            announce_rename(app, server_url, place.name, username);
            open_as = place.file.name;
            continue;
        }
        const Place place = place_of(app, other, move.settings_username);
        if (place.file.name != username || place.file.state == OnDisk::kAbsent)
            continue;
        // Another account's file is under the name being signed in: it goes to that account's
        // name first, with a record where the disk takes one and without where it does not (the
        // account leaves now either way, and the new session must never read its file).
        const bool run_account = is_run_account(app, other);
        // The reason only: the other account's names are not this session's to see.
        if (Status brought = bring_file(app, other, run_account, place.file.name, Home{move.new_username}); !brought)
            return fail(std::string(kNameHeldByAnother) + "（" + brought.error() + "）");
        announce_rename(app, server_url, place.name, move.new_username);
        RenamedSession moved = place.record ? place.record->value : move;
        moved.cache_username = move.new_username;
        moved.settings_username = move.new_username;
        if (place.record && place.record->on_disk)
            settle_record(app, other);
        else
            hold_unrecorded(app, other, moved);
    }
    return open_as;
}

} // namespace tesserin
