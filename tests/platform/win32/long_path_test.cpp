// One path form in every Win32 call, and one in every path handed out. Wine has no
// MAX_PATH limit of its own, so what these tests show of long paths is that the verbatim
// form reaches every call intact.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.hpp"
#include "platform/win32/long_path.hpp"
#include "windows_folder.hpp"

namespace lumacrest::platform {
namespace {

using LongPaths = testing::WindowsFolder;

std::wstring current_folder() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data()));
    return buffer;
}

TEST(LongForm, EveryPathEntersCallsAbsoluteCleanAndVerbatim) {
    const std::wstring here = current_folder();
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\Lumacrest\\app.exe", L"\\\\?\\C:\\Lumacrest\\app.exe"},
        {L"C:/Lumacrest/sidecar/", L"\\\\?\\C:\\Lumacrest\\sidecar"},
        {L"C:\\Lumacrest\\.\\sidecar\\..\\app.exe", L"\\\\?\\C:\\Lumacrest\\app.exe"},
        {L"C:\\Lumacrest\\app.exe. ", L"\\\\?\\C:\\Lumacrest\\app.exe"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b'),
         L"\\\\?\\C:\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b')},
        {L"\\\\server\\share\\Lumacrest\\", L"\\\\?\\UNC\\server\\share\\Lumacrest"},
        {L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"},
        {L"Lumacrest Updates\\apply", L"\\\\?\\" + here + (here.ends_with(L'\\') ? L"" : L"\\") + L"Lumacrest Updates\\apply"},
        {L"\\\\?\\C:\\odd.\\..\\kept", L"\\\\?\\C:\\odd.\\..\\kept"},
        {L"\\\\.\\pipe\\lumacrest", L"\\\\.\\pipe\\lumacrest"},
        // Prefixes written with forward slashes: the verbatim form, never a share.
        {L"//?/C:/Lumacrest/app.exe", L"\\\\?\\C:\\Lumacrest\\app.exe"},
        {L"//?/UNC/server/share/app.exe", L"\\\\?\\UNC\\server\\share\\app.exe"},
        {L"//./pipe/lumacrest", L"\\\\.\\pipe\\lumacrest"},
        {L"NUL", L"\\\\.\\NUL"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(display_text(Path(path)));
        EXPECT_EQ(win32::long_form(Path(path)), expected);
    }
}

TEST(LongForm, PathsComeOutWithoutThePrefixWhereverItIsNotNeeded) {
    const std::wstring deep = L"C:\\" + std::wstring(300, L'd') + L"\\app.exe";
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"\\\\?\\C:\\Lumacrest\\app.exe", L"C:\\Lumacrest\\app.exe"},
        {L"\\\\?\\" + deep, deep},  // length is no reason to keep it
        {L"\\\\?\\UNC\\server\\share\\app.exe", L"\\\\server\\share\\app.exe"},
        {L"\\\\?\\C:\\odd.\\app.exe", L"\\\\?\\C:\\odd.\\app.exe"},  // reachable only verbatim
        {L"\\\\?\\C:\\blank \\app.exe", L"\\\\?\\C:\\blank \\app.exe"},
        {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\app.exe",
         L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\app.exe"},
        {L"C:\\Lumacrest\\app.exe", L"C:\\Lumacrest\\app.exe"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(display_text(Path(path)));
        EXPECT_EQ(win32::plain_form(path), expected);
    }
}

// `base` and further names, `length` characters in all: folders of 100 characters, then
// an installer's name with the rest.
Path path_of_length(const Path& base, std::size_t length) {
    Path path = base;
    while (length - path.native().size() - 1 > 100 + 10) path /= std::wstring(100, L'n');
    const std::size_t rest = length - path.native().size() - 1;
    return path / (std::wstring(rest - 4, L's') + L".exe");
}

// The staging check compares an installer's canonical path with the staging folder's:
// both must come in the same form, on either side of MAX_PATH. (Wine resolves paths only
// a few characters past MAX_PATH, which is as far as this goes.)
TEST_F(LongPaths, CanonicalPathsOfShortAndLongPathsCompareLikeWithLike) {
    const Path staging = root / L"staging";
    for (const std::size_t length : {std::size_t{MAX_PATH} - 20, std::size_t{MAX_PATH} + 2}) {
        SCOPED_TRACE(length);
        const Path installer = path_of_length(staging, length);
        ASSERT_EQ(installer.native().size(), length);
        ASSERT_TRUE(platform::create_directories(installer.parent_path()));
        ASSERT_TRUE(write_file(installer, "MZ"));

        auto outer = canonical_path(staging);
        auto inner = canonical_path(installer);
        ASSERT_TRUE(outer) << outer.error().message;
        ASSERT_TRUE(inner) << inner.error().message;
        EXPECT_FALSE(outer->native().starts_with(L"\\\\?\\")) << display_text(*outer);
        EXPECT_FALSE(inner->native().starts_with(L"\\\\?\\")) << display_text(*inner);
        EXPECT_TRUE(inner->native().starts_with(outer->native() + L"\\")) << display_text(*inner);
        EXPECT_TRUE(platform::is_regular_file(*inner));
        ASSERT_TRUE(remove_tree(staging));
    }
}

TEST_F(LongPaths, ATreePastMaxPathIsWrittenCopiedFlushedRenamedAndRemoved) {
    Path deep = root / L"install";
    for (int level = 0; level < 6; ++level) deep /= std::wstring(50, static_cast<wchar_t>(L'k' + level));
    ASSERT_TRUE(platform::create_directories(deep));
    const Path file = deep / L"resources.pak";
    ASSERT_GT(file.native().size(), std::size_t{MAX_PATH});
    ASSERT_TRUE(write_file_replacing(deep / L"resources.1.tmp", file, "pak"));
    ASSERT_TRUE(copy_file_replace(file, deep / L"copy.pak"));
    ASSERT_TRUE(rename_replace(deep / L"copy.pak", deep / L"renamed.pak"));
    ASSERT_TRUE(flush_tree(root / L"install"));
    auto listed = list_directory(deep);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
    EXPECT_EQ(read_file(deep / L"renamed.pak").value(), "pak");
    EXPECT_TRUE(file_in_use(file) == false);
    ASSERT_TRUE(remove_tree(root / L"install")) << remove_tree(root / L"install").error().message;
    EXPECT_FALSE(entry_kind(root / L"install"));
}

}  // namespace
}  // namespace lumacrest::platform
