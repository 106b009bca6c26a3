#include "url/idna.hpp"

#include <unicode/uidna.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

namespace lumacrest::url {
namespace {

const UIDNA* uts46() {
    // ICU's UTS #46 object is immutable after opening and safe to share across threads.
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return U_FAILURE(status) ? nullptr : opened;
    }();
    return instance;
}

// ICU always reports these; the URL parser runs with CheckHyphens and VerifyDnsLength
// off, so they do not make a host invalid.
constexpr uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > 0x7fffffff) return std::nullopt;
    std::string output(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), static_cast<int32_t>(domain.size()), output.data(),
            static_cast<int32_t>(output.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            output.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) return std::nullopt;
        output.resize(static_cast<std::size_t>(length));
        for (unsigned char c : output) {
            if (c >= 0x80) return std::nullopt;  // a label ICU left in Unicode form
        }
        return output;
    }
    return std::nullopt;
}

std::string idna_backend() {
    return std::string("icu ") + U_ICU_VERSION + ", unicode " + U_UNICODE_VERSION;
}

}  // namespace lumacrest::url
