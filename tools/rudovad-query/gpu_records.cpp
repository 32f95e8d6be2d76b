/*
 * Turns the library's two JSON texts into checked arrays, works out which GPUs the user's ids mean
 * and cuts the arrays down to those GPUs. takeSample has to run first: selectGpus returns
 * positions in the information document it fetched, and recordsOf and selectedElements use these
 * positions to pick elements. A failure comes back as a status or an empty optional, with the
 * reason as one line in error.
 */
#include "gpu_records.h"

#include <algorithm>

#include "device_id.h"
#include "document_fetch.h"

namespace rudovad::query {

namespace {

SampleStatus fetchInto(DocumentFunction function, const char* title, std::string& text,
                       Document& document, std::string& error) {
    const FetchResult fetched = fetchDocument(function);
    switch (fetched.status) {
        case FetchStatus::Done:
            break;
        case FetchStatus::NoGpu:
            error = "no supported GPU found";
            return SampleStatus::NoGpu;
        case FetchStatus::TooLarge:
            error = std::string(title) + " is larger than " + std::to_string(kBufferSizeCap >> 20) +
                    " MiB";
            return SampleStatus::NoDocument;
        case FetchStatus::Unexpected:
            error = std::string(title) + ": unexpected result " + std::to_string(fetched.lastCode);
            return SampleStatus::NoDocument;
    }
    // With exceptions off, broken JSON comes back as a discarded value, so it ends in the same
    // error as valid JSON that is not an array.
    document = Document::parse(fetched.text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_array()) {
        error = std::string(title) + ": the library returned a document that is not a JSON array";
        return SampleStatus::NoDocument;
    }
    if (document.empty()) {
        error = "no supported GPU found";
        return SampleStatus::NoGpu;
    }
    text = fetched.text;
    return SampleStatus::Done;
}

std::vector<std::string> bdfsOf(const Document& info) {
    std::vector<std::string> bdfs;
    for (const Document& gpu : info) {
        // An element that is not an object still gets an empty entry, so that entry i of bdfs
        // stays GPU i for findDevice.
        bdfs.push_back(gpu.is_object() ? gpu.value("bdf", "") : "");
    }
    return bdfs;
}

}  // namespace

SampleStatus takeSample(const LibraryFunctions& library, bool withSummary, Sample& sample,
                        std::string& error) {
    sample = Sample{};
    const SampleStatus status =
        fetchInto(library.getInfo, "information document", sample.infoText, sample.info, error);
    // Without withSummary the summary stays null, and the search in recordsOf then has no elements
    // to go through.
    if (status != SampleStatus::Done || !withSummary) {
        return status;
    }
    return fetchInto(library.getDevice, "device summary", sample.summaryText, sample.summary,
                     error);
}

std::optional<std::vector<size_t>> selectGpus(const std::vector<std::string>& ids,
                                              const Document& info, std::string& error) {
    std::vector<size_t> selected;
    if (ids.empty()) {
        for (size_t i = 0; i < info.size(); ++i) {
            selected.push_back(i);
        }
        return selected;
    }
    const std::vector<std::string> bdfs = bdfsOf(info);
    for (const std::string& id : ids) {
        const std::optional<tools::DeviceId> parsed = tools::parseDeviceId(id);
        if (!parsed) {
            error = "'" + id + "' is neither a GPU index nor a PCI address (0000:03:00.0)";
            return std::nullopt;
        }
        const std::optional<size_t> found = tools::findDevice(*parsed, bdfs);
        if (!found) {
            // size() - 1 needs at least one GPU; takeSample has already turned an empty array into
            // NoGpu.
            error = "no GPU " + id + " (found " + std::to_string(bdfs.size()) + ": index 0 to " +
                    std::to_string(bdfs.size() - 1) + ")";
            return std::nullopt;
        }
        // The ids "1,0,1" give 1, 0: the user's order is kept and a repeat is dropped, also when
        // one GPU is named once by index and once by address.
        if (std::find(selected.begin(), selected.end(), *found) == selected.end()) {
            selected.push_back(*found);
        }
    }
    return selected;
}

std::vector<GpuRecord> recordsOf(const Sample& sample, const std::vector<size_t>& selected) {
    std::vector<GpuRecord> records;
    for (size_t index : selected) {
        GpuRecord record;
        record.index = index;
        record.info = sample.info.at(index);
        const std::string bdf = record.info.is_object() ? record.info.value("bdf", "") : "";
        // The summary is matched by address, not by position; when no element matches,
        // record.summary stays null.
        for (const Document& element : sample.summary) {
            if (element.is_object() && element.value("bdf", "") == bdf) {
                record.summary = element;
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

Document selectedElements(const Document& document, const std::vector<size_t>& selected) {
    Document chosen = Document::array();
    for (size_t index : selected) {
        // The positions were counted in the information document, so a summary with fewer elements
        // skips those it lacks, where at() would throw.
        if (index < document.size()) {
            chosen.push_back(document.at(index));
        }
    }
    return chosen;
}

}  // namespace rudovad::query
