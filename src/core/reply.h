#pragma once

#include <functional>
#include <memory>
#include <string>

#include "models/json.h"

namespace tesserin {

// The one answer of a command invocation: a JSON value or an error text.
// Copies share one channel; only the first answer is delivered, later ones are dropped.
class Reply {
  public:
    // `ok` true: `text` is compact JSON text; false: the error text. The text is the sink's to
    // keep: an answer can be tens of megabytes, handed on without a copy.
    using Sink = std::function<void(bool ok, std::string text)>;

    explicit Reply(Sink sink);

    void ok(const Json &value) const;
    void ok_json_text(std::string json_text) const;
    void ok_null() const;
    void fail(const std::string &error) const;

    bool answered() const;

  private:
    struct Channel;
    std::shared_ptr<Channel> channel_;
};

} // namespace tesserin
