// gzip for replies whose client asks for it (Prometheus does): the metrics of a machine with
// many GPUs shrink to a tenth.
#pragma once

#include <optional>
#include <string>

namespace rudovad::exporter {

// True when an Accept-Encoding value (nullptr: no header) takes gzip, that is names gzip or *
// without q=0.
bool acceptsGzip(const char* acceptEncoding);

// text in the gzip format; nothing when zlib fails.
std::optional<std::string> gzipCompress(const std::string& text);

}  // namespace rudovad::exporter
