/*
 * Computes SHA-256 through the Windows CNG (bcrypt) API. Every Sha256 shares one algorithm
 * provider, opened on first use and kept. start creates a hash object owned by State, update feeds
 * bytes into it, and finish writes the 32-byte digest, so the calls go start, then any number of
 * update, then finish. State destroys the hash object when its Sha256 goes away.
 */
#include "platform/sha256.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace lumacrest::platform {

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
    }
};

namespace {
std::unexpected<Error> crypto_failure(NTSTATUS status, const char* what) {
    return std::unexpected(Error{static_cast<int>(status), what});
}

// Opened once and kept for the life of the process; thread-safe by the static's rules.
BCRYPT_ALG_HANDLE sha256_provider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        // A failed open leaves the provider null for the rest of the process, and each later start
        // reports that without trying again.
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return
            static_cast<BCRYPT_ALG_HANDLE>(nullptr);
        return opened;
    }();
    return provider;
}
}  // namespace

Result<Sha256> Sha256::start() {
    auto state = std::make_unique<State>();
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    // No NTSTATUS exists for this case, so the Error carries code 0.
    if (provider == nullptr) return crypto_failure(0, "cannot open the SHA-256 provider");
    const NTSTATUS status = BCryptCreateHash(provider, &state->hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) return crypto_failure(status, "cannot start SHA-256");
    return Sha256(std::move(state));
}

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<void> Sha256::update(std::string_view bytes) {
    while (!bytes.empty()) {
        // Pieces of at most 1 GiB keep each count within a ULONG.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const NTSTATUS status = BCryptHashData(
            state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
        if (!BCRYPT_SUCCESS(status)) return crypto_failure(status, "SHA-256 failed");
        bytes.remove_prefix(chunk);
    }
    return {};
}

Result<Sha256Digest> Sha256::finish() {
    Sha256Digest digest{};
    const NTSTATUS status = BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!BCRYPT_SUCCESS(status)) return crypto_failure(status, "SHA-256 failed");
    return digest;
}

}  // namespace lumacrest::platform
