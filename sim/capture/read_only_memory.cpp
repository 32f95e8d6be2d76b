/*
 * Copies 32-bit words out of a memory device through a mapping that lasts for one call. Each
 * readWords opens the path, maps the pages around the words, loads them and unmaps, so nothing but
 * the path is kept between calls.
 */
#include "sim/capture/read_only_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rudovad::sim {

bool ReadOnlyMemory::readWords(uint64_t address, uint32_t* words, size_t count,
                               std::string& error) const {
    if (address % 4 != 0 || count == 0) {
        error = "unaligned or empty read";
        return false;
    }
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path_ + " for reading: " + std::strerror(errno);
        return false;
    }
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // mmap takes only page-aligned offsets: with 4096-byte pages, 2 words at 0x1010 are mapped
    // from 0x1000 with a length of 16 + 8 = 24.
    const uint64_t start = address - address % page;
    const uint64_t length = address - start + count * 4;
    struct stat status = {};
    // A mapping past the end of a plain file faults on access instead of failing here.
    if (fstat(fd, &status) != 0 ||
        (S_ISREG(status.st_mode) && address + count * 4 > static_cast<uint64_t>(status.st_size))) {
        error = path_ + " ends before the words at 0x" + std::to_string(address);
        close(fd);
        return false;
    }
    void* mapping = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
    // close may change errno, so it is saved first; the mapping itself outlives the descriptor.
    const int saved = errno;
    close(fd);
    if (mapping == MAP_FAILED) {
        error = "cannot map " + path_ + " for reading: " + std::strerror(saved);
        return false;
    }
    // volatile keeps the compiler from merging or dropping loads, which device registers could
    // notice.
    const volatile uint32_t* source = reinterpret_cast<const volatile uint32_t*>(
        static_cast<const uint8_t*>(mapping) + (address - start));
    for (size_t i = 0; i < count; ++i) {
        words[i] = source[i];
    }
    munmap(mapping, length);
    return true;
}

}  // namespace rudovad::sim
