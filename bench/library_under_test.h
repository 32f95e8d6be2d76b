// librudovad.so as a host loads it: with dlopen, its exported functions looked up by name.
#pragma once

#include <string>

namespace rudovad::bench {

class LibraryUnderTest {
  public:
    using DocumentCall = int (*)(char*, unsigned int);

    // Throws std::runtime_error when the library or one of its functions cannot be loaded.
    explicit LibraryUnderTest(std::string path);
    ~LibraryUnderTest();
    LibraryUnderTest(const LibraryUnderTest&) = delete;
    LibraryUnderTest& operator=(const LibraryUnderTest&) = delete;

    // dlclose and dlopen again: the next call is a first call again, as in a new host.
    void reload();

    int info(char* buffer, unsigned int size) const { return info_(buffer, size); }
    int device(char* buffer, unsigned int size) const { return device_(buffer, size); }

  private:
    void load();
    void unload();

    std::string path_;
    void* handle_ = nullptr;
    DocumentCall info_ = nullptr;
    DocumentCall device_ = nullptr;
};

}  // namespace rudovad::bench
