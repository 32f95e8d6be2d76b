// machine_probe: a host of librudovad.so for the machine tests. It loads the library with
// dlopen, runs the steps named on its command line in order, in one process (so the library's
// state carries from step to step), and prints one JSON object per step on standard output.
//
//   machine_probe LIBRARY STEP...
//   version            idev_protocol_version      {"step","text"}
//   vendor             idev_get_vendor_name       {"step","text"} (text null for a null pointer)
//   info:LEN           idev_get_info              {"step","len","ms","result","text","zeroFilled",
//   device:LEN         idev_get_device             "terminated","guardIntact"}
//   info:null:LEN      the same with a null buffer {"step","len","result"}
//   mark:TEXT          appends "# TEXT" to the machine's command log
//   sh:COMMAND         runs COMMAND with /bin/sh  {"step","status"}
//   reload             dlclose and dlopen the library again
// Steps that make the probe the kind of host the library must live in:
//   sigchld:ignore     SIGCHLD set to SIG_IGN
//   sigchld:reap       a SIGCHLD handler that reaps every child with waitpid(-1, ...)
//   waitany            a thread that calls wait(NULL) without end (SIGCHLD stays as it is)
//   locale:NAME        setlocale(LC_ALL, NAME)                    {"step","ok"}
//   closestd           closes descriptors 0, 1 and 2 (the probe keeps printing on a copy)
//   timer:USEC         SIGALRM every USEC microseconds, handler without SA_RESTART; 0 stops it
//                                                                 {"step","ticks"}
//   repeat:N:STEP      runs the info or device STEP N times       {"step","calls","identical",
//                                                                  "result","text"}
//   stack:BYTES:STEP   runs the info or device STEP on a thread with a stack of BYTES
//   forkcall:N         N times: while a second thread is inside idev_get_info, forks; the
//                      child calls idev_get_info once and exits 0 when it got a document
//                                                                 {"step","forks","completed"}
//   procs              how many other processes the probe's namespace holds, besides the
//                      probe and the namespace's first process    {"step","others"}
//   pid                the probe's process ID                     {"step","pid"}
//   maxrss             the probe's peak resident memory in KiB    {"step","kib"}
// LEN is a number of bytes, or L, L+1 or L-1 with L the length of the text of the last call of
// the same function that returned 0. The buffer is LEN bytes followed by a guard of 64 bytes,
// all set to 0x5A before the call; "guardIntact" says the guard is still whole.
// Exit status: 0 when every step ran, 2 for a step it cannot understand, 3 when the library
// or one of its four functions cannot be loaded.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using TextFunction = const char* (*)();
using DocumentFunction = int (*)(char*, unsigned int);

constexpr size_t kGuardSize = 64;
constexpr unsigned char kFill = 0x5A;

struct Library {
    void* handle = nullptr;
    TextFunction version = nullptr;
    TextFunction vendor = nullptr;
    DocumentFunction info = nullptr;
    DocumentFunction device = nullptr;
};

// Everything is printed on a copy of standard output made at start, so that the probe can
// close its standard streams as a daemon would and still report.
FILE* report = stdout;

void printLine(const std::string& text) {
    std::fputs((text + "\n").c_str(), report);
    std::fflush(report);
}

[[noreturn]] void die(int code, const std::string& message) {
    printLine(Json{{"error", message}}.dump());
    std::exit(code);
}

std::atomic<long> timerTicks{0};
std::atomic<long> reapedChildren{0};

void countTick(int) {
    timerTicks.fetch_add(1, std::memory_order_relaxed);
}

void reapEverything(int) {
    const int saved = errno;
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
        reapedChildren.fetch_add(1, std::memory_order_relaxed);
    }
    errno = saved;
}

// A host thread that takes whatever child of the process ends first.
void waitForAnyChild() {
    while (true) {
        if (wait(nullptr) > 0) {
            reapedChildren.fetch_add(1, std::memory_order_relaxed);
        } else {
            sched_yield();
        }
    }
}

void setSignal(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
    sigaction(signal, &action, nullptr);
}

void setTimer(long microseconds) {
    if (microseconds > 0) {
        setSignal(SIGALRM, countTick);
    }
    struct itimerval interval {};
    interval.it_interval.tv_sec = microseconds / 1000000;
    interval.it_interval.tv_usec = microseconds % 1000000;
    interval.it_value = interval.it_interval;
    setitimer(ITIMER_REAL, &interval, nullptr);
}

int otherProcesses() {
    int others = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return -1;
    }
    const long self = static_cast<long>(getpid());
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == self || pid == 1) {
            continue;
        }
        // A zombie waits only for the namespace's first process to reap it.
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        const char state =
            close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
        if (state != 'Z' && state != 'X') {
            ++others;
        }
    }
    closedir(proc);
    return others;
}

Library load(const char* path) {
    Library library;
    library.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* error = dlerror();
        die(3, std::string("cannot load the library: ") + (error ? error : path));
    }
    auto symbol = [&](const char* name) {
        void* address = dlsym(library.handle, name);
        if (address == nullptr) {
            die(3, std::string("the library has no ") + name);
        }
        return address;
    };
    library.version = reinterpret_cast<TextFunction>(symbol("idev_protocol_version"));
    library.vendor = reinterpret_cast<TextFunction>(symbol("idev_get_vendor_name"));
    library.info = reinterpret_cast<DocumentFunction>(symbol("idev_get_info"));
    library.device = reinterpret_cast<DocumentFunction>(symbol("idev_get_device"));
    return library;
}

std::string dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

unsigned int lengthOf(const std::string& lengthText,
                      const std::map<std::string, size_t>& lastLength,
                      const std::string& function) {
    if (!lengthText.empty() && lengthText[0] == 'L') {
        auto it = lastLength.find(function);
        if (it == lastLength.end()) {
            die(2, "L before any successful " + function + " call");
        }
        long long length = static_cast<long long>(it->second);
        if (lengthText == "L+1") {
            ++length;
        } else if (lengthText == "L-1") {
            --length;
        } else if (lengthText != "L") {
            die(2, "bad length " + lengthText);
        }
        return static_cast<unsigned int>(length);
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(lengthText.c_str(), &end, 10);
    if (lengthText.empty() || *end != '\0' || value > 0xFFFFFFFFul) {
        die(2, "bad length " + lengthText);
    }
    return static_cast<unsigned int>(value);
}

Json callDocument(DocumentFunction function, const std::string& step, const std::string& lengthText,
                  std::map<std::string, size_t>& lastLength, const std::string& name) {
    bool null = lengthText.compare(0, 5, "null:") == 0;
    unsigned int len = lengthOf(null ? lengthText.substr(5) : lengthText, lastLength, name);
    Json out = {{"step", step}, {"len", len}};
    if (null) {
        out["result"] = function(nullptr, len);
        return out;
    }
    std::vector<unsigned char> buffer(static_cast<size_t>(len) + kGuardSize, kFill);
    const auto started = std::chrono::steady_clock::now();
    int result = function(reinterpret_cast<char*>(buffer.data()), len);
    out["ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    size_t textLength = strnlen(reinterpret_cast<const char*>(buffer.data()), len);
    bool zeroFilled = true;
    for (size_t i = 0; i < len; ++i) {
        zeroFilled = zeroFilled && buffer[i] == 0;
    }
    bool guardIntact = true;
    for (size_t i = len; i < buffer.size(); ++i) {
        guardIntact = guardIntact && buffer[i] == kFill;
    }
    if (result == 0) {
        lastLength[name] = textLength;
    }
    out["result"] = result;
    out["text"] = std::string(reinterpret_cast<const char*>(buffer.data()), textLength);
    out["zeroFilled"] = zeroFilled;
    out["terminated"] = textLength < len;
    out["guardIntact"] = guardIntact;
    return out;
}

}  // namespace

struct DocumentStep {
    DocumentFunction function = nullptr;
    std::string name;
    std::string lengthText;
};

DocumentStep documentStep(const Library& library, const std::string& step) {
    const size_t colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    if ((verb != "info" && verb != "device") || colon == std::string::npos) {
        die(2, "not a document step: " + step);
    }
    return {verb == "info" ? library.info : library.device, verb, step.substr(colon + 1)};
}

Json repeatDocument(const Library& library, const std::string& step, const std::string& rest,
                    std::map<std::string, size_t>& lastLength) {
    const size_t colon = rest.find(':');
    const long calls = std::strtol(rest.c_str(), nullptr, 10);
    const DocumentStep document = documentStep(library, rest.substr(colon + 1));
    Json first;
    long identical = 0;
    for (long i = 0; i < calls; ++i) {
        Json out =
            callDocument(document.function, step, document.lengthText, lastLength, document.name);
        if (i == 0) {
            first = out;
        }
        identical += out.at("result") == first.at("result") &&
                             out.value("text", "") == first.value("text", "")
                         ? 1
                         : 0;
    }
    return {{"step", step},
            {"calls", calls},
            {"identical", identical},
            {"result", first.value("result", -1)},
            {"text", first.value("text", "")}};
}

struct StackCall {
    const Library* library;
    std::string step;
    std::map<std::string, size_t>* lastLength;
    Json out;
};

void* runStackCall(void* argument) {
    auto* call = static_cast<StackCall*>(argument);
    const DocumentStep document = documentStep(*call->library, call->step);
    call->out = callDocument(document.function, call->step, document.lengthText, *call->lastLength,
                             document.name);
    return nullptr;
}

Json onSmallStack(const Library& library, const std::string& rest,
                  std::map<std::string, size_t>& lastLength) {
    const size_t colon = rest.find(':');
    StackCall call{&library, rest.substr(colon + 1), &lastLength, Json()};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes,
                              static_cast<size_t>(std::strtoul(rest.c_str(), nullptr, 10)));
    pthread_t thread;
    if (pthread_create(&thread, &attributes, runStackCall, &call) != 0) {
        die(2, "cannot start a thread with that stack");
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return call.out;
}

// Forks while another thread is inside idev_get_info; each child makes one call of its own.
Json forkDuringCalls(const Library& library, const std::string& step, long forks) {
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread caller([&] {
        std::vector<char> buffer(1 << 20);
        while (!stop.load()) {
            library.info(buffer.data(), static_cast<unsigned int>(buffer.size()));
            calls.fetch_add(1);
        }
    });
    long completed = 0;
    for (long i = 0; i < forks; ++i) {
        const long before = calls.load();
        while (calls.load() == before) {
            std::this_thread::yield();
        }
        // The caller has just begun its next call.
        const pid_t child = fork();
        if (child == 0) {
            alarm(30);  // a child stuck on a copied lock ends instead of hanging the test
            std::vector<char> buffer(1 << 20);
            const int result =
                library.info(buffer.data(), static_cast<unsigned int>(buffer.size()));
            _exit(result == 0 && buffer[0] == '[' ? 0 : 1);
        }
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0) {
            ++completed;
        }
    }
    stop.store(true);
    caller.join();
    return {{"step", step}, {"forks", forks}, {"completed", completed}};
}

int main(int argc, char** argv) {
    if (argc < 2) {
        die(2, "usage: machine_probe LIBRARY STEP...");
    }
    const int reportDescriptor = fcntl(1, F_DUPFD_CLOEXEC, 10);
    if (reportDescriptor >= 0) {
        report = fdopen(reportDescriptor, "w");
    }
    const char* path = argv[1];
    Library library = load(path);
    std::map<std::string, size_t> lastLength;
    for (int i = 2; i < argc; ++i) {
        std::string step = argv[i];
        size_t colon = step.find(':');
        std::string verb = step.substr(0, colon);
        std::string rest = colon == std::string::npos ? "" : step.substr(colon + 1);
        Json out;
        if (step == "version" || step == "vendor") {
            const char* text = step == "version" ? library.version() : library.vendor();
            out = {{"step", step}, {"text", text ? Json(text) : Json(nullptr)}};
        } else if (verb == "info" || verb == "device") {
            out = callDocument(verb == "info" ? library.info : library.device, step, rest,
                               lastLength, verb);
        } else if (verb == "mark") {
            const char* root = std::getenv("RUDOVAD_SIM_ROOT");
            if (root == nullptr) {
                die(2, "mark: not in a simulated machine");
            }
            std::ofstream(std::string(root) + "/log/commands.log", std::ios::app)
                << "# " << rest << "\n";
            out = {{"step", step}};
        } else if (verb == "sh") {
            std::fflush(report);
            int status = std::system(rest.c_str());
            out = {{"step", step},
                   {"status", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)}};
        } else if (step == "sigchld:ignore" || step == "sigchld:reap") {
            if (step == "sigchld:ignore") {
                std::signal(SIGCHLD, SIG_IGN);
            } else {
                setSignal(SIGCHLD, reapEverything);
            }
            out = {{"step", step}};
        } else if (step == "waitany") {
            std::thread(waitForAnyChild).detach();
            out = {{"step", step}};
        } else if (verb == "locale") {
            out = {{"step", step}, {"ok", std::setlocale(LC_ALL, rest.c_str()) != nullptr}};
        } else if (step == "closestd") {
            close(0);
            close(1);
            close(2);
            out = {{"step", step}};
        } else if (verb == "timer") {
            setTimer(std::strtol(rest.c_str(), nullptr, 10));
            out = {{"step", step}, {"ticks", timerTicks.load()}};
        } else if (verb == "repeat") {
            out = repeatDocument(library, step, rest, lastLength);
        } else if (verb == "stack") {
            out = onSmallStack(library, rest, lastLength);
        } else if (verb == "forkcall") {
            out = forkDuringCalls(library, step, std::strtol(rest.c_str(), nullptr, 10));
        } else if (step == "pid") {
            out = {{"step", step}, {"pid", static_cast<long>(getpid())}};
        } else if (step == "procs") {
            // A process killed a moment ago may still be on its way out: give it a second.
            int others = otherProcesses();
            for (int tries = 0; others > 0 && tries < 100; ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                others = otherProcesses();
            }
            out = {{"step", step}, {"others", others}};
        } else if (step == "maxrss") {
            struct rusage usage {};
            getrusage(RUSAGE_SELF, &usage);
            out = {{"step", step}, {"kib", usage.ru_maxrss}};
        } else if (step == "reload") {
            dlclose(library.handle);
            library = load(path);
            out = {{"step", step}};
        } else {
            die(2, "unknown step " + step);
        }
        printLine(dump(out));
    }
    return 0;
}
