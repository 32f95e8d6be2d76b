/*
 * Turns a capture into one JSON document and back, and moves documents between memory and disk.
 * Writing starts from the machine description and hangs the rest under a single "capture" member;
 * reading checks that member's names and format first, then hands the whole document to the
 * machine parser. Unsound input surfaces as std::invalid_argument, mostly with the member's path,
 * and a failed write as std::runtime_error. The functions share no state.
 */
#include "sim/capture/capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/machine_json.h"

namespace rudovad::sim {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kFormat = 1;

const char* memAccessName(MemAccess access) {
    switch (access) {
        case MemAccess::ReadWrite:
            return "readWrite";
        case MemAccess::ReadOnly:
            return "readOnly";
        case MemAccess::Absent:
            return "absent";
    }
    return "absent";
}

// Does not return, which lets memAccessFrom end without a return statement. where is empty or
// starts with a dot: ".devMem" gives "capture .capture.devMem: ...".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::invalid_argument("capture .capture" + where + ": " + what);
}

// Looks the text up through memAccessName, so reading and writing share one spelling. A value that
// is not a string matches none and is refused.
MemAccess memAccessFrom(const Json& json) {
    for (MemAccess access : {MemAccess::ReadWrite, MemAccess::ReadOnly, MemAccess::Absent}) {
        if (json.is_string() && json.get<std::string>() == memAccessName(access)) {
            return access;
        }
    }
    fail(".devMem", "\"readWrite\", \"readOnly\" or \"absent\" is expected");
}

Json systemToJson(const SystemFacts& system) {
    return {{"kernelRelease", system.kernelRelease},
            {"lockdown", system.lockdown},
            {"devMem", system.devMem},
            {"library", system.library}};
}

// Absent in captures taken before these were recorded: empty then.
SystemFacts systemFrom(const Json& json) {
    SystemFacts system;
    if (json.is_null()) {
        return system;
    }
    if (!json.is_object()) {
        fail(".system", "an object is expected");
    }
    const std::pair<const char*, std::string*> members[] = {
        {"kernelRelease", &system.kernelRelease},
        {"lockdown", &system.lockdown},
        {"devMem", &system.devMem},
        {"library", &system.library}};
    // A name left out reads as an empty string, but one that is there with another type is
    // refused.
    for (const auto& [name, value] : members) {
        const Json member = json.value(name, Json(""));
        if (!member.is_string()) {
            fail(std::string(".system.") + name, "a string is expected");
        }
        *value = member.get<std::string>();
    }
    return system;
}

Json documentToJson(const CapturedDocument& document) {
    return {{"result", document.result}, {"text", document.text}};
}

CapturedDocument documentFrom(const Json& json, const std::string& where) {
    // Presence is tested before type because operator[] on a const object must not be given a
    // missing key. The size test refuses extra members.
    if (!json.is_object() || !json.contains("result") || !json.contains("text") ||
        !json["result"].is_number_integer() || !json["text"].is_string() || json.size() != 2) {
        fail(where, "an object {\"result\": NUMBER, \"text\": STRING} is expected");
    }
    return {json["result"].get<int>(), json["text"].get<std::string>()};
}

}  // namespace

Json captureToJson(const Capture& capture) {
    Json json = machineWithContentsToJson(capture.machine);
    json["capture"] = {{"format", kFormat},
                       {"tool", capture.tool},
                       {"devMem", memAccessName(capture.memAccess)},
                       {"anonymized", capture.anonymized},
                       {"addressesAnonymized", capture.addressesAnonymized},
                       {"system", systemToJson(capture.system)},
                       {"info", documentToJson(capture.info)},
                       {"device", documentToJson(capture.device)}};
    return json;
}

bool isCaptureJson(const Json& json) {
    return json.is_object() && json.contains("capture");
}

Capture captureFromJson(const Json& json) {
    if (!isCaptureJson(json) || !json["capture"].is_object()) {
        fail("", "an object is expected");
    }
    const Json& record = json["capture"];
    // An unknown member is refused rather than ignored, so a misspelt one cannot fall back
    // silently to its default below.
    for (const auto& item : record.items()) {
        static const char* const known[] = {
            "format", "tool", "devMem", "anonymized", "addressesAnonymized",
            "system", "info", "device"};
        bool isKnown = false;
        for (const char* name : known) {
            isKnown = isKnown || item.key() == name;
        }
        if (!isKnown) {
            fail("." + item.key(), "no such member");
        }
    }
    // The format has no default: a capture without one is refused just like one with another
    // number, before any value is converted.
    if (!record.contains("format") || record["format"] != kFormat) {
        fail(".format", "format 1 is expected");
    }
    Capture capture;
    capture.machine = machineFromJson(json);
    capture.memAccess = memAccessFrom(record.value("devMem", Json("readWrite")));
    const Json anonymized = record.value("anonymized", Json(false));
    if (!anonymized.is_boolean()) {
        fail(".anonymized", "true or false is expected");
    }
    capture.anonymized = anonymized.get<bool>();
    const Json addresses = record.value("addressesAnonymized", Json(false));
    if (!addresses.is_boolean()) {
        fail(".addressesAnonymized", "true or false is expected");
    }
    capture.addressesAnonymized = addresses.get<bool>();
    capture.system = systemFrom(record.value("system", Json()));
    // Unlike the members around it, a tool of the wrong type is not an error and reads as empty.
    const Json tool = record.value("tool", Json(""));
    capture.tool = tool.is_string() ? tool.get<std::string>() : "";
    // Both documents are required: a missing one becomes null, which documentFrom refuses.
    capture.info = documentFrom(record.value("info", Json()), ".info");
    capture.device = documentFrom(record.value("device", Json()), ".device");
    return capture;
}

Json readJsonFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::invalid_argument("cannot read " + path);
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        return Json::parse(text.str());
    } catch (const nlohmann::json::parse_error& error) {
        throw std::invalid_argument(path + " is not JSON: " + error.what());
    }
}

void writeFileWhole(const std::string& path, const std::string& text) {
    // A file in the same directory can be renamed over the target in one step, so a reader finds
    // the old content or the new, not a part. mkstemp replaces the X's and creates the file for
    // its owner only.
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a file beside " + path + ": " +
                                 std::strerror(errno));
    }
    size_t written = 0;
    // One write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from written.
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    // The data is forced to disk before the rename, so that a crash does not leave path naming a
    // file whose content never arrived.
    const bool complete = written == text.size() && fsync(fd) == 0;
    // close may change errno, so the reason for a failed write is kept first; a failed rename sets
    // its own.
    const int saved = errno;
    close(fd);
    if (!complete || rename(temporary.c_str(), path.c_str()) != 0) {
        const int reason = complete ? errno : saved;
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(reason));
    }
}

}  // namespace rudovad::sim
