#pragma once

#include <functional>
#include <memory>
#include <utility>

class QObject;

namespace tesserin {

// Work that would hold the event loop too long (parsing, decoding and storing a large reply) runs
// on a worker thread, and its result comes back to the event loop as a task. The work gets its
// inputs by value and touches nothing of the event loop's (AppState and the objects it owns stay
// on the loop): it may only use what it was given and open what it needs itself.
//
// `work` runs on a worker and returns the task that then runs on the event loop of `context`'s
// thread. When `context` is destroyed before that, the task is dropped without running.
using BackgroundWork = std::function<std::function<void()>()>;
void run_in_background(QObject *context, BackgroundWork work);

// The same with a result: `work` makes it on a worker, `done` receives it on the event loop.
template <typename Result, typename Work, typename Done> void run_in_background(QObject *context, Work work, Done done)
{
    run_in_background(context, BackgroundWork([work = std::move(work), done = std::move(done)]() mutable {
                          auto result = std::make_shared<Result>(work());
                          return std::function<void()>([done = std::move(done), result] { done(std::move(*result)); });
                      }));
}

// Lets go of `value` on a worker thread: freeing a large parsed reply takes as long as building it.
template <typename Value> void release_in_background(std::shared_ptr<Value> value)
{
    run_in_background(nullptr, BackgroundWork([value = std::move(value)]() mutable {
                          value.reset();
                          return std::function<void()>();
                      }));
}

} // namespace tesserin
