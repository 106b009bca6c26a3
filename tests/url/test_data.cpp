#include "test_data.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumacrest::url::testing {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, or -1.
long escape_unit(const std::string& s, std::size_t at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_digit(s[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

}  // namespace

std::string replace_lone_surrogate_escapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            ++i;
            continue;
        }
        // A backslash as the last character has nothing to escape and is copied alone.
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        const long unit = escape_unit(text, i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            // Any other escape, "\\" included, is copied whole so its second character
            // is never read as the start of another escape.
            const std::size_t length = unit >= 0 ? 6 : 2;
            out.append(text, i, length);
            i += length;
            continue;
        }
        const long next = escape_unit(text, i + 6);
        if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(text, i, 12);
            i += 12;
        } else {
            out += "\\ufffd";
            i += 6;
        }
    }
    return out;
}

nlohmann::json load_tolerant_json(const std::string& file_name) {
    const std::string path = std::string(data_dir) + "/" + file_name;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()));
}

}  // namespace lumacrest::url::testing
