/*
 * Keeps one loaded copy of the library and the two function pointers looked up in it; reload drops
 * the handle and looks both up anew.
 */
#include "library_under_test.h"

#include <dlfcn.h>

#include <stdexcept>

namespace rudovad::bench {

LibraryUnderTest::LibraryUnderTest(std::string path) : path_(std::move(path)) {
    load();
}

LibraryUnderTest::~LibraryUnderTest() {
    unload();
}

void LibraryUnderTest::reload() {
    unload();
    load();
}

void LibraryUnderTest::load() {
    // RTLD_NOW binds every function here, so none is left to be bound during a call.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot load " + path_ + ": " + dlerror());
    }
    info_ = reinterpret_cast<DocumentCall>(dlsym(handle_, "idev_get_info"));
    device_ = reinterpret_cast<DocumentCall>(dlsym(handle_, "idev_get_device"));
    if (info_ == nullptr || device_ == nullptr) {
        throw std::runtime_error(path_ + " lacks idev_get_info or idev_get_device");
    }
}

void LibraryUnderTest::unload() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        // A null handle makes a further unload do nothing, as when the destructor follows a failed
        // dlopen in reload.
        handle_ = nullptr;
    }
}

}  // namespace rudovad::bench
