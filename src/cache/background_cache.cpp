#include "cache/background_cache.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "cache/cache_commands.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "cache/sqlite_statement.h"
#include "core/app_state.h"
#include "core/background.h"

namespace tesserin {

namespace {

struct Outcome {
    Status opened;
    bool damaged = false; // the file showed damage: worth setting aside
};

// Runs on a worker thread.
Outcome run_work(const std::filesystem::path &path, CacheConnection::WriteStretch stretch, const CacheWork &work)
{
    auto cache = open_existing_cache(path);
    if (!cache)
        return {fail(cache.error()), false};
    (*cache)->join_write_stretch(std::move(stretch));
    return {Status(), work(**cache)};
}

// What a run has been through already: each happens at most once.
struct Retries {
    bool after_repair = false; // the file was found damaged and replaced
    bool after_move = false;   // the file was renamed with its account before the worker opened it
};

void run(AppState &app, const SessionIdentity &asked, QObject *context, std::shared_ptr<const CacheWork> work,
         std::function<void(Expected<bool>)> done, Retries retries)
{
    if (!is_current_account(app, asked)) {
        done(fail(kAccountChanged));
        return;
    }
    if (!app.cache) {
        done(false);
        return;
    }
    const std::filesystem::path path = app.cache->path();
    run_in_background<Outcome>(
        context, [path, work, stretch = app.cache->write_stretch()] { return run_work(path, stretch, *work); },
        [&app, asked, path, context, work, done = std::move(done), retries](Outcome outcome) {
            // The loop's connection may be another account's by now: neither repaired nor reported.
            if (!is_current_account(app, asked)) {
                done(fail(kAccountChanged));
                return;
            }
            // The loop's own connection is the one that is set aside and replaced; it has not
            // met the damage itself, so it is told of it (and the file checked) first.
            const bool same_file = app.cache && app.cache->path() == path;
            if (outcome.damaged && same_file && !retries.after_repair) {
                note_damage(app.cache->handle());
                if (repair_damaged_cache(app)) {
                    run(app, asked, context, work, done, Retries{true, retries.after_move});
                    return;
                }
            }
            // Renamed with its account meanwhile: the same account's file, under its new name.
            if (!outcome.opened && app.cache && !same_file && !retries.after_move) {
                run(app, asked, context, work, done, Retries{retries.after_repair, true});
                return;
            }
            if (!outcome.opened) {
                done(fail(outcome.opened.error()));
                return;
            }
            done(true);
        });
}

} // namespace

void run_on_cache_in_background(AppState &app, const SessionIdentity &asked, QObject *context, CacheWork work,
                                std::function<void(Expected<bool> ran)> done)
{
    run(app, asked, context, std::make_shared<const CacheWork>(std::move(work)), std::move(done), Retries{});
}

} // namespace tesserin
