#include "core/reply.h"

namespace tesserin {

struct Reply::Channel {
    Sink sink;
    bool answered = false;

    void send(bool ok, const std::string &text)
    {
        if (answered)
            return;
        answered = true;
        if (sink)
            sink(ok, text);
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

void Reply::ok_json_text(const std::string &json_text) const
{
    channel_->send(true, json_text);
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
