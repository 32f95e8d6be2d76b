/*
 * Reduces two JSON documents to flat lists of path and value and reports where they disagree.
 * Result codes are compared on their own, and equal texts end the work before any parsing.
 * Captured items are then looked up among the replayed ones, and a second pass picks up what only
 * the replay has, so the messages follow the captured order first.
 */
#include "sim/capture/document_compare.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace rudovad::sim {

namespace {

using Json = nlohmann::ordered_json;
using Items = std::vector<std::pair<std::string, std::string>>;

// Every leaf of the document with its path; an element that has a "bdf" is labelled with it.
void flatten(const Json& json, const std::string& path, Items& items) {
    if (json.is_object()) {
        // An empty object or array has no leaves, so it gets an item of its own; otherwise its
        // loss in the replay would go unreported.
        if (json.empty()) {
            items.emplace_back(path, "{}");
        }
        for (const auto& item : json.items()) {
            flatten(item.value(), path + "." + item.key(), items);
        }
    } else if (json.is_array()) {
        if (json.empty()) {
            items.emplace_back(path, "[]");
        }
        for (size_t i = 0; i < json.size(); ++i) {
            // The index stays in the label beside the address, so a GPU that changes place has
            // other paths and is reported both as missing and as not captured.
            std::string label = path + "[" + std::to_string(i) + "]";
            if (json[i].is_object() && json[i].contains("bdf") && json[i]["bdf"].is_string()) {
                label += "(" + json[i]["bdf"].get<std::string>() + ")";
            }
            flatten(json[i], label, items);
        }
    } else {
        // dump keeps the quotes of a string, so the string "52" and the number 52 count as
        // different.
        items.emplace_back(path, json.dump());
    }
}

std::optional<Json> parsed(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<std::string> compareDocuments(const std::string& name, const CapturedDocument& captured,
                                          const CapturedDocument& replayed) {
    std::vector<std::string> differences;
    if (captured.result != replayed.result) {
        differences.push_back(name + ": result captured " + std::to_string(captured.result) +
                              ", replayed " + std::to_string(replayed.result));
    }
    if (captured.text == replayed.text) {
        return differences;
    }
    const std::optional<Json> before = parsed(captured.text);
    const std::optional<Json> after = parsed(replayed.text);
    if (!before || !after) {
        // Dumping the raw text as a JSON string escapes its line breaks, which keeps the
        // difference on one line.
        differences.push_back(name + ": captured " + Json(captured.text).dump() + ", replayed " +
                              Json(replayed.text).dump());
        return differences;
    }
    Items beforeItems;
    Items afterItems;
    flatten(*before, name, beforeItems);
    flatten(*after, name, afterItems);
    std::map<std::string, std::string> afterByPath(afterItems.begin(), afterItems.end());
    std::set<std::string> seen;
    for (const auto& [path, value] : beforeItems) {
        seen.insert(path);
        auto it = afterByPath.find(path);
        if (it == afterByPath.end()) {
            differences.push_back(path + ": captured " + value + ", missing in the replay");
        } else if (it->second != value) {
            differences.push_back(path + ": captured " + value + ", replayed " + it->second);
        }
    }
    for (const auto& [path, value] : afterItems) {
        if (seen.count(path) == 0) {
            differences.push_back(path + ": not captured, replayed " + value);
        }
    }
    // The texts are known to differ here, so an empty list would wrongly report the same bytes;
    // reordered keys or other spacing end up in this case.
    if (differences.empty()) {
        differences.push_back(name + ": the same items, but not the same bytes (order or layout)");
    }
    return differences;
}

}  // namespace rudovad::sim
