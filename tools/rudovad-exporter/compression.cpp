/*
 * Decides whether a client takes gzip and packs a reply body in that format. acceptsGzip walks the
 * comma-separated items of the header and stops at the first one that names gzip or * and is not
 * refused by a zero q value. gzipCompress does the whole body in one zlib call. The two share no
 * state, so several threads may call them at once.
 */
#include "compression.h"

#include <zlib.h>

#include <cctype>

namespace rudovad::exporter {

namespace {

// zlib's window bits for a gzip header and trailer instead of zlib's own.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

std::string trimmedLower(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t");
    std::string out = text.substr(start, end - start + 1);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The q value of "gzip;q=0.5" parameters; 1 without one.
bool refusedByQuality(const std::string& parameters) {
    const size_t q = parameters.find("q=");
    if (q == std::string::npos) {
        return false;
    }
    // A digit from 1 to 9 makes the coding acceptable: "0.5" has the 5, while "0.000" has none. An
    // empty value after "q=" counts as refused too.
    const std::string value = parameters.substr(q + 2);
    return value.find_first_not_of("0.") == std::string::npos;  // q=0, q=0.0, q=0.000
}

}  // namespace

bool acceptsGzip(const char* acceptEncoding) {
    if (acceptEncoding == nullptr) {
        return false;
    }
    const std::string header = acceptEncoding;
    size_t start = 0;
    while (start <= header.size()) {
        const size_t comma = header.find(',', start);
        const std::string item =
            header.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t semicolon = item.find(';');
        // Without a semicolon find gives npos, and substr takes the whole item.
        const std::string coding = trimmedLower(item.substr(0, semicolon));
        const std::string parameters =
            semicolon == std::string::npos ? "" : trimmedLower(item.substr(semicolon + 1));
        if ((coding == "gzip" || coding == "*") && !refusedByQuality(parameters)) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return false;
}

std::optional<std::string> gzipCompress(const std::string& text) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::nullopt;
    }
    std::string out;
    // deflateBound gives room for the worst case, so one deflate call with Z_FINISH can end the
    // stream; any status but Z_STREAM_END is then a failure.
    out.resize(deflateBound(&stream, static_cast<uLong>(text.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const size_t written = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return std::nullopt;
    }
    // Cut from the bound down to the bytes written.
    out.resize(written);
    return out;
}

}  // namespace rudovad::exporter
