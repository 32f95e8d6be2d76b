// machine_probe: a host of librudovad.so for the machine tests. It loads the library with
// dlopen, runs the steps named on its command line in order, in one process (so the library's
// state carries from step to step), and prints one JSON object per step on standard output.
//
//   machine_probe LIBRARY STEP...
//   version            idev_protocol_version      {"step","text"}
//   vendor             idev_get_vendor_name       {"step","text"} (text null for a null pointer)
//   info:LEN           idev_get_info              {"step","len","result","text","zeroFilled",
//   device:LEN         idev_get_device             "terminated","guardIntact"}
//   info:null:LEN      the same with a null buffer {"step","len","result"}
//   mark:TEXT          appends "# TEXT" to the machine's command log
//   sh:COMMAND         runs COMMAND with /bin/sh  {"step","status"}
//   reload             dlclose and dlopen the library again
// LEN is a number of bytes, or L, L+1 or L-1 with L the length of the text of the last call of
// the same function that returned 0. The buffer is LEN bytes followed by a guard of 64 bytes,
// all set to 0x5A before the call; "guardIntact" says the guard is still whole.
// Exit status: 0 when every step ran, 2 for a step it cannot understand, 3 when the library
// or one of its four functions cannot be loaded.
#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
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

[[noreturn]] void die(int code, const std::string& message) {
    std::cout << Json{{"error", message}}.dump() << std::endl;
    std::exit(code);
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
    int result = function(reinterpret_cast<char*>(buffer.data()), len);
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

int main(int argc, char** argv) {
    if (argc < 2) {
        die(2, "usage: machine_probe LIBRARY STEP...");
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
            std::fflush(stdout);
            int status = std::system(rest.c_str());
            out = {{"step", step},
                   {"status", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)}};
        } else if (step == "reload") {
            dlclose(library.handle);
            library = load(path);
            out = {{"step", step}};
        } else {
            die(2, "unknown step " + step);
        }
        std::cout << dump(out) << std::endl;
    }
    return 0;
}
