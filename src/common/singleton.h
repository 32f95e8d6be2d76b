// Process-wide single instance of T, created on first use and deleted when the library is
// unloaded.
#pragma once

#include <atomic>
#include <mutex>

namespace rudovad {

template <typename T>
class Singleton {
  public:
    static T* getInstance() {
        (void)&destroyer_;  // instantiates the destroyer of this T
        T* existing = instance_.load(std::memory_order_acquire);
        if (existing != nullptr) {
            return existing;
        }
        std::lock_guard<std::mutex> lock(creationMutex_);
        existing = instance_.load(std::memory_order_relaxed);
        if (existing == nullptr) {
            existing = new T();
            instance_.store(existing, std::memory_order_release);
        }
        return existing;
    }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

  protected:
    Singleton() = default;
    virtual ~Singleton() = default;

  private:
    // Its destructor runs when the library is unloaded and deletes the instance.
    struct Destroyer {
        ~Destroyer() {
            T* existing = instance_.exchange(nullptr);
            delete existing;
        }
    };

    static inline std::atomic<T*> instance_{nullptr};
    static inline std::mutex creationMutex_;
    static inline Destroyer destroyer_;
};

}  // namespace rudovad
