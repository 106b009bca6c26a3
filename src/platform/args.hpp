#pragma once

#include <string>
#include <vector>

namespace lumacrest::platform {

// The process's command line split by the platform's standard rules, element 0 included,
// as UTF-8 texts (anything not representable as Unicode becomes U+FFFD).
std::vector<std::string> process_arguments(int argc, char** argv);

}  // namespace lumacrest::platform
