/*
 * Checks the embedded splash page's markup, its single inline script at the end of the body, and
 * its lack of outside references. It also checks the fullscreen key script against its shipped
 * file byte for byte. splash_page() decompresses the page once for all page tests. element_with_id
 * finds an element by a unique id attribute and takes the text after its start tag. The page tests
 * skip where the build has no asset decoder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "asset_decoding.hpp"
#include "context/manifest.hpp"
#include "context/page_scripts.hpp"

namespace {

using namespace lumacrest;

// Empty when the key is absent, which the first page test refuses.
const std::string& splash_page() {
    static const std::string page = webview::asset_get(context::embedded_asset_table(), "/index.html").value_or("");
    return page;
}

struct Element {
    std::string start_tag;  // "<tag ...>"
    std::string text;       // up to the next tag
};

// The element carrying id="<id>": its start tag and the text that follows it.
std::optional<Element> element_with_id(const std::string& page, const std::string& id) {
    // An id found twice gives no element, so every id checked below must also be unique in the
    // page.
    auto at = page.find("id=\"" + id + "\"");
    if (at == std::string::npos || page.find("id=\"" + id + "\"", at + 1) != std::string::npos) return std::nullopt;
    // The start tag runs from the last '<' before the id to the first '>' after it, and the text
    // runs to the next '<'. For <p id="a" class="b">Hi</p> that gives <p id="a" class="b"> and Hi.
    auto open = page.rfind('<', at);
    auto end = page.find('>', at);
    auto next = page.find('<', end);
    return Element{page.substr(open, end + 1 - open), page.substr(end + 1, next - end - 1)};
}

TEST(SplashPage, DocumentCarriesTheShellsIdsAndTurkishTexts) {
    SKIP_WITHOUT_ASSET_DECODER();
    const std::string& page = splash_page();
    ASSERT_FALSE(page.empty());
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"tr\">"));
    EXPECT_NE(page.find("<meta charset=\"UTF-8\">"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Lumacrest Desktop</title>"), std::string::npos);
    EXPECT_NE(page.find("<style nonce=\"__LUMACREST_STYLE_NONCE__\">"), std::string::npos);
    EXPECT_EQ(page.find('\r'), std::string::npos);

    // An empty text skips the text check. An empty in_start_tag always matches, since find of an
    // empty string returns 0.
    const struct {
        const char* id;
        const char* text;
        const char* in_start_tag;  // what hides it at load, if anything
    } cases[] = {
        {"splash-state", "", ""},
        {"status-text", "Lumacrest başlatılıyor...", ""},
        {"env-tag", "—", "class=\"tag hidden\""},
        {"ver-tag", "", "style=\"display: none\""},
        {"offline-state", "", "class=\"state hidden\""},
        {"retry-btn", "Uygulamayı Kapat", ""},
        {"env-tag-offline", "—", "class=\"tag hidden\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto element = element_with_id(page, c.id);
        ASSERT_TRUE(element);
        if (*c.text) {
            EXPECT_EQ(element->text, c.text);
        }
        EXPECT_NE(element->start_tag.find(c.in_start_tag), std::string::npos) << element->start_tag;
    }
    // ver-tag's empty text is skipped in the loop above, so its emptiness is checked here.
    EXPECT_EQ(element_with_id(page, "ver-tag")->text, "");

    for (const char* text : {
             "role=\"progressbar\" aria-label=\"Başlatılıyor\"",
             ">Lumacrest başlatılamadı<",
             ">Yerel uygulama bileşeni açılamadı. İnternet bağlantısı gerekmez. Lütfen uygulamayı kapatıp yeniden "
             "açın; sorun sürerse destek ile iletişime geçin. Verileriniz bu bilgisayarda korunuyor.<",
             "width=\"86\" height=\"94\"",
             "role=\"img\" aria-label=\"Lumacrest Desktop\"",
             "stroke=\"#EF4444\"",
             ".hidden { display: none !important; }",
         }) {
        SCOPED_TRACE(text);
        EXPECT_NE(page.find(text), std::string::npos);
    }
    std::size_t glyphs = 0;
    // Searching again from at + 1 starts inside the multi-byte glyph, which cannot match there, so
    // each occurrence counts once.
    for (auto at = page.find("◇"); at != std::string::npos; at = page.find("◇", at + 1)) ++glyphs;
    EXPECT_EQ(glyphs, 4u);
}

TEST(SplashPage, OneInlineScriptClosesTheBody) {
    SKIP_WITHOUT_ASSET_DECODER();
    const std::string& page = splash_page();
    auto open = page.find("<script");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(page.find("<script", open + 1), std::string::npos);
    // The nine bytes "<script>\n" rule out any attribute such as src, since the tag must close
    // right after its name.
    EXPECT_EQ(page.compare(open, 9, "<script>\n"), 0) << "the script loads nothing and carries no attribute";
    auto close = page.find("</script>");
    // Everything from the closing tag on must be exactly this tail, so the script is the body's
    // last element.
    EXPECT_EQ(page.substr(close), "</script>\n</body>\n</html>\n");
}

TEST(SplashPage, FetchesNothingFromOutside) {
    SKIP_WITHOUT_ASSET_DECODER();
    const std::string& page = splash_page();
    for (const char* reference : {"http:", "https:", "//cdn", "src=", "href=", "@import", "@font-face", "<link",
                                  "<img", "<iframe", "xlink:"}) {
        SCOPED_TRACE(reference);
        EXPECT_EQ(page.find(reference), std::string::npos);
    }
    // Style references may only point into the page itself.
    for (auto at = page.find("url("); at != std::string::npos; at = page.find("url(", at + 1)) {
        // A url( reference must start with '#', as in url(#glow), so it names an element in the
        // same document.
        EXPECT_EQ(page[at + 4], '#') << page.substr(at, 20);
    }
}

TEST(FullscreenKeyScript, IsTheShippedFileByteForByteWithCrlfLines) {
    std::ifstream in(std::string(LUMACREST_SOURCE_DIR) + "/scripts/fullscreen_keys.js", std::ios::binary);
    std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string_view script = context::fullscreen_key_script();
    ASSERT_FALSE(file.empty());
    // Both sides are read as binary, so no line-ending translation hides a difference.
    EXPECT_EQ(script, file);

    EXPECT_TRUE(script.ends_with("\r\n"));
    std::size_t lines = 0;
    // Every LF must follow a CR, and the next loop requires every CR to precede an LF. Together
    // they allow only CRLF breaks.
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '\n') continue;
        ++lines;
        EXPECT_TRUE(i > 0 && script[i - 1] == '\r') << "bare LF at byte " << i;
    }
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\r') {
            EXPECT_TRUE(i + 1 < script.size() && script[i + 1] == '\n') << "bare CR at byte " << i;
        }
    }
    // This counts LFs. With the trailing CRLF checked above, that is 34 terminated lines.
    EXPECT_EQ(lines, 34u);
    EXPECT_TRUE(script.starts_with("// "));
}

}  // namespace
