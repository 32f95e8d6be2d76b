// The process-wide list of supported GPUs and the one lock every call that uses it takes: a
// host calling from several threads gets whole results instead of a data race. A device is
// reached only under the lock, through withDevice or withDevices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "board/board.h"
#include "common/pci_function.h"

namespace rudovad {

// One GPU as the registry keeps it: its PCI function as discovery found it, and its board when
// the function's memory regions hold it. Neither moves while the device is kept.
class RegisteredDevice {
  public:
    explicit RegisteredDevice(PciFunction pci);
    RegisteredDevice(const RegisteredDevice&) = delete;
    RegisteredDevice& operator=(const RegisteredDevice&) = delete;

    const PciFunction& pci() const { return pci_; }
    // Null when the board is not reachable (boardReachable).
    Board* board() { return board_ ? &*board_ : nullptr; }

  private:
    const PciFunction pci_;
    std::optional<Board> board_;
};

// The device list as a task under the lock sees it, in discovery order.
class DeviceList {
  public:
    // Discovers the GPUs while none is known; true when any is known.
    bool discoverIfEmpty();
    // Forgets every device and discovers the GPUs again; true when any was found.
    bool discoverAgain();
    // Forgets every device, with everything kept of its board.
    void clear();

    // The device with exactly this address, or the first one for a null address; null when
    // there is none. Discovers nothing.
    RegisteredDevice* find(const char* bdf);

    size_t size() const { return devices_.size(); }
    RegisteredDevice& operator[](size_t index) { return *devices_[index]; }

    // Changes whenever the list is cleared or filled: what another layer keeps per device,
    // by position, belongs to the list of the generation it was made for.
    uint64_t generation() const { return generation_; }

  private:
    std::vector<std::unique_ptr<RegisteredDevice>> devices_;
    uint64_t generation_ = 0;
};

// Runs task with the list, holding the registry's lock until it returns.
void withDevices(const std::function<void(DeviceList&)>& task);

// Runs task on the device with exactly this address (the first device for a null address),
// discovering the GPUs first while none is known; lookup and task happen under one hold of the
// lock. False, without running task, when there is no such device.
bool withDevice(const char* bdf, const std::function<void(RegisteredDevice&)>& task);

// Forgets every device under the lock: the next call discovers the GPUs again.
void forgetDevices();

}  // namespace rudovad
