#pragma once
// SHA-256 from the system's cryptography library: OpenSSL on POSIX, BCrypt on Windows.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/result.hpp"

namespace lumacrest::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// One digest computation: feed the bytes in any number of parts, then finish once.
class Sha256 {
public:
    static Result<Sha256> start();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    Result<void> update(std::string_view bytes);
    Result<Sha256Digest> finish();

    struct State;

private:
    explicit Sha256(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumacrest::platform
