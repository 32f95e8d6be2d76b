/*
 * Carries out each physical memory access inside its own short-lived mapping. The public functions
 * pick an element width and call a template, which builds a PhysicalWindow, loads or stores
 * through it and lets the destructor unmap. The window goes through mapPhysical and unmapPhysical
 * to the installed outside world, for which this code registers an implementation based on mmap.
 * Any failure to map shows up as a null pointer, which the templates test before they touch
 * memory.
 */
#include "board/physical_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "common/descriptors.h"
#include "common/failed_reads.h"
#include "common/outside_world.h"

namespace rudovad {

namespace {

// Clears the offset within a page: with 4096-byte pages, 0x10001010 & mask gives 0x10001000. The
// page size has to be a power of two for this to work.
uint64_t pageMask() {
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        pageSize = 4096;
    }
    return ~(static_cast<uint64_t>(pageSize) - 1);
}

// A byte count of count elements of the given width, or -1 when it does not fit the signed
// 32-bit size of a mapping.
int32_t byteCount(uint64_t count, uint64_t width) {
    // Neither factor is large enough here to wrap 64 bits. For example, 0x20000000 elements of 4
    // bytes make 0x80000000, one above the limit, and return -1.
    uint64_t bytes = count * width;
    if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return -1;
    }
    return static_cast<int32_t>(bytes);
}

// One mapping for the duration of one access.
class PhysicalWindow {
  public:
    PhysicalWindow(uint64_t address, int32_t size) : size_(size) {
        // The -1 from byteCount arrives here; no mapping is tried and mapped() stays false.
        if (size >= 0) {
            pointer_ = mapPhysical(address, size, descriptor_);
        }
    }
    // Must pass the same size as the constructor, because the unmapped length is worked out from
    // it again.
    ~PhysicalWindow() {
        if (pointer_ != nullptr) {
            unmapPhysical(pointer_, size_, descriptor_);
        }
    }
    // A copy would unmap the same pages and close the same descriptor a second time.
    PhysicalWindow(const PhysicalWindow&) = delete;
    PhysicalWindow& operator=(const PhysicalWindow&) = delete;

    template <typename T>
    volatile T* elements() const {
        // Volatile keeps the compiler from dropping, merging or repeating accesses, which matters
        // when the address is a device register.
        return static_cast<volatile T*>(pointer_);
    }
    bool mapped() const { return pointer_ != nullptr; }

  private:
    int32_t size_;
    int descriptor_ = -1;
    void* pointer_ = nullptr;
};

template <typename T>
T readOne(uint64_t address) {
    PhysicalWindow window(address, static_cast<int32_t>(sizeof(T)));
    if (!window.mapped()) {
        return 0;
    }
    // The value is loaded before the window's destructor runs, so nothing refers to the mapping
    // after it is gone.
    return window.elements<T>()[0];
}

template <typename T>
void writeOne(uint64_t address, T value) {
    PhysicalWindow window(address, static_cast<int32_t>(sizeof(T)));
    if (window.mapped()) {
        window.elements<T>()[0] = value;
    }
}

template <typename T>
void readArray(uint64_t address, T* destination, uint32_t count) {
    if (destination == nullptr) {
        return;
    }
    PhysicalWindow window(address, byteCount(count, sizeof(T)));
    if (!window.mapped()) {
        return;
    }
    volatile T* source = window.elements<T>();
    // An element loop rather than memcpy, which could choose other access widths or another order.
    for (uint32_t i = 0; i < count; ++i) {
        destination[i] = source[i];
    }
}

template <typename T>
void writeArray(uint64_t address, const T* source, uint32_t count) {
    if (source == nullptr) {
        return;
    }
    PhysicalWindow window(address, byteCount(count, sizeof(T)));
    if (!window.mapped()) {
        return;
    }
    volatile T* target = window.elements<T>();
    for (uint32_t i = 0; i < count; ++i) {
        target[i] = source[i];
    }
}

template <typename T>
void fill(uint64_t address, T value, int32_t count) {
    // Tested before the conversion to an unsigned type, which would turn a negative count into a
    // huge one.
    if (count < 0) {
        return;
    }
    PhysicalWindow window(address, byteCount(static_cast<uint64_t>(count), sizeof(T)));
    if (!window.mapped()) {
        return;
    }
    volatile T* target = window.elements<T>();
    for (int32_t i = 0; i < count; ++i) {
        target[i] = value;
    }
}

// The physical memory device has no end to check; a regular file standing for it (as in tests)
// must hold the whole window, or touching the part past its end raises SIGBUS.
bool fitsMemoryObject(int descriptor, uint64_t base, uint64_t length) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        return true;
    }
    const auto fileSize = static_cast<uint64_t>(status.st_size);
    // Subtracting after the first test avoids the wrap that base + length could have. For a file
    // of 8192 bytes and base 4096, a length of 4096 fits and 4097 does not.
    return base <= fileSize && length <= fileSize - base;
}

// The real world's physical memory (common/outside_world.h): the device it names, /dev/mem,
// or a file a test world names instead.
void* mapPhysicalNow(const char* device, uint64_t physAddr, int32_t size, int& descriptor) {
    // Set first, so that every failure leaves the caller with -1, which unmapPhysicalNow ignores.
    descriptor = -1;
    // Above the standard streams, so a host that closed them cannot find /dev/mem there.
    int opened = openDescriptor(device, O_RDWR | O_SYNC);
    if (opened < 0) {
        return nullptr;
    }
    descriptor = opened;
    // mmap accepts only page-aligned offsets, so the mapping starts at the page and grows by the
    // distance to the address: 4 bytes at 0x10001010 with 4096-byte pages need 0x14 bytes from
    // 0x10001000.
    uint64_t base = physAddr & pageMask();
    int64_t length = static_cast<int64_t>(physAddr - base) + size;
    // Starting from the failure value lets a rejected length and a failed mmap share one cleanup
    // path.
    void* mapping = MAP_FAILED;
    if (length > 0 && fitsMemoryObject(opened, base, static_cast<uint64_t>(length))) {
        // MAP_SHARED makes stores reach the underlying memory; a private mapping would keep them
        // in a copy of the page.
        mapping = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                       opened, static_cast<off_t>(base));
    }
    if (mapping == MAP_FAILED) {
        close(opened);
        descriptor = -1;
        return nullptr;
    }
    // Gives back the requested byte, not the page start; unmapPhysicalNow depends on this offset
    // to rebuild the mapped length.
    return static_cast<uint8_t*>(mapping) + (physAddr - base);
}

void unmapPhysicalNow(void* pointer, int32_t size, int descriptor) {
    if (descriptor == -1) {
        return;
    }
    auto address = reinterpret_cast<uintptr_t>(pointer);
    // The mapping began on a page boundary, so masking the pointer finds its start again. A
    // pointer 0x10 into its page with size 4 gives back the 0x14 bytes that were mapped.
    uintptr_t base = address & static_cast<uintptr_t>(pageMask());
    munmap(reinterpret_cast<void*>(base), static_cast<size_t>(address - base) + size);
    close(descriptor);
}

// Only the initializer's side effect matters: it registers the two functions during static
// initialization, without any explicit call.
[[maybe_unused]] const bool memoryInstalled =
    installRealPhysicalMemory(mapPhysicalNow, unmapPhysicalNow);

}  // namespace

void* mapPhysical(uint64_t physAddr, int32_t size, int& descriptor) {
    void* mapped = outsideWorld().mapPhysical(physAddr, size, descriptor);
    // Loads and stores both map through here, so this one place notes a failed mapping for either
    // kind.
    if (mapped == nullptr) {
        noteFailedRead();
    }
    return mapped;
}

void unmapPhysical(void* pointer, int32_t size, int descriptor) {
    outsideWorld().unmapPhysical(pointer, size, descriptor);
}

// The width is named explicitly because a return type cannot be deduced from the address; the
// stores below deduce theirs from the value.
uint8_t readPhys8(uint64_t address) {
    return readOne<uint8_t>(address);
}
uint16_t readPhys16(uint64_t address) {
    return readOne<uint16_t>(address);
}
uint32_t readPhys32(uint64_t address) {
    return readOne<uint32_t>(address);
}
uint64_t readPhys64(uint64_t address) {
    return readOne<uint64_t>(address);
}

void writePhys8(uint64_t address, uint8_t value) {
    writeOne(address, value);
}
void writePhys16(uint64_t address, uint16_t value) {
    writeOne(address, value);
}
void writePhys32(uint64_t address, uint32_t value) {
    writeOne(address, value);
}
void writePhys64(uint64_t address, uint64_t value) {
    writeOne(address, value);
}

void readPhysArray8(uint64_t address, uint8_t* destination, uint32_t count) {
    readArray(address, destination, count);
}
void readPhysArray16(uint64_t address, uint16_t* destination, uint32_t count) {
    readArray(address, destination, count);
}
void readPhysArray32(uint64_t address, uint32_t* destination, uint32_t count) {
    readArray(address, destination, count);
}
void readPhysArray64(uint64_t address, uint64_t* destination, uint32_t count) {
    readArray(address, destination, count);
}
void writePhysArray8(uint64_t address, const uint8_t* source, uint32_t count) {
    writeArray(address, source, count);
}
void writePhysArray16(uint64_t address, const uint16_t* source, uint32_t count) {
    writeArray(address, source, count);
}
void writePhysArray32(uint64_t address, const uint32_t* source, uint32_t count) {
    writeArray(address, source, count);
}
void writePhysArray64(uint64_t address, const uint64_t* source, uint32_t count) {
    writeArray(address, source, count);
}

// The type of value alone sets the element width, so count means bytes here and 32-bit words in
// fillPhys32.
void fillPhys8(uint64_t address, uint8_t value, int32_t count) {
    fill(address, value, count);
}
void fillPhys32(uint64_t address, uint32_t value, int32_t count) {
    fill(address, value, count);
}

}  // namespace rudovad
