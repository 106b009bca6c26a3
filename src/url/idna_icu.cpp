#include "url/idna.hpp"

#include "platform/utf8.hpp"
#include "url/byte_scan.hpp"
#include "url/punycode.hpp"

#include <unicode/uidna.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

namespace lumacrest::url {
namespace {

const UIDNA* uts46() {
    // ICU's UTS #46 object is immutable after opening and safe to share across threads.
    static const UIDNA* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII |
                                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
        return U_FAILURE(status) ? nullptr : opened;
    }();
    return instance;
}

// ICU always reports these; the URL parser runs with CheckHyphens and VerifyDnsLength
// off, so they do not make a host invalid.
constexpr uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using Conversion = decltype(&uidna_nameToASCII_UTF8);

// One ICU conversion; U_INPUT_TOO_LONG_ERROR comes back as the status, any other failure
// or a reported error as nothing.
std::optional<std::string> convert(Conversion conversion, std::string_view domain, UErrorCode& status) {
    std::string output(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            conversion(uts46(), domain.data(), static_cast<int32_t>(domain.size()), output.data(),
                       static_cast<int32_t>(output.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            output.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) return std::nullopt;
        output.resize(static_cast<std::size_t>(length));
        return output;
    }
    return std::nullopt;
}

// ICU's Punycode stops at 1000 code points a label, where UTS #46 sets no limit. ToUnicode
// runs the same mapping and checks without that step; its non-ASCII labels are encoded here.
std::optional<std::string> long_labels_to_ascii(std::string_view domain) {
    UErrorCode status = U_ZERO_ERROR;
    const auto unicode = convert(uidna_nameToUnicodeUTF8, domain, status);
    if (!unicode) return std::nullopt;
    std::string ascii;
    ascii.reserve(unicode->size());
    std::size_t start = 0;
    while (start <= unicode->size()) {
        std::size_t end = unicode->find('.', start);
        if (end == std::string::npos) end = unicode->size();
        const std::string_view label = std::string_view(*unicode).substr(start, end - start);
        if (is_ascii(label)) {
            ascii += label;
        } else {
            const auto code_points = platform::utf8_to_code_points(label);
            const auto encoded = code_points ? punycode_encode(*code_points) : std::nullopt;
            if (!encoded) return std::nullopt;
            ascii += "xn--";
            ascii += *encoded;
        }
        if (end < unicode->size()) ascii += '.';
        start = end + 1;
    }
    return ascii;
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) {
    if (uts46() == nullptr || domain.size() > 0x3fffffff) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    auto ascii = convert(uidna_nameToASCII_UTF8, domain, status);
    if (!ascii && status == U_INPUT_TOO_LONG_ERROR) ascii = long_labels_to_ascii(domain);
    if (!ascii || !is_ascii(*ascii)) return std::nullopt;  // a label ICU left in Unicode form
    return ascii;
}

std::string idna_backend() {
    return std::string("icu ") + U_ICU_VERSION + ", unicode " + U_UNICODE_VERSION;
}

}  // namespace lumacrest::url
