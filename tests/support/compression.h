#pragma once

#include <QByteArray>

#include <zlib.h>

namespace tesserin::testing {

// Compressed bodies for the tests and the reply benchmark.

// How a test body is compressed: zlib's window bits pick the wrapper.
enum class Wrapper { Gzip = 15 + 16, Zlib = 15, Raw = -15 };

// `text` repeated `times` times, compressed as one member; never held uncompressed whole.
// Unfinished (`finish` false), the member is only flushed: what a stream sends so far.
inline QByteArray compress(const QByteArray &text, qint64 times = 1, Wrapper wrapper = Wrapper::Gzip,
                           bool finish = true, int level = Z_BEST_SPEED)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, int(wrapper), 8, Z_DEFAULT_STRATEGY);
    QByteArray out;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    auto run = [&](const QByteArray &input, int flush) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        stream.avail_in = uInt(input.size());
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    };
    for (qint64 i = 0; i < times; ++i)
        run(text, Z_NO_FLUSH);
    run({}, finish ? Z_FINISH : Z_SYNC_FLUSH);
    deflateEnd(&stream);
    return out;
}

} // namespace tesserin::testing
