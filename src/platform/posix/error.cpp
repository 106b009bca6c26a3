/*
 * Turns errno values into Error records with the system's text; running out of space covers both a
 * full disk and an exceeded quota.
 */
#include <cerrno>
#include <system_error>

#include "platform/result.hpp"

namespace lumacrest::platform {

Error last_error() { return error_from_code(errno); }

Error error_from_code(int code) {
    // generic_category() uses the thread-safe strerror_r underneath.
    return Error{code, std::generic_category().message(code)};
}

bool is_out_of_space(const Error& error) { return error.code == ENOSPC || error.code == EDQUOT; }

}  // namespace lumacrest::platform
