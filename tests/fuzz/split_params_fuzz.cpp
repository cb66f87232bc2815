// SBL::SplitParams on any text, delimiter and count. Input: the delimiter byte, a count byte
// (255 stands for the largest count), then the text.
//
// Properties: the answer is never empty; the first `limit` elements (limit = count, 0 counting
// as 1) hold no delimiter and every later one no NUL, since after the last allowed cut a field
// ends at a NUL instead; joining the elements with those separators gives the text back, or the
// text without one final separator, which yields no trailing empty element; a last element is
// empty only when that separator was dropped or the text is empty; without a NUL in the text
// there are at most limit + 1 elements.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/utils.h"

namespace {

void Require(bool property) {
    if (!property) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const char delimiter = static_cast<char>(data[0]);
    const uint32_t count = data[1] == 255 ? UINT32_MAX : data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::vector<std::string> elements = SBL::SplitParams(text, count, delimiter);

    const size_t limit = count == 0 ? 1 : count;
    auto separatorAfter = [&](size_t index) { return index < limit ? delimiter : '\0'; };

    Require(!elements.empty());
    std::string joined;
    for (size_t i = 0; i < elements.size(); ++i) {
        Require(elements[i].find(separatorAfter(i)) == std::string::npos);
        joined += elements[i];
        if (i + 1 < elements.size()) {
            joined += separatorAfter(i);
        }
    }
    const bool whole = joined == text;
    const bool lastSeparatorDropped = joined + separatorAfter(elements.size() - 1) == text;
    Require(whole || lastSeparatorDropped);
    Require(!whole || !elements.back().empty() || text.empty());
    if (text.find('\0') == std::string::npos) {
        Require(elements.size() <= limit + 1);
    }
    return 0;
}
