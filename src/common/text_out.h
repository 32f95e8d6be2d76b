// Text written in place into storage the writer does not own, such as a caller's buffer: a
// document goes straight where it is wanted, without a copy of its own first. What does not fit
// is not written and is noted, and the size goes on counting, so a writer learns both that a
// text did not fit and how much room it needs.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace rudovad {

class TextOut {
  public:
    // room may be null: the text is then only measured, and overflows past capacity as well.
    TextOut(char* room, size_t capacity) : room_(room), capacity_(capacity) {}

    TextOut& operator+=(char c) {
        if (char* place = extend(1)) {
            *place = c;
        }
        return *this;
    }

    TextOut& operator+=(std::string_view text) {
        if (char* place = extend(text.size()); place != nullptr && !text.empty()) {
            std::memcpy(place, text.data(), text.size());
        }
        return *this;
    }

    // The next count bytes' place, for the writer to fill; null when they do not fit or the
    // text is only measured. The size counts them either way.
    char* extend(size_t count) {
        const size_t at = size_;
        size_ += count;
        if (at > capacity_ || count > capacity_ - at) {
            overflowed_ = true;
        }
        return overflowed_ || room_ == nullptr ? nullptr : room_ + at;
    }

    // The size the text has or would have had: more than the capacity once it overflowed.
    size_t size() const { return size_; }
    bool overflowed() const { return overflowed_; }
    // The text written; empty when it overflowed or was only measured.
    std::string_view text() const {
        return overflowed_ || room_ == nullptr ? std::string_view()
                                               : std::string_view(room_, size_);
    }

  private:
    char* room_;
    size_t capacity_;
    size_t size_ = 0;
    bool overflowed_ = false;
};

}  // namespace rudovad
