// A sparse file standing in for physical memory (offset = physical address), mapped in place
// of /dev/mem for the test's lifetime (memory_file_world.h).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/physical_memory.h"
#include "common/pci_function.h"
#include "memory_file_world.h"

namespace rudovad::testing {

class MemoryFile {
  public:
    explicit MemoryFile(uint64_t size) {
        std::string pattern = directory() + "/rudovad-mem.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = mkstemp(name.data());
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            throw std::runtime_error("cannot make a memory file");
        }
        path_ = name.data();
        world_ = std::make_unique<MemoryFileWorld>(path_);
    }
    ~MemoryFile() {
        world_.reset();
        close(fd_);
        unlink(path_.c_str());
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& path() const { return path_; }
    // The world that maps this file: a test points it elsewhere for a while.
    MemoryFileWorld& world() const { return *world_; }

    void write(uint64_t address, const std::vector<uint8_t>& bytes) const {
        if (pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(address)) !=
            static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("memory file write");
        }
    }
    std::vector<uint8_t> read(uint64_t address, size_t count) const {
        std::vector<uint8_t> bytes(count);
        if (pread(fd_, bytes.data(), count, static_cast<off_t>(address)) !=
            static_cast<ssize_t>(count)) {
            throw std::runtime_error("memory file read");
        }
        return bytes;
    }
    void write32(uint64_t address, uint32_t value) const {
        write(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
    }
    uint32_t read32(uint64_t address) const {
        std::vector<uint8_t> b = read(address, 4);
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }

  private:
    // Memory-backed when possible: a file system that writes pages back makes stores fault
    // now and then, which slows the simulated firmware at random.
    static std::string directory() {
        if (access("/dev/shm", W_OK) == 0) {
            return "/dev/shm";
        }
        const char* tmp = std::getenv("TMPDIR");
        return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }

    int fd_ = -1;
    std::string path_;
    std::unique_ptr<MemoryFileWorld> world_;
};

// Both memory regions of a test device inside one file: region 0 at 0, region 1 at 64 MiB.
// The first region does not start at 0: the board is never reached through physical address 0.
constexpr uint64_t kTestRegion0 = 0x100000;
constexpr uint64_t kTestRegion1 = 0x4000000;
constexpr uint64_t kTestMemorySize = kTestRegion1 + 0x1100000;

inline PciFunction testDevice(uint32_t modelIndex) {
    PciFunction device;
    device.bdf = "0000:03:00.0";
    device.modelIndex = modelIndex;
    device.regionAddress = {kTestRegion0, kTestRegion1};
    device.regionSize = {kTestRegion1 - kTestRegion0, kTestMemorySize - kTestRegion1};
    return device;
}

// The firmware's control registers of a test device: the register block inside region 0.
constexpr uint64_t kTestRegisters = kTestRegion0 + 0x02D81000;

// A test device of model row 0 whose board memory is a fresh memory file.
class TestBoardFixture : public ::testing::Test {
  protected:
    MemoryFile memory{kTestMemorySize};
    PciFunction pci = testDevice(0);
    Board device{pci};
    uint64_t registers = kTestRegisters;
};

}  // namespace rudovad::testing
