// Replaces a file atomically, as node_exporter's textfile collector needs: the text goes into
// a new file in the same folder, is flushed to disk and renamed over the old one, so a reader
// sees the old file or the new one, never a part.
#pragma once

#include <string>

namespace rudovad::exporter {

// Writes text to path; false with the reason in error, leaving any old file and no temporary
// one behind. The file is readable by everyone (0644), as a collector running as another user
// needs.
bool replaceFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace rudovad::exporter
