#include "core/reply.h"

#include <utility>

namespace tesserin {

struct Reply::Channel {
    Sink sink;
    bool answered = false;

    void send(bool ok, std::string text)
    {
        if (answered)
            return;
        answered = true;
        if (sink)
            sink(ok, std::move(text));
    }
};

Reply::Reply(Sink sink) : channel_(std::make_shared<Channel>())
{
    channel_->sink = std::move(sink);
}

void Reply::ok(const Json &value) const
{
    channel_->send(true, to_compact(value));
}

void Reply::ok_json_text(std::string json_text) const
{
    channel_->send(true, std::move(json_text));
}

void Reply::ok_null() const
{
    channel_->send(true, "null");
}

void Reply::fail(const std::string &error) const
{
    channel_->send(false, error);
}

bool Reply::answered() const
{
    return channel_->answered;
}

} // namespace tesserin
