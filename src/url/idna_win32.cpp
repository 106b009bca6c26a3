#include "url/idna.hpp"

#include <windows.h>

#include <cwctype>
#include <string>

namespace lumacrest::url {

std::optional<std::string> idna_to_ascii(std::string_view domain) {
    if (domain.empty()) return std::string();
    if (domain.size() > 0x7fffffff) return std::nullopt;
    const int source_length = static_cast<int>(domain.size());
    const int wide_length =
        MultiByteToWideChar(CP_UTF8, 0, domain.data(), source_length, nullptr, 0);
    if (wide_length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, domain.data(), source_length, wide.data(), wide_length);

    // No flags: unassigned code points refused, STD3 rules off.
    const int ascii_length = IdnToAscii(0, wide.c_str(), wide_length, nullptr, 0);
    if (ascii_length <= 0) return std::nullopt;
    std::wstring ascii(static_cast<std::size_t>(ascii_length), L'\0');
    if (IdnToAscii(0, wide.c_str(), wide_length, ascii.data(), ascii_length) <= 0) {
        return std::nullopt;
    }
    std::string result;
    result.reserve(ascii.size());
    for (wchar_t c : ascii) {
        if (c >= 0x80) return std::nullopt;
        char byte = static_cast<char>(c);
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
        result.push_back(byte);
    }
    return result;
}

std::string idna_backend() { return "win32"; }

}  // namespace lumacrest::url
