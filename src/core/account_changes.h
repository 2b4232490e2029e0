#pragma once

#include <deque>
#include <functional>
#include <memory>

namespace tesserin {

// Changes of who is signed in, and under which name, run one at a time in the order they were
// asked for: a sign-in taking effect, a sign-out, and a login-name change from its request until
// its answer. While a name change waits for the service, the account stays signed in, so its
// answer always finds the account that asked, and no file or list is ever moved on a guess about
// who is called what.
class AccountChanges {
  public:
    // The change under way holds the others back while any copy of its turn is alive, or until
    // `end` is called on one of them. A change that is done when its function returns lets the
    // turn go there; one that waits for an answer keeps a copy until the answer has been handled.
    class Turn {
      public:
        void end() const;

      private:
        friend class AccountChanges;
        struct Held;
        explicit Turn(std::shared_ptr<Held> held) : held_(std::move(held)) {}
        std::shared_ptr<Held> held_;
    };
    using Change = std::function<void(Turn)>;

    AccountChanges();
    ~AccountChanges();
    AccountChanges(const AccountChanges &) = delete;
    AccountChanges &operator=(const AccountChanges &) = delete;

    // Runs `change` now when no change is under way, otherwise once the ones asked before it
    // have ended.
    void run(Change change);
    bool under_way() const;

  private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};

} // namespace tesserin
