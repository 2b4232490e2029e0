#include "api/body_inflater.h"

#include <limits>

#include <zlib.h>

namespace tesserin {

namespace {

// zlib's window bits: 15 for the largest window; +32 lets it recognise a gzip or a zlib header
// by itself; a negative value reads raw deflate data without any header.
constexpr int kWindowBits = 15;
constexpr int kDetectHeader = 32;
// Input already taken in is dropped from the front once at least this much of it is used up.
constexpr qsizetype kCompactInputBytes = 64 * 1024;
constexpr quint8 kGzipMagic[] = {0x1f, 0x8b};

// Whether the bytes at `at` begin another gzip member.
bool begins_gzip_member(const QByteArray &bytes, qsizetype at)
{
    return bytes.size() - at >= 2 && quint8(bytes[at]) == kGzipMagic[0] && quint8(bytes[at + 1]) == kGzipMagic[1];
}

} // namespace

BodyCoding body_coding(const QByteArray &content_encoding)
{
    const QByteArray coding = content_encoding.trimmed().toLower();
    if (coding.isEmpty() || coding == "identity")
        return BodyCoding::Identity;
    if (coding == "gzip" || coding == "x-gzip")
        return BodyCoding::Gzip;
    if (coding == "deflate")
        return BodyCoding::Deflate;
    return BodyCoding::Unknown;
}

struct BodyInflater::Stream {
    z_stream z{};
    bool open = false;

    bool start(int window_bits)
    {
        end();
        z = z_stream{};
        open = inflateInit2(&z, window_bits) == Z_OK;
        return open;
    }

    void end()
    {
        if (open)
            inflateEnd(&z);
        open = false;
    }

    ~Stream() { end(); }
};

BodyInflater::BodyInflater(BodyCoding coding) : coding_(coding), stream_(std::make_unique<Stream>())
{
    if (coding_ == BodyCoding::Unknown || !stream_->start(kWindowBits + kDetectHeader))
        failed_ = true;
}

BodyInflater::~BodyInflater() = default;

void BodyInflater::feed(const QByteArray &compressed)
{
    if (failed_)
        return;
    // Before any output a deflate body may still be read again from its start as raw data.
    if (produced_ && consumed_ >= kCompactInputBytes && consumed_ * 2 >= input_.size()) {
        input_.remove(0, consumed_);
        consumed_ = 0;
    }
    input_ += compressed;
}

// "deflate" means zlib-wrapped data, but some services send raw deflate data under that name.
bool BodyInflater::restart_raw()
{
    if (coding_ != BodyCoding::Deflate || produced_ || !stream_->start(-kWindowBits))
        return false;
    consumed_ = 0;
    return true;
}

QByteArray BodyInflater::take(qsizetype max_bytes)
{
    QByteArray out;
    if (failed_ || max_bytes <= 0)
        return out;
    out.resize(max_bytes);
    qsizetype filled = 0;
    z_stream &z = stream_->z;
    while (filled < max_bytes) {
        if (complete_) {
            // Another gzip member may follow the first; anything else after the end is not ours.
            if (!has_input() || coding_ != BodyCoding::Gzip || !begins_gzip_member(input_, consumed_)) {
                consumed_ = input_.size();
                break;
            }
            if (!stream_->start(kWindowBits + kDetectHeader)) {
                failed_ = true;
                break;
            }
            complete_ = false;
        }
        const qsizetype available = input_.size() - consumed_;
        z.next_in = reinterpret_cast<Bytef *>(input_.data() + consumed_);
        z.avail_in = uInt(std::min<qsizetype>(available, std::numeric_limits<uInt>::max()));
        z.next_out = reinterpret_cast<Bytef *>(out.data() + filled);
        z.avail_out = uInt(std::min<qsizetype>(max_bytes - filled, std::numeric_limits<uInt>::max()));
        const uInt in_before = z.avail_in;
        const uInt out_before = z.avail_out;
        // Also called without new input: a long match can leave inflated bytes inside zlib.
        const int result = inflate(&z, Z_NO_FLUSH);
        consumed_ += qsizetype(in_before - z.avail_in);
        filled += qsizetype(out_before - z.avail_out);
        produced_ = produced_ || filled > 0;
        if (result == Z_STREAM_END) {
            complete_ = true;
        } else if (result == Z_DATA_ERROR && restart_raw()) {
            continue;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            failed_ = true;
            break;
        } else if (in_before == z.avail_in && out_before == z.avail_out) {
            break; // zlib needs input that has not arrived yet
        }
    }
    out.truncate(filled);
    return out;
}

} // namespace tesserin
