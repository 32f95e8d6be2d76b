// Reads physical memory through /dev/mem for a capture, and only reads: the device is opened
// O_RDONLY and every window mapped PROT_READ, so no store can reach the board whatever the
// code does. (The library's own physical memory layer opens for writing, as it must post
// mailbox requests; a capture never does.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rudovad::sim {

class ReadOnlyMemory {
  public:
    explicit ReadOnlyMemory(std::string path = "/dev/mem") : path_(std::move(path)) {}

    // count 32-bit words from physical address (a multiple of 4), one aligned 32-bit load
    // each, as the library reads them. False, with words untouched, when the device cannot be
    // opened or mapped there, or (for a plain file, as in the simulator) ends before them.
    bool readWords(uint64_t address, uint32_t* words, size_t count, std::string& error) const;

  private:
    std::string path_;
};

}  // namespace rudovad::sim
