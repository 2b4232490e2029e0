#include "core/account_changes.h"

#include <utility>

namespace tesserin {

struct AccountChanges::Queue {
    bool under_way = false;
    bool draining = false;
    std::deque<Change> waiting;

    void drain(const std::shared_ptr<Queue> &self);
    void finish(const std::shared_ptr<Queue> &self)
    {
        under_way = false;
        // A change that ends inside `drain` (one done as its function returns) leaves the next to
        // the loop there, rather than starting it one call deeper.
        if (!draining)
            drain(self);
    }
};

// Ends the change when `end` is called or the last copy of its turn goes, whichever comes first.
// Once the queue is gone (the state is being taken down) nothing more starts.
struct AccountChanges::Turn::Held {
    std::weak_ptr<Queue> queue;
    bool ended = false;

    void end()
    {
        if (std::exchange(ended, true))
            return;
        if (std::shared_ptr<Queue> alive = queue.lock())
            alive->finish(alive);
    }
    ~Held() { end(); }
};

void AccountChanges::Queue::drain(const std::shared_ptr<Queue> &self)
{
    draining = true;
    while (!under_way && !waiting.empty()) {
        Change next = std::move(waiting.front());
        waiting.pop_front();
        under_way = true;
        auto held = std::make_shared<Turn::Held>();
        held->queue = self;
        next(Turn(std::move(held)));
    }
    draining = false;
}

void AccountChanges::Turn::end() const
{
    if (held_)
        held_->end();
}

AccountChanges::AccountChanges() : queue_(std::make_shared<Queue>()) {}

AccountChanges::~AccountChanges()
{
    // Changes still waiting are dropped unanswered with the state; none of them starts now.
    queue_->waiting.clear();
}

void AccountChanges::run(Change change)
{
    queue_->waiting.push_back(std::move(change));
    if (!queue_->under_way && !queue_->draining)
        queue_->drain(queue_);
}

bool AccountChanges::under_way() const
{
    return queue_->under_way;
}

} // namespace tesserin
