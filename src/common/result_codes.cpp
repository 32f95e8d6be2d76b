#include "common/result_codes.h"

namespace rudovad {

namespace {

struct ResultRow {
    int32_t number;
    ResultContext context;
    const char* meaning;
};

#define RUDOVAD_RESULT_ROW(name, number, context, meaning) \
    {(number), ResultContext::context, (meaning)},
constexpr ResultRow kResultRows[] = {RUDOVAD_RESULT_CODES(RUDOVAD_RESULT_ROW)};
#undef RUDOVAD_RESULT_ROW

const char* meaningIn(int32_t code, ResultContext context) {
    for (const ResultRow& row : kResultRows) {
        if (row.number == code && row.context == context) {
            return row.meaning;
        }
    }
    return nullptr;
}

}  // namespace

const char* resultMeaning(int32_t code, ResultContext context) {
    if (const char* own = meaningIn(code, context); own != nullptr) {
        return own;
    }
    if (const char* shared = meaningIn(code, ResultContext::Any); shared != nullptr) {
        return shared;
    }
    return "unknown result";
}

}  // namespace rudovad
