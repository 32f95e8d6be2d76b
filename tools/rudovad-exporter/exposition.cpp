/*
 * Turns metric families into the text that Prometheus scrapes. renderExposition writes the two
 * header lines of a family that has samples, then one line per sample through appendSample, which
 * escapes label values and formats numbers. Family and label names are written as given, so
 * callers must pass names that the format allows. No state is kept between calls.
 */
#include "exposition.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace rudovad::exporter {

namespace {

// Doubles hold every integer up to 2^53 exactly; larger ones print in exponent form.
constexpr double kLargestExactInteger = 9007199254740992.0;

std::string escaped(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && quotes) {
            // HELP text stands without quotes, so a double quote stays as it is there.
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

const char* typeName(MetricType type) {
    return type == MetricType::Counter ? "counter" : "gauge";
}

void appendSample(std::string& out, const std::string& name, const Sample& sample) {
    out += name;
    if (!sample.labels.empty()) {
        out += '{';
        for (size_t i = 0; i < sample.labels.size(); ++i) {
            if (i != 0) {
                out += ',';
            }
            out += sample.labels[i].first;
            out += "=\"";
            out += escapeLabelValue(sample.labels[i].second);
            out += '"';
        }
        out += '}';
    }
    out += ' ';
    out += formatValue(sample.value);
    out += '\n';
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
    return escaped(value, true);
}

std::string escapeHelp(std::string_view help) {
    return escaped(help, false);
}

std::string formatValue(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    // 1500000000.0 prints as "1500000000" and -0.0 as "0", while 0.37 goes on to to_chars. The
    // bound also keeps the cast within long long.
    if (value == std::trunc(value) && std::fabs(value) <= kLargestExactInteger) {
        return std::to_string(static_cast<long long>(value));
    }
    // to_chars ignores the locale, so the decimal point stays a point, and its shortest form of a
    // double fits well within 64 characters.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : "NaN";
}

std::string renderExposition(const std::vector<MetricFamily>& families) {
    std::string out;
    for (const MetricFamily& family : families) {
        if (family.samples.empty()) {
            continue;
        }
        out += "# HELP " + family.name + ' ' + escapeHelp(family.help) + '\n';
        out += "# TYPE " + family.name + ' ' + typeName(family.type) + '\n';
        for (const Sample& sample : family.samples) {
            appendSample(out, family.name, sample);
        }
    }
    return out;
}

}  // namespace rudovad::exporter
