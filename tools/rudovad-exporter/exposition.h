// The Prometheus text exposition format (version 0.0.4): metric families, their samples, and
// the escaping the format asks for.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rudovad::exporter {

constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
    Labels labels;
    double value = 0;
};

enum class MetricType { Gauge, Counter };

struct MetricFamily {
    std::string name;
    std::string help;
    MetricType type = MetricType::Gauge;
    std::vector<Sample> samples;
};

// A label value inside double quotes: backslash, double quote and line feed escaped.
std::string escapeLabelValue(std::string_view value);

// HELP text: backslash and line feed escaped.
std::string escapeHelp(std::string_view help);

// The shortest text that reads back as the same double; integers without a fraction;
// +Inf, -Inf and NaN as the format spells them.
std::string formatValue(double value);

// HELP, TYPE and sample lines of every family in order; a family without samples is left out,
// so that a metric that has nothing to report does not appear at all.
std::string renderExposition(const std::vector<MetricFamily>& families);

}  // namespace rudovad::exporter
