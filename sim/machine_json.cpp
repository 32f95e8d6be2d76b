#include "sim/machine_json.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace rudovad::sim {

namespace {

using Json = nlohmann::ordered_json;

std::string hexText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::invalid_argument("machine description" + (where.empty() ? "" : " " + where) + ": " +
                                what);
}

// Reads the members of one object, refusing members it does not know.
class Reader {
  public:
    Reader(const Json& json, std::string where) : json_(json), where_(std::move(where)) {
        if (!json_.is_object()) {
            fail(where_, "an object is expected");
        }
    }

    // Call after the last member: refuses the members that no call asked for.
    void done() const {
        for (const auto& item : json_.items()) {
            if (known_.count(item.key()) == 0) {
                fail(where_ + "." + item.key(), "no such member");
            }
        }
    }

    const Json* member(const std::string& key) {
        known_.insert(key);
        auto it = json_.find(key);
        return it == json_.end() ? nullptr : &*it;
    }

    std::string where(const std::string& key) const { return where_ + "." + key; }

    void text(const std::string& key, std::string& field) {
        if (const Json* value = member(key)) {
            if (!value->is_string()) {
                fail(where(key), "a string is expected");
            }
            field = value->get<std::string>();
        }
    }

    void optionalText(const std::string& key, std::optional<std::string>& field) {
        if (const Json* value = member(key)) {
            if (value->is_null()) {
                field.reset();
                return;
            }
            if (!value->is_string()) {
                fail(where(key), "a string or null is expected");
            }
            field = value->get<std::string>();
        }
    }

    void flag(const std::string& key, bool& field) {
        if (const Json* value = member(key)) {
            if (!value->is_boolean()) {
                fail(where(key), "true or false is expected");
            }
            field = value->get<bool>();
        }
    }

    void count(const std::string& key, unsigned& field) {
        if (const Json* value = member(key)) {
            if (!value->is_number_unsigned() || value->get<uint64_t>() > 0xFFFFFFFFu) {
                fail(where(key), "a number from 0 up is expected");
            }
            field = value->get<unsigned>();
        }
    }

    // A number, or its text in decimal or with 0x in hexadecimal.
    void address(const std::string& key, uint64_t& field) {
        if (const Json* value = member(key)) {
            if (value->is_number_unsigned()) {
                field = value->get<uint64_t>();
                return;
            }
            if (value->is_string()) {
                std::string text = value->get<std::string>();
                char* end = nullptr;
                errno = 0;
                unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
                if (!text.empty() && text[0] != '-' && end != nullptr && *end == '\0' &&
                    errno == 0) {
                    field = parsed;
                    return;
                }
            }
            fail(where(key), "an address (a number or text such as \"0xf0000000\") is expected");
        }
    }

    template <typename T, typename Read>
    void list(const std::string& key, std::vector<T>& field, Read read) {
        if (const Json* value = member(key)) {
            if (!value->is_array()) {
                fail(where(key), "an array is expected");
            }
            field.clear();
            for (size_t i = 0; i < value->size(); ++i) {
                T item{};
                read((*value)[i], where(key) + "[" + std::to_string(i) + "]", item);
                field.push_back(std::move(item));
            }
        }
    }

    template <typename T, typename Read>
    void object(const std::string& key, T& field, Read read) {
        if (const Json* value = member(key)) {
            read(*value, where(key), field);
        }
    }

  private:
    const Json& json_;
    std::string where_;
    std::set<std::string> known_;
};

Json optionalToJson(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json linkToJson(const PcieLink& link) {
    return {{"capSpeed", link.capSpeed},         {"capWidth", link.capWidth},
            {"staSpeed", link.staSpeed},         {"staWidth", link.staWidth},
            {"hasLinkLines", link.hasLinkLines}, {"rawLinkStatusLine", link.rawLinkStatusLine}};
}

void linkFromJson(const Json& json, const std::string& where, PcieLink& link) {
    Reader in(json, where);
    in.text("capSpeed", link.capSpeed);
    in.count("capWidth", link.capWidth);
    in.text("staSpeed", link.staSpeed);
    in.count("staWidth", link.staWidth);
    in.flag("hasLinkLines", link.hasLinkLines);
    in.text("rawLinkStatusLine", link.rawLinkStatusLine);
    in.done();
}

Json timingToJson(const FirmwareTiming& timing) {
    return {{"completionDelayMs", timing.completionDelayMs},
            {"writePieceBytes", timing.writePieceBytes},
            {"writePiecePauseMs", timing.writePiecePauseMs},
            {"writeStopsAfterPieces", timing.writeStopsAfterPieces}};
}

void timingFromJson(const Json& json, const std::string& where, FirmwareTiming& timing) {
    Reader in(json, where);
    in.count("completionDelayMs", timing.completionDelayMs);
    in.count("writePieceBytes", timing.writePieceBytes);
    in.count("writePiecePauseMs", timing.writePiecePauseMs);
    in.count("writeStopsAfterPieces", timing.writeStopsAfterPieces);
    in.done();
}

Json gpuToJson(const GpuDesc& gpu) {
    return {{"bdf", gpu.bdf},
            {"deviceId", gpu.deviceId},
            {"classCode", gpu.classCode},
            {"revision", gpu.revision},
            {"region0Base", hexText(gpu.region0Base)},
            {"region0Size", hexText(gpu.region0Size)},
            {"region1Base", hexText(gpu.region1Base)},
            {"region1Size", hexText(gpu.region1Size)},
            {"link", linkToJson(gpu.link)},
            {"rawVerbose", optionalToJson(gpu.rawVerbose)},
            {"firmwareTiming", timingToJson(gpu.board.firmware.timing)}};
}

void gpuFromJson(const Json& json, const std::string& where, GpuDesc& gpu) {
    Reader in(json, where);
    in.text("bdf", gpu.bdf);
    in.text("deviceId", gpu.deviceId);
    in.text("classCode", gpu.classCode);
    in.text("revision", gpu.revision);
    in.address("region0Base", gpu.region0Base);
    in.address("region0Size", gpu.region0Size);
    in.address("region1Base", gpu.region1Base);
    in.address("region1Size", gpu.region1Size);
    in.object("link", gpu.link, linkFromJson);
    in.optionalText("rawVerbose", gpu.rawVerbose);
    in.object("firmwareTiming", gpu.board.firmware.timing, timingFromJson);
    in.done();
}

Json functionToJson(const PciFunction& function) {
    return {{"bdf", function.bdf},           {"classCode", function.classCode},
            {"vendorId", function.vendorId}, {"deviceId", function.deviceId},
            {"revision", function.revision}, {"name", function.name}};
}

void functionFromJson(const Json& json, const std::string& where, PciFunction& function) {
    Reader in(json, where);
    function.revision = "01";
    in.text("bdf", function.bdf);
    in.text("classCode", function.classCode);
    in.text("vendorId", function.vendorId);
    in.text("deviceId", function.deviceId);
    in.text("revision", function.revision);
    in.text("name", function.name);
    in.done();
}

}  // namespace

nlohmann::ordered_json machineToJson(const MachineDesc& desc) {
    Json gpus = Json::array();
    for (const GpuDesc& gpu : desc.gpus) {
        gpus.push_back(gpuToJson(gpu));
    }
    Json functions = Json::array();
    for (const PciFunction& function : desc.otherFunctions) {
        functions.push_back(functionToJson(function));
    }
    return {{"gpus", gpus},
            {"otherFunctions", functions},
            {"rawListing", optionalToJson(desc.rawListing)},
            {"hasLspci", desc.hasLspci}};
}

MachineDesc machineFromJson(const nlohmann::ordered_json& json) {
    MachineDesc desc;
    Reader in(json, "");
    in.list("gpus", desc.gpus, gpuFromJson);
    in.list("otherFunctions", desc.otherFunctions, functionFromJson);
    in.optionalText("rawListing", desc.rawListing);
    in.flag("hasLspci", desc.hasLspci);
    in.done();
    // The boards get the demo's contents; only their firmware's timing comes from the text.
    std::vector<FirmwareTiming> timings;
    for (const GpuDesc& gpu : desc.gpus) {
        timings.push_back(gpu.board.firmware.timing);
    }
    giveDefaultContents(desc);
    for (size_t i = 0; i < desc.gpus.size(); ++i) {
        desc.gpus[i].board.firmware.timing = timings[i];
    }
    return desc;
}

}  // namespace rudovad::sim
