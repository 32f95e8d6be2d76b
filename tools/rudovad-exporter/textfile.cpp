#include "textfile.h"

#include <cstdint>

#include "durable_file.h"

namespace rudovad::exporter {

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
    // The temporary file's name starts with a dot and does not end in .prom, so the collector
    // never reads it; readable by everyone, as a collector running as another user needs.
    constexpr mode_t kReadableByEveryone = 0644;
    const tools::DurableWriteResult written =
        tools::writeFileDurably(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                tools::ExistingFile::Replace, kReadableByEveryone);
    error = written.error;
    return written.ok();
}

}  // namespace rudovad::exporter
