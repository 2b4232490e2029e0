#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/reply.h"
#include "core/session.h"

namespace tesserin {

struct AppState;

// The QR tickets of this run. A ticket may sign in only within the session it was opened in (a
// sign-in or sign-out since overtakes it: the panel that showed it is gone), only once, and only
// through one poll at a time: a poll asked while another of the same ticket is on its way gets
// that poll's answer instead of a request of its own. A ticket the page closed never signs in.
class WechatTickets {
  public:
    struct Ticket {
        SessionIdentity opened_in;
        bool signed_in = false;                      // its token has switched the account
        std::shared_ptr<std::vector<Reply>> polling; // the polls the one on its way answers
        std::uint64_t serial = 0;                    // opening order
    };

    Ticket &open(const AppState &app, const std::string &ticket, const SessionIdentity &opened_in);
    // A ticket this run did not open (a page reloaded meanwhile) counts as opened now.
    Ticket &find_or_open(const AppState &app, const std::string &ticket);
    Ticket *find(const std::string &ticket);

    // The page stopped following it: a poll on its way and every later one are refused.
    void close(const std::string &ticket);
    bool closed(const std::string &ticket) const;

  private:
    void forget_stale(const AppState &app);

    std::map<std::string, Ticket> tickets_;
    std::map<std::string, std::uint64_t> closed_; // ticket → closing order
    std::uint64_t serial_ = 0;
};

// The run's tickets, kept in the shared state.
WechatTickets &wechat_tickets(AppState &app);

} // namespace tesserin
