/*
 * Converts text between the ANSI code page or UTF-8 and wide Windows paths: the four public
 * functions pick the code page, and wide() and narrow() do the work, each by calling the system
 * once to measure and once to convert.
 */
#include "host/uartlink/native_path.h"

#include <windows.h>

namespace {

std::wstring wide(const std::string& text, UINT codePage) {
    // The system call treats a length of 0 as an error, so empty text returns early.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // With the size given instead of -1, length counts no terminating null.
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
    WideCharToMultiByte(codePage, 0, text.data(), size, converted.data(), length, nullptr, nullptr);
    return converted;
}

}  // namespace

std::filesystem::path pathFromAnsi(const std::string& text) {
    return std::filesystem::path(wide(text, CP_ACP));
}

std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(wide(text, CP_UTF8));
}

std::string ansiText(const std::filesystem::path& path) {
    return narrow(path.native(), CP_ACP);
}

std::string utf8Text(const std::filesystem::path& path) {
    return narrow(path.native(), CP_UTF8);
}
