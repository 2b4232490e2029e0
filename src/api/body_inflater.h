#pragma once

#include <memory>
#include <optional>

#include <QByteArray>

namespace tesserin {

// The coding a reply body travels in (its Content-Encoding), as far as this client reads it.
enum class BodyCoding { Identity, Gzip, Deflate, Unknown };

BodyCoding body_coding(const QByteArray &content_encoding);

// Inflates a gzip or deflate body as it arrives, a bounded piece at a time, so that whoever reads
// it decides how much inflated text exists at any moment: a body that inflates to gigabytes
// costs no more than the caller lets it.
class BodyInflater {
  public:
    explicit BodyInflater(BodyCoding coding);
    ~BodyInflater();
    BodyInflater(const BodyInflater &) = delete;
    BodyInflater &operator=(const BodyInflater &) = delete;

    // Compressed bytes, in arrival order. Those not yet inflated are kept.
    void feed(const QByteArray &compressed);

    // At most `max_bytes` more of the inflated body; empty when everything fed so far has been
    // inflated, or when the body cannot be inflated (failed()).
    QByteArray take(qsizetype max_bytes);

    // The compressed data is broken: nothing more comes out.
    bool failed() const { return failed_; }

    // The compressed data has come to its end: a body that stops before it was cut short.
    bool complete() const { return complete_; }

  private:
    struct Stream;
    bool restart_raw();
    bool has_input() const { return consumed_ < input_.size(); }

    BodyCoding coding_;
    std::unique_ptr<Stream> stream_;
    QByteArray input_;
    qsizetype consumed_ = 0;
    bool produced_ = false; // some output came out: a deflate body is no longer re-tried as raw
    bool failed_ = false;
    bool complete_ = false;
};

} // namespace tesserin
