// One sample of the library's documents, split into one record per GPU and narrowed to the GPUs
// the user chose.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gpu_fields.h"
#include "library_loader.h"

namespace rudovad::query {

struct Sample {
    std::string infoText;     // the information document as the library returned it
    std::string summaryText;  // the device summary; empty when not fetched
    Document info;            // infoText parsed
    Document summary;         // summaryText parsed; null when not fetched
};

enum class SampleStatus { Done, NoGpu, NoDocument };

// Fetches the information document and, when withSummary, the device summary. On kNoGpu or
// kNoDocument error says why in one line.
SampleStatus takeSample(const LibraryFunctions& library, bool withSummary, Sample& sample,
                        std::string& error);

// The position of each GPU the ids name, in the order given, each once; all GPUs when ids is
// empty. Nothing when an id is not an index or address, or names no GPU (error says which).
std::optional<std::vector<size_t>> selectGpus(const std::vector<std::string>& ids,
                                              const Document& info, std::string& error);

// The records of the selected GPUs; the summary element is found by address.
std::vector<GpuRecord> recordsOf(const Sample& sample, const std::vector<size_t>& selected);

// The chosen elements of a document (an array of GPUs), in the order of selected.
Document selectedElements(const Document& document, const std::vector<size_t>& selected);

}  // namespace rudovad::query
