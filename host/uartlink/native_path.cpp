/*
 * Converts text between UTF-8, the ANSI code page and UTF-16 through the Win32 calls, with UTF-16
 * as the middle form of every conversion. The public functions are thin wrappers over wide and
 * narrow and share no state.
 */
#include "host/uartlink/native_path.h"

#include <windows.h>

#include <shellapi.h>  // after windows.h

#include <memory>

namespace {

std::wstring wide(const std::string& text, UINT codePage) {
    // The Win32 conversion calls fail on a length of zero, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills. The explicit size keeps a terminating NUL
    // out of the count: a two-byte UTF-8 "é" gives length 1.
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring converted(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, converted.data(), length);
    return converted;
}

std::string narrow(const std::wstring& text, UINT codePage) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<size_t>(length), '\0');
    // The last two arguments must be null for CP_UTF8, or the call fails.
    WideCharToMultiByte(codePage, 0, text.data(), size, converted.data(), length, nullptr, nullptr);
    return converted;
}

// What CommandLineToArgvW hands out is freed with LocalFree.
struct LocalFreed {
    // The array and its strings are one allocation, so a single call frees both.
    void operator()(LPWSTR* words) const { LocalFree(words); }
};

}  // namespace

std::vector<std::string> commandLineWords() {
    int count = 0;
    const std::unique_ptr<LPWSTR, LocalFreed> words(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> utf8;
    // If the split fails, words is null and the list comes back empty, without even the program's
    // name.
    for (int i = 0; words && i < count; ++i) {
        utf8.push_back(narrow(words.get()[i], CP_UTF8));
    }
    return utf8;
}

std::filesystem::path pathFromUtf8(const std::string& text) {
    // Built from a wide string on purpose: on Windows, a path made from a std::string is read in
    // the ANSI code page.
    return std::filesystem::path(wide(text, CP_UTF8));
}

std::string utf8Text(const std::filesystem::path& path) {
    return narrow(path.native(), CP_UTF8);
}

std::string utf8FromAnsi(const std::string& text) {
    return narrow(wide(text, CP_ACP), CP_UTF8);
}
