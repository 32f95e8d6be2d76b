/*
 * Reads a file whole under a size limit and hands writes to the durable writer.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "durable_file.h"

namespace rudovad::flashtool {

std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path, size_t maxSize,
                                                  std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    char piece[65536];
    // The last, short piece makes read fail while gcount is still above zero, so it is kept: 70000
    // bytes arrive as 65536 and then 4464.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        bytes.insert(bytes.end(), piece, piece + in.gcount());
        // Checked after each piece, so a file of exactly maxSize passes and an oversized one is
        // given up early.
        if (bytes.size() > maxSize) {
            error = path + " is larger than " + std::to_string(maxSize) + " bytes";
            return std::nullopt;
        }
    }
    return bytes;
}

bool writeFileBytes(const std::string& path, const uint8_t* data, size_t size, std::string& error) {
    const tools::DurableWriteResult result =
        tools::writeFileDurably(path, data, size, tools::ExistingFile::Replace);
    error = result.error;
    return result.ok();
}

}  // namespace rudovad::flashtool
