#include "api/wechat_tickets.h"

#include <algorithm>

#include "core/app_state.h"

namespace tesserin {

namespace {

// Tickets kept at most: a panel opens one at a time, and one the page stopped polling is never
// needed again.
constexpr std::size_t kMaxTickets = 32;
// Closed tickets remembered: far more than a user refreshes within a ticket's lifetime at the
// service, after which it could not sign in anyway.
constexpr std::size_t kMaxClosed = 256;

} // namespace

WechatTickets::Ticket &WechatTickets::open(const AppState &app, const std::string &ticket,
                                           const SessionIdentity &opened_in)
{
    forget_stale(app);
    closed_.erase(ticket); // issued again by the service: a new ticket
    Ticket &entry = tickets_[ticket];
    entry = Ticket{opened_in, false, entry.polling, ++serial_};
    return entry;
}

WechatTickets::Ticket &WechatTickets::find_or_open(const AppState &app, const std::string &ticket)
{
    auto it = tickets_.find(ticket);
    return it != tickets_.end() ? it->second : open(app, ticket, session_identity(app));
}

WechatTickets::Ticket *WechatTickets::find(const std::string &ticket)
{
    auto it = tickets_.find(ticket);
    return it == tickets_.end() ? nullptr : &it->second;
}

void WechatTickets::close(const std::string &ticket)
{
    // One with a poll on its way stays until that poll is answered (refused).
    if (auto it = tickets_.find(ticket); it != tickets_.end() && !it->second.polling)
        tickets_.erase(it);
    closed_[ticket] = ++serial_;
    while (closed_.size() > kMaxClosed) {
        auto oldest = std::min_element(closed_.begin(), closed_.end(),
                                       [](const auto &a, const auto &b) { return a.second < b.second; });
        closed_.erase(oldest);
    }
}

bool WechatTickets::closed(const std::string &ticket) const
{
    return closed_.contains(ticket);
}

// Overtaken tickets can never sign in again; past the limit the oldest go too. A ticket with a
// poll on its way stays until it is answered.
void WechatTickets::forget_stale(const AppState &app)
{
    std::erase_if(tickets_, [&](const auto &item) {
        return !item.second.polling && !no_session_change_since(app, item.second.opened_in);
    });
    while (tickets_.size() >= kMaxTickets) {
        auto oldest = tickets_.end();
        for (auto it = tickets_.begin(); it != tickets_.end(); ++it)
            if (!it->second.polling && (oldest == tickets_.end() || it->second.serial < oldest->second.serial))
                oldest = it;
        if (oldest == tickets_.end())
            break;
        tickets_.erase(oldest);
    }
}

WechatTickets &wechat_tickets(AppState &app)
{
    if (!app.wechat_tickets)
        app.wechat_tickets = std::make_unique<WechatTickets>();
    return *app.wechat_tickets;
}

} // namespace tesserin
