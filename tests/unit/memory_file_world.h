// Test worlds that stand in front of the world in place when they are made: ForwardingWorld
// passes every call on to it, so a test double overrides only what it changes and doubles
// nest; MemoryFileWorld maps physical memory from a file whose offsets stand for physical
// addresses, in place of /dev/mem, while it lives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/outside_world.h"

namespace rudovad::testing {

class ForwardingWorld : public OutsideWorld {
  public:
    ForwardingWorld() : enclosing_(outsideWorld()) {}

    ProgramRun runProgram(const ProgramCall& call) override { return enclosing_.runProgram(call); }
    bool readDriverFile(const std::string& path, std::string& text) override {
        return enclosing_.readDriverFile(path, text);
    }
    bool writeDriverFile(const std::string& path, const std::string& text) override {
        return enclosing_.writeDriverFile(path, text);
    }
    void* mapPhysical(uint64_t address, int32_t size, int& descriptor) override {
        return enclosing_.mapPhysical(address, size, descriptor);
    }
    void unmapPhysical(void* pointer, int32_t size, int descriptor) override {
        enclosing_.unmapPhysical(pointer, size, descriptor);
    }
    std::string boardLockFolder() override { return enclosing_.boardLockFolder(); }

  protected:
    OutsideWorld& enclosing() const { return enclosing_; }

  private:
    OutsideWorld& enclosing_;
};

class MemoryFileWorld final : public ForwardingWorld {
  public:
    explicit MemoryFileWorld(std::string path) : path_(std::move(path)), scope_(*this) {}

    // Maps from path from the next mapping on: another memory file, or one that is missing.
    void pointAt(std::string path) { path_ = std::move(path); }

    void* mapPhysical(uint64_t address, int32_t size, int& descriptor) override {
        return mapRealPhysicalMemory(path_.c_str(), address, size, descriptor);
    }
    void unmapPhysical(void* pointer, int32_t size, int descriptor) override {
        realOutsideWorld().unmapPhysical(pointer, size, descriptor);
    }

  private:
    std::string path_;
    ScopedOutsideWorld scope_;
};

}  // namespace rudovad::testing
