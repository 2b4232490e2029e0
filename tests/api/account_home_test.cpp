// Renames, sign-outs and sign-ins that the disk makes fail in every way it can, one step at a
// time, and the program ending between any two steps: whatever the run did, the next start with
// every folder writable again finds all of the account's messages, and no file of them is left
// under a name nothing on disk gives the account.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/account_switch.h"
#include "api_fixture.h"
#include "app/app_setup.h"
#include "app/dispatcher.h"
#include "cache/account_file.h"
#include "core/renamed_session.h"
#include "core/session.h"
#include "renamed_account.h"

namespace tesserin::testing {
namespace {

namespace fs = std::filesystem;

// What the disk does to one step. Root writes wherever it likes, so folders made read-only are
// met with PermissionsEnforced.
enum Fault : unsigned {
    kNoFault = 0,
    kCacheFolderReadOnly = 1u << 0,  // a cache file can neither move nor be deleted
    kFileUnreadable = 1u << 1,       // a cache file moves, but cannot be opened where it went
    kConfigFolderReadOnly = 1u << 2, // settings.json cannot be written
    kDataFolderReadOnly = 1u << 3,   // the record beside the caches cannot be written
    kDiskFull = 1u << 4,             // no file can grow; renames go through
    // The cache files there are another user's, in a shared folder (with the sticky bit): they
    // can be read and written, but neither moved nor deleted, while new files can be made beside.
    kFilesOfAnotherUser = 1u << 5,
};

constexpr uid_t kAnotherUser = 65534; // nobody
constexpr fs::perms kSharedFolder = fs::perms::all | fs::perms::sticky_bit;

constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kWritableFolder = kReadOnlyFolder | fs::perms::owner_write;
constexpr fs::perms kReadableFile =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// The faults of a step, in force while the object lives.
class Faults {
  public:
    Faults(const AppState &app, unsigned faults)
        : cache_folder_(app.data_dir / "cache"), data_folder_(app.data_dir),
          config_folder_(app.settings_path.parent_path()), faults_(faults)
    {
        set(kCacheFolderReadOnly, cache_folder_, kReadOnlyFolder);
        set(kDataFolderReadOnly, data_folder_, kReadOnlyFolder);
        set(kConfigFolderReadOnly, config_folder_, kWritableFolder & ~fs::perms::owner_write);
        if (faults_ & kFileUnreadable)
            for (const fs::path &file : files_with(cache_folder_, ".db"))
                fs::permissions(file, fs::perms::none);
        if (faults_ & kFilesOfAnotherUser) {
            for (const fs::path &file : files_with(cache_folder_, ".db")) {
                EXPECT_EQ(::chown(file.c_str(), kAnotherUser, kAnotherUser), 0);
                fs::permissions(file, kReadableFile | fs::perms::group_write | fs::perms::others_write);
            }
            EXPECT_EQ(::chown(cache_folder_.c_str(), kAnotherUser, kAnotherUser), 0);
            fs::permissions(cache_folder_, kSharedFolder);
        }
        if (faults_ & ~kDiskFull)
            enforced_.emplace();
        if (faults_ & kDiskFull)
            full_.emplace();
    }

    ~Faults()
    {
        full_.reset();
        enforced_.reset();
        set(kCacheFolderReadOnly, cache_folder_, kWritableFolder);
        set(kDataFolderReadOnly, data_folder_, kWritableFolder);
        set(kConfigFolderReadOnly, config_folder_, kWritableFolder);
        if (faults_ & kFileUnreadable)
            for (const fs::path &file : files_with(cache_folder_, ".db"))
                fs::permissions(file, kReadableFile);
        if (faults_ & kFilesOfAnotherUser) {
            for (const fs::path &file : files_with(cache_folder_, ".db")) {
                ::chown(file.c_str(), 0, 0);
                fs::permissions(file, kReadableFile);
            }
            ::chown(cache_folder_.c_str(), 0, 0);
            fs::permissions(cache_folder_, kWritableFolder);
        }
    }

    Faults(const Faults &) = delete;
    Faults &operator=(const Faults &) = delete;

  private:
    void set(Fault fault, const fs::path &folder, fs::perms mode) const
    {
        if (faults_ & fault)
            fs::permissions(folder, mode);
    }

    fs::path cache_folder_;
    fs::path data_folder_;
    fs::path config_folder_;
    unsigned faults_;
    std::optional<PermissionsEnforced> enforced_;
    std::optional<DiskFull> full_;
};

// alice signed in again (a sign-in gives a new token), and another account the service gave a
// name alice had.
constexpr const char *kAliceAgainToken = "alice-again-token";
constexpr const char *kNextHolderToken = "next-holder-token";

// One step of the run, and what the disk does to it.
struct Step {
    enum class Kind {
        kRename,      // the service renames alice to `name`
        kRenameLater, // the same, answered later: a sign-out or sign-in asked meanwhile waits for it
        kAnswer,      // the answer of the rename asked before has arrived
        kSave,        // a preference is saved
        kSignOut,     // alice signs out
        kOtherSignIn, // demo signs in while alice is signed in
        kSignInAgain, // alice signs in again, as `name`
        kNextHolder,  // another account signs in, as `name`
    };
    Kind kind;
    unsigned faults = kNoFault;
    std::string name;
};

Step rename_to(std::string name, unsigned faults = kNoFault)
{
    return Step{Step::Kind::kRename, faults, std::move(name)};
}

Step save_preference(unsigned faults = kNoFault)
{
    return Step{Step::Kind::kSave, faults, {}};
}

Step sign_out(unsigned faults = kNoFault)
{
    return Step{Step::Kind::kSignOut, faults, {}};
}

Step other_sign_in(unsigned faults = kNoFault)
{
    return Step{Step::Kind::kOtherSignIn, faults, {}};
}

Step rename_answered_later(std::string name)
{
    return Step{Step::Kind::kRenameLater, kNoFault, std::move(name)};
}

Step answer(unsigned faults = kNoFault)
{
    return Step{Step::Kind::kAnswer, faults, {}};
}

Step sign_in_again_as(std::string name, unsigned faults = kNoFault)
{
    return Step{Step::Kind::kSignInAgain, faults, std::move(name)};
}

Step next_holder_of(std::string name, unsigned faults = kNoFault)
{
    return Step{Step::Kind::kNextHolder, faults, std::move(name)};
}

struct FaultCase {
    const char *name;
    std::vector<Step> steps;
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.name;
}

// Where the next start found things, and where alice's messages are.
struct Start {
    bool alice_signed_in = false;
    std::string runs_as;
    // The messages in the cache the start opened for whoever is signed in (-1: none open).
    std::int64_t opened_rows = -1;
    std::vector<fs::path> files_with_rows;
    bool record_left = false;
    bool set_aside = false;
};

class RenameFaults : public AliceRenamed, public ::testing::WithParamInterface<FaultCase> {
  protected:
    void SetUp() override
    {
        AliceRenamed::SetUp();
        // settings.json in a folder of its own, which a step can make read-only alone.
        fs::create_directories(dir / "config");
        app.settings_path = dir / "config" / "settings.json";
        ASSERT_TRUE(save_settings(app.settings_path, app.settings).ok());
    }

    void run_step(const Step &step)
    {
        faults_.emplace(app, step.faults);
        fault_mask_ = step.faults;
        const bool departure = step.kind == Step::Kind::kSignOut || step.kind == Step::Kind::kOtherSignIn ||
                               step.kind == Step::Kind::kNextHolder;
        unrecordable_departure_ = departure && (step.faults & (kDiskFull | kDataFolderReadOnly));
        // A sign-out or sign-in waits for a rename on its way, so every stop within it comes once
        // the program has heard the new name.
        if (step.kind != Step::Kind::kRenameLater && step.kind != Step::Kind::kSave && !answered_)
            name_now_ = late_name_;
        switch (step.kind) {
        case Step::Kind::kRename:
            rename(app, step.name);
            name_now_ = step.name;
            break;
        case Step::Kind::kRenameLater:
            late_name_ = step.name;
            answered_ = false;
            start_rename(app, step.name, Reply([this](bool, std::string) { answered_ = true; }));
            break;
        case Step::Kind::kAnswer:
            EXPECT_TRUE(wait_until([this] { return answered_; }));
            break;
        case Step::Kind::kSignInAgain:
            sign_in(kAliceAgainToken, step.name);
            break;
        case Step::Kind::kNextHolder:
            sign_in(kNextHolderToken, step.name);
            // Whatever the disk allowed, the new session never reads alice's file.
            if (app.cache)
                EXPECT_EQ(cached_count(*app.cache), 0);
            break;
        case Step::Kind::kSave:
            save_app_settings(app, [theme = app.settings.theme == "gold" ? "red" : "gold"](Settings &settings) {
                settings.theme = theme;
            });
            break;
        case Step::Kind::kSignOut:
            run_command([&](Reply reply) { EXPECT_TRUE(invoke_handler(app, "logout", "{}", std::move(reply))); });
            break;
        case Step::Kind::kOtherSignIn:
            sign_in(kDemoToken, "demo");
            break;
        }
        faults_.reset();
        fault_mask_ = kNoFault;
        unrecordable_departure_ = false;
        names_.push_back(name_now_);
    }

    // A sign-in that the service answered with `token` for `name`: it switches as the sign-in
    // commands do, once no other account change is under way.
    void sign_in(const std::string &token, const std::string &name)
    {
        TokenPayload payload;
        payload.access_token = token;
        payload.username = name;
        payload.role = "user";
        bool switched = false;
        app.account_changes.run([&](AccountChanges::Turn) {
            apply_session(app, payload, session_identity(app));
            switched = true;
        });
        EXPECT_TRUE(wait_until([&] { return switched; }));
    }

    // A copy of both folders as they are, as a program ended now leaves them; the shared-memory
    // index of a cache is not on disk after such an end, and SQLite builds it anew from the log.
    void keep_copy()
    {
        if (faults_)
            faults_.reset();
        const fs::path copy = dir / "stops" / std::to_string(copies_.size());
        for (const auto &[from, to] :
             {std::pair{app.settings_path.parent_path(), copy / "config"}, std::pair{app.data_dir, copy / "data"}}) {
            fs::create_directories(to);
            for (const auto &entry : fs::recursive_directory_iterator(from)) {
                const fs::path target = to / fs::relative(entry.path(), from);
                if (entry.is_directory())
                    fs::create_directories(target);
                else if (!entry.path().string().ends_with("-shm"))
                    fs::copy_file(entry.path(), target);
            }
        }
        copies_.push_back(Copy{copy, name_now_, unrecordable_departure_});
        if (fault_mask_ != kNoFault)
            faults_.emplace(app, fault_mask_);
    }

    // The program starts on a copy with every folder writable.
    Start start_on(const fs::path &copy)
    {
        AppState next;
        EXPECT_TRUE(prepare_app_state(next, AppDirectories{copy / "config", copy / "data"}).ok());
        Start start;
        start.alice_signed_in = next.settings.token == kAliceToken || next.settings.token == kAliceAgainToken;
        start.runs_as = next.settings.username;
        if (!next.settings.token.empty()) {
            EXPECT_NE(next.cache, nullptr);
            if (next.cache)
                start.opened_rows = cached_count(*next.cache);
            const std::optional<Settings> stored = peek_settings_file(copy / "config" / "settings.json");
            EXPECT_TRUE(stored && stored->username == next.settings.username);
        }
        next.cache.reset();
        for (const fs::path &file : files_with(copy / "data" / "cache", ".db"))
            if (file.extension() == ".db" && rows_in(file) > 0)
                start.files_with_rows.push_back(file);
        start.record_left = fs::exists(renamed_session_path(copy / "data"));
        start.set_aside = !files_with(copy / "data" / "cache", ".set-aside-").empty();
        return start;
    }

    struct Copy {
        fs::path folder;
        // What the program knew the service called alice when the run stopped there.
        std::string service_name;
        bool in_unrecordable_departure;
    };

    std::vector<Copy> copies_;
    std::string name_now_ = "alice";
    std::string late_name_;
    bool answered_ = true;
    std::vector<std::string> names_{"alice"}; // every name alice had
    bool unrecordable_departure_ = false;
    std::optional<Faults> faults_;
    unsigned fault_mask_ = kNoFault;
};

TEST_P(RenameFaults, EveryStopLeavesTheAccountWhole)
{
    sign_in_with_messages();
    app.account_home.after_step = [this] { keep_copy(); };
    for (const Step &step : GetParam().steps) {
        run_step(step);
        keep_copy(); // the program ends once the step is done
    }
    app.account_home.after_step = nullptr;
    app.cache.reset();
    keep_copy(); // and once it has quit

    for (const Copy &copy : copies_) {
        SCOPED_TRACE("stopped at " + copy.folder.filename().string());
        const Start start = start_on(copy.folder);
        const fs::path data = copy.folder / "data";
        // alice's messages are in one file: the one her start opened, or, when she is not signed
        // in under the name the program knew her by (signed out, another account signed in, or
        // signed in again under the new name before the service's answer told the program of it),
        // the one under that name.
        const bool alice_runs =
            start.alice_signed_in && (start.runs_as == copy.service_name ||
                                      !start.files_with_rows.empty() &&
                                          start.files_with_rows[0] == account_cache_file(data, url(), start.runs_as));
        fs::path expected = alice_runs ? account_cache_file(data, url(), start.runs_as)
                                       : account_cache_file(data, url(), copy.service_name);
        // The one stop no order of steps covers: alice leaves (signs out, or another account signs
        // in) with a rename no record could follow and no room for one now, and the program ends
        // between her session leaving settings.json and her file following her name (or, for a
        // sign-in, between her file leaving the name and the new session taking its place). The
        // file is whole, under a name the disk held for her; any other order would leave a
        // session in settings.json reading a file that is not its account's.
        bool unrecordable_stop = false;
        if (copy.in_unrecordable_departure && start.files_with_rows.size() == 1)
            for (const std::string &name : names_)
                if (start.files_with_rows[0] == account_cache_file(data, url(), name)) {
                    expected = start.files_with_rows[0];
                    unrecordable_stop = true;
                }
        EXPECT_EQ(start.files_with_rows, std::vector<fs::path>{expected});
        EXPECT_EQ(rows_in(expected), kAliceMessages);
        // The cache a start opens is its account's: all of alice's messages for her, none for
        // another account.
        if (alice_runs && !unrecordable_stop)
            EXPECT_EQ(start.opened_rows, kAliceMessages);
        else if (!start.alice_signed_in && start.opened_rows >= 0)
            EXPECT_EQ(start.opened_rows, 0);
        EXPECT_FALSE(start.record_left);
        EXPECT_FALSE(start.set_aside);
    }
}

const FaultCase kFaultCases[] = {
    // One rename, each fault alone and none.
    {"rename", {rename_to("alice2")}},
    {"rename_file_cannot_move", {rename_to("alice2", kCacheFolderReadOnly)}},
    {"rename_file_moves_but_cannot_open", {rename_to("alice2", kFileUnreadable)}},
    {"rename_settings_unwritable", {rename_to("alice2", kConfigFolderReadOnly)}},
    {"rename_record_unwritable", {rename_to("alice2", kDataFolderReadOnly)}},
    {"rename_disk_full", {rename_to("alice2", kDiskFull)}},
    // Faults together.
    {"rename_file_cannot_move_nor_record", {rename_to("alice2", kCacheFolderReadOnly | kDataFolderReadOnly)}},
    {"rename_file_cannot_move_settings_unwritable",
     {rename_to("alice2", kCacheFolderReadOnly | kConfigFolderReadOnly)}},
    {"rename_nothing_writable",
     {rename_to("alice2", kCacheFolderReadOnly | kDataFolderReadOnly | kConfigFolderReadOnly)}},
    // Two renames, the first leaving something apart.
    {"file_moves_but_cannot_open_then_rename", {rename_to("alice2", kFileUnreadable), rename_to("alice3")}},
    {"file_cannot_move_then_rename", {rename_to("alice2", kCacheFolderReadOnly), rename_to("alice3")}},
    {"settings_unwritable_then_file_cannot_move",
     {rename_to("alice2", kConfigFolderReadOnly), rename_to("alice3", kCacheFolderReadOnly)}},
    {"file_cannot_move_then_settings_unwritable",
     {rename_to("alice2", kCacheFolderReadOnly), rename_to("alice3", kConfigFolderReadOnly)}},
    {"record_unwritable_then_rename", {rename_to("alice2", kDataFolderReadOnly), rename_to("alice3")}},
    {"disk_full_twice", {rename_to("alice2", kDiskFull), rename_to("alice3", kDiskFull)}},
    {"disk_full_then_file_cannot_move", {rename_to("alice2", kDiskFull), rename_to("alice3", kCacheFolderReadOnly)}},
    {"file_cannot_move_then_disk_full", {rename_to("alice2", kCacheFolderReadOnly), rename_to("alice3", kDiskFull)}},
    // A rename no record could follow is finished by a later save, or held by it.
    {"disk_full_then_save", {rename_to("alice2", kDiskFull), save_preference()}},
    {"disk_full_then_save_on_a_full_disk", {rename_to("alice2", kDiskFull), save_preference(kDiskFull)}},
    // Sign-outs.
    {"file_cannot_move_then_sign_out", {rename_to("alice2", kCacheFolderReadOnly), sign_out()}},
    {"file_cannot_move_then_sign_out_cannot_move_nor_delete",
     {rename_to("alice2", kCacheFolderReadOnly), sign_out(kCacheFolderReadOnly)}},
    {"file_of_another_user_then_sign_out_cannot_move_nor_delete",
     {rename_to("alice2", kFilesOfAnotherUser), sign_out(kFilesOfAnotherUser)}},
    {"settings_unwritable_then_sign_out", {rename_to("alice2", kConfigFolderReadOnly), sign_out()}},
    {"record_unwritable_then_sign_out", {rename_to("alice2", kDataFolderReadOnly), sign_out()}},
    {"disk_full_then_sign_out", {rename_to("alice2", kDiskFull), sign_out()}},
    {"disk_full_then_sign_out_on_a_full_disk", {rename_to("alice2", kDiskFull), sign_out(kDiskFull)}},
    {"record_unwritable_then_sign_out_record_unwritable",
     {rename_to("alice2", kDataFolderReadOnly), sign_out(kDataFolderReadOnly)}},
    {"sign_out_twice_after_file_cannot_move",
     {rename_to("alice2", kCacheFolderReadOnly), sign_out(kCacheFolderReadOnly), sign_out(kCacheFolderReadOnly)}},
    // Another account signs in while alice's file is still apart.
    {"file_cannot_move_then_other_sign_in", {rename_to("alice2", kFilesOfAnotherUser), other_sign_in()}},
    {"file_cannot_move_then_other_sign_in_cannot_move_nor_delete",
     {rename_to("alice2", kFilesOfAnotherUser), other_sign_in(kFilesOfAnotherUser)}},
    {"record_unwritable_then_other_sign_in", {rename_to("alice2", kDataFolderReadOnly), other_sign_in()}},
    {"record_unwritable_then_other_sign_in_record_unwritable",
     {rename_to("alice2", kDataFolderReadOnly), other_sign_in(kDataFolderReadOnly)}},
    // alice signs in again under her new name once her file could not follow it.
    {"file_cannot_move_then_sign_out_then_signed_in_again",
     {rename_to("alice2", kCacheFolderReadOnly), sign_out(kCacheFolderReadOnly), sign_in_again_as("alice2")}},
    {"file_of_another_user_then_signed_in_again_cannot_move",
     {rename_to("alice2", kFilesOfAnotherUser), sign_out(kFilesOfAnotherUser),
      sign_in_again_as("alice2", kFilesOfAnotherUser)}},
    // Another account signs in under the name alice gave up while her rename is held.
    {"record_unwritable_then_next_holder", {rename_to("alice2", kDataFolderReadOnly), next_holder_of("alice")}},
    {"record_unwritable_then_next_holder_record_unwritable",
     {rename_to("alice2", kDataFolderReadOnly), next_holder_of("alice", kDataFolderReadOnly)}},
    {"disk_full_then_next_holder_on_a_full_disk", {rename_to("alice2", kDiskFull), next_holder_of("alice", kDiskFull)}},
    // A sign-out or another sign-in asked while the service renames alice waits for its answer.
    {"sign_out_waits_for_the_answer", {rename_answered_later("alice2"), sign_out(), answer()}},
    {"sign_out_waits_for_the_answer_file_cannot_move",
     {rename_answered_later("alice2"), sign_out(kCacheFolderReadOnly), answer()}},
    {"sign_out_waits_for_the_answer_of_another_user_then_signed_in_again",
     {rename_answered_later("alice2"), sign_out(kFilesOfAnotherUser), answer(), sign_in_again_as("alice2")}},
    {"sign_out_waits_for_the_answer_with_an_earlier_record",
     {rename_to("alice2", kCacheFolderReadOnly), rename_answered_later("alice3"), sign_out(kCacheFolderReadOnly),
      answer()}},
    {"sign_out_waits_for_the_answer_with_an_earlier_record_then_signed_in_again",
     {rename_to("alice2", kCacheFolderReadOnly), rename_answered_later("alice3"), sign_out(kCacheFolderReadOnly),
      answer(), sign_in_again_as("alice3")}},
    {"other_sign_in_waits_for_the_answer", {rename_answered_later("alice2"), other_sign_in(), answer()}},
    {"other_sign_in_waits_for_the_answer_record_unwritable",
     {rename_answered_later("alice2"), other_sign_in(kDataFolderReadOnly), answer()}},
    // A held rename, a sign-out, then a sign-in under the new name.
    {"record_unwritable_then_sign_out_then_signed_in_again",
     {rename_to("alice2", kDataFolderReadOnly), sign_out(), sign_in_again_as("alice2")}},
    {"record_unwritable_then_sign_out_record_unwritable_then_signed_in_again",
     {rename_to("alice2", kDataFolderReadOnly), sign_out(kDataFolderReadOnly), sign_in_again_as("alice2")}},
    {"disk_full_then_sign_out_on_a_full_disk_then_signed_in_again_on_a_full_disk",
     {rename_to("alice2", kDiskFull), sign_out(kDiskFull), sign_in_again_as("alice2", kDiskFull)}},
};

INSTANTIATE_TEST_SUITE_P(Runs, RenameFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tesserin::testing
