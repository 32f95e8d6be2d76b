// The model name a person knows a GPU by, for the summary's gpu_type code.
#pragma once

#include <string>

namespace rudovad::query {

// "Vestral II A300" for the code "00" (vendor row 0, model row 0); "unknown (CODE)" for a code
// that names no model, and "" for an empty code.
std::string modelNameOfType(const std::string& gpuType);

}  // namespace rudovad::query
