#pragma once
// What the fuzz targets share: stopping with the two texts a broken property left behind.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumacrest::fuzz {

[[noreturn]] inline void fail(const char* what, const std::string& first, const std::string& second = {}) {
    std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, first.c_str(), second.c_str());
    std::abort();
}

}  // namespace lumacrest::fuzz
