/*
 * Packs a memory block with one zlib deflate stream into a buffer that grows on demand; failures
 * all leave through one helper that empties the result.
 */
#include "services/KsGzip.h"

#include <zlib.h>

namespace {

constexpr qint64 kMaxInput = 2000000000;
// What a QByteArray can hold; deflate's worst case for kMaxInput stays below it.
constexpr qint64 kMaxOutput = 2147483000;

bool Fail(QByteArray& out, QString* error, const char* why)
{
    out.clear();
    if (error)
        *error = QString::fromLatin1(why);
    return false;
}

} // namespace

bool KsGzipCompress(const char* data, qint64 size, QByteArray& out, QString* error)
{
    if (size < 0 || size > kMaxInput)
        return Fail(out, error, "size may use more memory than intended when decompressing");

    z_stream stream{};
    // 15 + 16: a 2^15-byte window wrapped in a gzip header and trailer.
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return Fail(out, error, "deflate init failed");

    // The added 1024 keeps the step above zero for empty input; 1000000 bytes give steps of
    // 501024.
    const int step = int(size / 2 + 1024);
    out.resize(step);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = uInt(size);
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (stream.total_out == uLong(out.size())) {
            if (out.size() >= kMaxOutput)
                break;
            // Summed in 64 bits, since size plus step can exceed an int before the cap applies.
            out.resize(int(qMin<qint64>(qint64(out.size()) + step, kMaxOutput)));
        }
        // Recomputed each round because the resize may have moved the buffer.
        stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
        stream.avail_out = uInt(out.size() - int(stream.total_out));
        rc = deflate(&stream, Z_FINISH);
    }
    const uLong produced = stream.total_out;
    deflateEnd(&stream);
    // Also reached with Z_OK, when the loop stopped at the output cap with the stream unfinished.
    if (rc != Z_STREAM_END)
        return Fail(out, error, "deflate failed");
    out.resize(int(produced));
    return true;
}
