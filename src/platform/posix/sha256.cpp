/*
 * Computes SHA-256 through OpenSSL's EVP digest interface: start allocates and initialises a
 * context inside a heap State, update feeds bytes into it, and finish writes the 32-byte result.
 * Each OpenSSL failure becomes an EIO Error with a short message.
 */
#include "platform/sha256.hpp"

#include <cerrno>

#include <openssl/evp.h>

namespace lumacrest::platform {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    // EVP_MD_CTX_free ignores null, so a State whose context allocation failed can still be
    // destroyed.
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {
std::unexpected<Error> crypto_failure(const char* what) { return std::unexpected(Error{EIO, what}); }
}  // namespace

Result<Sha256> Sha256::start() {
    auto state = std::make_unique<State>();
    state->context = EVP_MD_CTX_new();
    if (state->context == nullptr || EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr) != 1)
        return crypto_failure("cannot start SHA-256");
    return Sha256(std::move(state));
}

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<void> Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) return crypto_failure("SHA-256 failed");
    return {};
}

Result<Sha256Digest> Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // The length check refuses any digest that is not exactly 32 bytes long.
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size())
        return crypto_failure("SHA-256 failed");
    return digest;
}

}  // namespace lumacrest::platform
