/*
 * Builds fixture data the way the shipped build stores it: Brotli-compressed page text, and the
 * CSP source for a script's SHA-256.
 */
#include "test_pages.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace lumacrest::webview::test {

std::string brotli(std::string_view text) {
    // The buffer starts at the encoder's worst-case size and is then cut to the size the encoder
    // reports back through size.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

std::string script_hash(std::string_view script) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr);
    // Base64 needs four characters per three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. A 32-byte SHA-256 digest gives 4 * 11 + 1 = 45, of which the 44 written are
    // returned.
    std::vector<unsigned char> encoded(4 * ((length + 2) / 3) + 1);
    int written = EVP_EncodeBlock(encoded.data(), digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written)) + "'";
}

}  // namespace lumacrest::webview::test
