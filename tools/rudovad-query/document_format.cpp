#include "document_format.h"

#include <nlohmann/json.hpp>

namespace rudovad::query {

namespace {

constexpr int kIndent = 4;

}  // namespace

std::optional<std::string> formatDocument(const std::string& text, bool raw, std::string& error) {
    if (raw) {
        return text;
    }
    // Ordered: the library's member order is part of what it reports.
    const nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        error = "the library returned a document that is not valid JSON";
        return std::nullopt;
    }
    return document.dump(kIndent, ' ', /*ensure_ascii=*/false,
                         nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace rudovad::query
