#pragma once
// Loading the URL test data files.

#include <nlohmann/json.hpp>

#include <string>

namespace lumacrest::url::testing {

// Folder of the test data, relative to the test's working directory.
inline constexpr const char* data_dir = "url_data";

// Reads a JSON file that may hold lone UTF-16 surrogate escapes ("\ud900"), which the
// data files use on purpose and nlohmann rejects. Each lone surrogate becomes U+FFFD,
// which is what a browser's UTF-16 to UTF-8 conversion turns it into before its URL
// parser sees the text. Throws when the file is missing or not JSON.
nlohmann::json load_tolerant_json(const std::string& file_name);

// The same replacement on JSON text, for tests of the reader itself.
std::string replace_lone_surrogate_escapes(const std::string& json_text);

}  // namespace lumacrest::url::testing
