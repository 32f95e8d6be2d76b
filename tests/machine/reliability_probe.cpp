// reliability_probe: a host of librudovad.so that calls its four functions many times, for the
// resource and thread tests. It runs inside a simulated machine and prints one JSON object on
// standard output.
//
//   reliability_probe LIBRARY resources COUNT DEVICE_COUNT GPUS
//     After a warm-up, calls idev_protocol_version, idev_get_vendor_name and idev_get_info
//     COUNT times each and idev_get_device DEVICE_COUNT times, and reports the process's open
//     descriptors, mappings and resident memory before and after:
//     {"before":{"fds","maps","memMaps","rssKiB"},"after":{...},"calls":{NAME:{"count","ms"}},
//      "failures","firstFailure","sanitized"}
//   reliability_probe LIBRARY stress SECONDS THREADS GPUS
//     THREADS threads call the four functions in turn, each starting at another one, until
//     SECONDS have passed: {"calls":{NAME:count},"failures","firstFailure"}
// Every call is checked: the version and vendor texts, result 0 with a large buffer, a document
// that parses, has GPUS elements with their members, and equals the text of the first call
// (nothing on the machine changes while the probe runs). Exit status: 0 when it ran (failures
// are in the output), 2 for bad arguments, 3 when the library cannot be loaded.
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using TextFunction = const char* (*)();
using DocumentFunction = int (*)(char*, unsigned int);

// Far above any document of a few GPUs: every call must give 0.
constexpr unsigned int kBufferSize = 1u << 20;
// Calls of each function before the first measurement, so that what the library, the C++
// runtime and the allocator set up once (singletons, caches, arenas) is in place already.
constexpr int kWarmUpCalls = 50;

constexpr const char* kInfoMembers[] = {"bdf", "vpus", "static", "dynamic", "cores"};
constexpr const char* kSummaryMembers[] = {"bdf", "gpu_utils", "gpu_type", "firmware_version",
                                           "firmware_publish_date"};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

[[noreturn]] void die(int code, const std::string& message) {
    std::cout << Json{{"error", message}}.dump() << std::endl;
    std::exit(code);
}

struct Library {
    TextFunction version = nullptr;
    TextFunction vendor = nullptr;
    DocumentFunction info = nullptr;
    DocumentFunction device = nullptr;
};

Library load(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        die(3, std::string("cannot load the library: ") + (error ? error : path));
    }
    auto symbol = [handle](const char* name) {
        void* address = dlsym(handle, name);
        if (address == nullptr) {
            die(3, std::string("the library has no ") + name);
        }
        return address;
    };
    Library library;
    library.version = reinterpret_cast<TextFunction>(symbol("idev_protocol_version"));
    library.vendor = reinterpret_cast<TextFunction>(symbol("idev_get_vendor_name"));
    library.info = reinterpret_cast<DocumentFunction>(symbol("idev_get_info"));
    library.device = reinterpret_cast<DocumentFunction>(symbol("idev_get_device"));
    return library;
}

unsigned long numberArgument(const char* text) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0') {
        die(2, std::string("not a number: ") + text);
    }
    return value;
}

// Collects the first failure; counting is shared by all threads.
class Failures {
  public:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_++ == 0) {
            first_ = what;
        }
    }
    Json toJson() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return Json{{"failures", count_}, {"firstFailure", first_}};
    }

  private:
    mutable std::mutex mutex_;
    size_t count_ = 0;
    std::string first_;
};

enum Function : size_t { kVersion, kVendor, kInfo, kDevice, kFunctionCount };
constexpr const char* kFunctionNames[kFunctionCount] = {
    "idev_protocol_version", "idev_get_vendor_name", "idev_get_info", "idev_get_device"};

// Empty when the document is well formed, otherwise why not.
std::string documentProblem(const std::string& text, size_t gpus, bool isInfo) {
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_array()) {
        return "not a JSON array";
    }
    if (document.size() != gpus) {
        return std::to_string(document.size()) + " GPUs";
    }
    for (const Json& gpu : document) {
        const char* const* members = isInfo ? kInfoMembers : kSummaryMembers;
        const size_t count = isInfo ? std::size(kInfoMembers) : std::size(kSummaryMembers);
        if (!gpu.is_object() || gpu.size() != count) {
            return "a GPU with " + std::to_string(gpu.size()) + " members";
        }
        for (size_t i = 0; i < count; ++i) {
            if (!gpu.contains(members[i])) {
                return std::string("no member ") + members[i];
            }
        }
    }
    return "";
}

// Where two texts part, with a little of each from there.
std::string difference(const std::string& text, const std::string& reference) {
    constexpr size_t kContext = 60;
    size_t at = 0;
    while (at < text.size() && at < reference.size() && text[at] == reference[at]) {
        ++at;
    }
    size_t from = at > kContext ? at - kContext : 0;
    return "at byte " + std::to_string(at) + " \"" + text.substr(from, 2 * kContext) +
           "\" instead of \"" + reference.substr(from, 2 * kContext) + "\"";
}

// One function's calls with their checks. The reference texts come from the first call.
class Caller {
  public:
    Caller(const Library& library, size_t gpus) : library_(library), gpus_(gpus) {
        for (Function function : {kInfo, kDevice}) {
            std::vector<char> buffer(kBufferSize, 0);
            int result =
                (function == kInfo ? library.info : library.device)(buffer.data(), kBufferSize);
            std::string text = buffer.data();
            std::string problem = documentProblem(text, gpus, function == kInfo);
            if (result != 0 || !problem.empty()) {
                die(2, std::string(kFunctionNames[function]) + " gives " + std::to_string(result) +
                           ": " + problem);
            }
            reference_[function] = text;
        }
    }

    // Calls the function once; a failure is added to failures.
    void call(Function function, std::vector<char>& buffer, Failures& failures) const {
        if (function == kVersion || function == kVendor) {
            const char* text = function == kVersion ? library_.version() : library_.vendor();
            const char* expected = function == kVersion ? "1.0.2" : "qorv";
            if (text == nullptr || std::strcmp(text, expected) != 0) {
                failures.add(std::string(kFunctionNames[function]) + " gives " +
                             (text ? text : "a null pointer"));
            }
            return;
        }
        DocumentFunction document = function == kInfo ? library_.info : library_.device;
        int result = document(buffer.data(), static_cast<unsigned int>(buffer.size()));
        if (result != 0) {
            failures.add(std::string(kFunctionNames[function]) + " gives " +
                         std::to_string(result));
            return;
        }
        std::string text(buffer.data(), strnlen(buffer.data(), buffer.size()));
        if (text != reference_[function]) {
            std::string problem = documentProblem(text, gpus_, function == kInfo);
            failures.add(std::string(kFunctionNames[function]) + " gives another text" +
                         (problem.empty() ? "" : " (" + problem + ")") + ": " +
                         difference(text, reference_[function]));
        }
    }

  private:
    Library library_;
    size_t gpus_;
    std::string reference_[kFunctionCount];
};

struct Usage {
    size_t fds = 0;
    size_t maps = 0;
    size_t memMaps = 0;  // mappings of the physical memory device
    long rssKiB = -1;
};

size_t countDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        die(2, "cannot list /proc/self/fd");
    }
    size_t count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

Usage measure() {
    Usage usage;
    usage.fds = countDescriptors();
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        ++usage.maps;
        if (line.size() >= 9 && line.compare(line.size() - 9, 9, " /dev/mem") == 0) {
            ++usage.memMaps;
        }
    }
    std::ifstream status("/proc/self/status");
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            usage.rssKiB = std::atol(line.c_str() + 6);
        }
    }
    return usage;
}

Json toJson(const Usage& usage) {
    return Json{{"fds", usage.fds},
                {"maps", usage.maps},
                {"memMaps", usage.memMaps},
                {"rssKiB", usage.rssKiB}};
}

int resources(const Library& library, unsigned long count, unsigned long deviceCount, size_t gpus) {
    Caller caller(library, gpus);
    Failures failures;
    std::vector<char> buffer(kBufferSize);
    for (int i = 0; i < kWarmUpCalls; ++i) {
        for (size_t f = 0; f < kFunctionCount; ++f) {
            caller.call(static_cast<Function>(f), buffer, failures);
        }
    }
    Usage before = measure();
    Json calls = Json::object();
    for (size_t f = 0; f < kFunctionCount; ++f) {
        const unsigned long n = f == kDevice ? deviceCount : count;
        auto started = Clock::now();
        for (unsigned long i = 0; i < n; ++i) {
            caller.call(static_cast<Function>(f), buffer, failures);
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        calls[kFunctionNames[f]] = {{"count", n}, {"ms", ms.count()}};
    }
    // The summary drops the cached documents: one more document call builds them again, so
    // that both measurements see the registry in the same state.
    caller.call(kInfo, buffer, failures);
    Usage after = measure();
    Json out = {{"before", toJson(before)}, {"after", toJson(after)}, {"calls", calls}};
    out.update(failures.toJson());
    out["sanitized"] = kSanitized;
    std::cout << out.dump() << std::endl;
    return 0;
}

int stress(const Library& library, double seconds, unsigned long threadCount, size_t gpus) {
    Caller caller(library, gpus);
    Failures failures;
    std::atomic<unsigned long> counts[kFunctionCount] = {};
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (unsigned long t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> buffer(kBufferSize);
            for (size_t turn = t; Clock::now() < deadline; ++turn) {
                Function function = static_cast<Function>(turn % kFunctionCount);
                caller.call(function, buffer, failures);
                counts[function].fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Json calls = Json::object();
    for (size_t f = 0; f < kFunctionCount; ++f) {
        calls[kFunctionNames[f]] = counts[f].load();
    }
    Json out = {{"calls", calls}};
    out.update(failures.toJson());
    std::cout << out.dump() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        die(2,
            "usage: reliability_probe LIBRARY resources COUNT DEVICE_COUNT GPUS | "
            "LIBRARY stress SECONDS THREADS GPUS");
    }
    Library library = load(argv[1]);
    const std::string mode = argv[2];
    const size_t gpus = numberArgument(argv[5]);
    if (mode == "resources") {
        return resources(library, numberArgument(argv[3]), numberArgument(argv[4]), gpus);
    }
    if (mode == "stress") {
        return stress(library, static_cast<double>(numberArgument(argv[3])),
                      numberArgument(argv[4]), gpus);
    }
    die(2, "unknown mode " + mode);
}
