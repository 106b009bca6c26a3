#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_tools.hpp"
#include "install_folder.hpp"

namespace lumacrest::e2e {
namespace {

using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
};

struct Screenshot {
    int width = 0, height = 0;
    std::string pixels;  // RGB, rows top to bottom
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {static_cast<std::uint8_t>(pixels[i]), static_cast<std::uint8_t>(pixels[i + 1]),
                static_cast<std::uint8_t>(pixels[i + 2])};
    }
};

// The whole screen as a binary PPM from ImageMagick's import.
std::optional<Screenshot> take_screenshot(const fs::path& folder) {
    const fs::path file = folder / "screen.ppm";
    if (!output_of("import", {"-window", "root", "-depth", "8", "ppm:" + file.string()})) return std::nullopt;
    auto bytes = read_text(file);
    if (!bytes) return std::nullopt;
    std::istringstream header(*bytes);
    std::string magic;
    int maxval = 0;
    Screenshot shot;
    header >> magic >> shot.width >> shot.height >> maxval;
    if (magic != "P6" || maxval != 255) return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    shot.pixels = bytes->substr(start);
    if (shot.pixels.size() < static_cast<std::size_t>(shot.width) * shot.height * 3) return std::nullopt;
    return shot;
}

bool near(Rgb c, Rgb expected, int tolerance = 2) {
    return std::abs(c.r - expected.r) <= tolerance && std::abs(c.g - expected.g) <= tolerance &&
           std::abs(c.b - expected.b) <= tolerance;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

int field(const std::string& text, const std::string& label) {
    auto at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

// The window's inner area once the window manager has mapped it.
std::optional<Geometry> window_geometry(const std::string& window) {
    return wait_for([&]() -> std::optional<Geometry> {
        auto info = output_of("xwininfo", {"-id", window});
        if (!info || info->find("Map State: IsViewable") == std::string::npos) return std::nullopt;
        return Geometry{field(*info, "Absolute upper-left X:"), field(*info, "Absolute upper-left Y:"),
                        field(*info, "Width:"), field(*info, "Height:")};
    });
}

// A running shell from a temporary install folder, with a sidecar that never gets ready, so
// the main window stays on the splash page; killed at the end.
class RunningShell {
public:
    explicit RunningShell(std::string_view environment,
                          std::string_view cloud_url = "https://cloud.lumacrest.example") {
        exe_ = install_executable(folder_.path(), true);
        write_text(folder_.path() / "config" / "env.production.json",
                   R"({"environment":")" + std::string(environment) +
                       R"(","cloudUrl":")" + std::string(cloud_url) + R"(","healthPath":"/api/health"})");
        const fs::path sidecar = folder_.path() / "silent-sidecar.sh";
        // Says nothing and lives as long as its standard input; leaves a mark that it ran.
        write_text(sidecar, "#!/bin/sh\n: > \"$(dirname \"$0\")/sidecar-started\"\nexec cat\n");
        fs::permissions(sidecar, fs::perms::owner_all);

        platform::Environment env = platform::current_environment();
        platform::environment_set(env, "LOCALAPPDATA", platform::display_text(folder_.path() / "data"));
        platform::environment_set(env, "TOVEL_SIDECAR_EXE", platform::display_text(sidecar));
        auto child = start_shell(exe_, std::move(env));
        EXPECT_TRUE(child) << child.error().message;
        if (child) child_ = std::move(*child);
    }
    ~RunningShell() {
        if (child_) {
            (void)platform::terminate(*child_, 1);
            (void)platform::wait(*child_);
        }
    }

    // The X window titled exactly "Lumacrest Desktop".
    std::optional<std::string> find_window() const {
        return wait_for([]() -> std::optional<std::string> {
            auto found = output_of("xdotool", {"search", "--name", "^Lumacrest Desktop$"});
            if (!found || found->empty()) return std::nullopt;
            return found->substr(0, found->find('\n'));
        });
    }
    const fs::path& folder() const { return folder_.path(); }

private:
    TempFolder folder_;
    fs::path exe_;
    std::optional<platform::Child> child_;
};

constexpr Rgb page_background{0x04, 0x0d, 0x19};
constexpr Rgb tag_pill{0x0c, 0x20, 0x35};

// The card's gradient runs from #0a1c30 over #071425 to #061020.
bool is_card_colour(Rgb c) {
    return c.r >= 0x06 - 2 && c.r <= 0x0a + 2 && c.g >= 0x10 - 2 && c.g <= 0x1c + 2 && c.b >= 0x20 - 2 &&
           c.b <= 0x30 + 2 && !near(c, page_background);
}

int count_pill_pixels(const Screenshot& shot, const Geometry& window) {
    int count = 0;
    for (int y = window.y; y < window.y + window.height; ++y) {
        for (int x = window.x; x < window.x + window.width; ++x) {
            if (near(shot.at(x, y), tag_pill)) ++count;
        }
    }
    return count;
}

// Waits until the splash page shows its card and its tags, and returns the tags' pixel count.
std::optional<int> rendered_pill_pixels(const RunningShell& shell, const Geometry& window) {
    std::optional<int> previous;
    return wait_for([&]() -> std::optional<int> {
        auto shot = take_screenshot(shell.folder());
        if (!shot) return std::nullopt;
        const int middle = window.y + window.height / 2;
        // The card is 780 pixels wide and centred; its left and right padding are plain gradient.
        if (!is_card_colour(shot->at(window.x + window.width / 2 - 380, middle)) ||
            !is_card_colour(shot->at(window.x + window.width / 2 + 380, middle))) {
            return std::nullopt;
        }
        const int count = count_pill_pixels(*shot, window);
        // The tags follow get_config's reply: wait for two equal counts in a row.
        const bool settled = count > 0 && previous == count;
        previous = count;
        return settled ? std::optional<int>(count) : std::nullopt;
    });
}

TEST(MainWindow, CentredAtItsSizeWithTheSplashPage) {
    RunningShell shell("production");
    auto window = shell.find_window();
    ASSERT_TRUE(window);
    auto geometry = window_geometry(*window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 1280);
    EXPECT_EQ(geometry->height, 800);

    // Centred means the frame around the inner area sits in the middle of the screen.
    auto root = output_of("xwininfo", {"-root"});
    ASSERT_TRUE(root);
    auto extents = output_of("xprop", {"-id", *window, "_NET_FRAME_EXTENTS"});
    ASSERT_TRUE(extents);
    int left = 0, right = 0, top = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(extents->c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right, &top,
                          &bottom),
              4)
        << *extents;
    const int frame_centre_x = geometry->x - left + (geometry->width + left + right) / 2;
    const int frame_centre_y = geometry->y - top + (geometry->height + top + bottom) / 2;
    EXPECT_LE(std::abs(frame_centre_x - field(*root, "Width:") / 2), 1);
    // Vertically the toolkit centres before it knows the title bar's height: allow that much.
    EXPECT_LE(std::abs(frame_centre_y - field(*root, "Height:") / 2), top);

    ASSERT_TRUE(rendered_pill_pixels(shell, *geometry));
    auto shot = take_screenshot(shell.folder());
    ASSERT_TRUE(shot);
    // Far corners of the page show the plain page background.
    EXPECT_TRUE(near(shot->at(geometry->x + geometry->width - 5, geometry->y + 5), page_background));
    EXPECT_TRUE(near(shot->at(geometry->x + 5, geometry->y + geometry->height - 5), page_background));
}

TEST(MainWindow, StagingConfigurationShowsTheEnvironmentTag) {
    std::optional<int> production_pills;
    {
        RunningShell shell("production");
        auto window = shell.find_window();
        ASSERT_TRUE(window);
        auto geometry = window_geometry(*window);
        ASSERT_TRUE(geometry);
        production_pills = rendered_pill_pixels(shell, *geometry);
    }
    // A cloud address that does not parse takes nothing away from the start.
    RunningShell shell("staging", "::not an address::");
    auto window = shell.find_window();
    ASSERT_TRUE(window);
    auto geometry = window_geometry(*window);
    ASSERT_TRUE(geometry);
    auto staging_pills = rendered_pill_pixels(shell, *geometry);
    EXPECT_TRUE(fs::exists(shell.folder() / "sidecar-started"));
    ASSERT_TRUE(production_pills && staging_pills);
    // Production shows the version tag only; staging adds its environment tag beside it.
    EXPECT_GT(*staging_pills * 10, *production_pills * 14) << *staging_pills << " vs " << *production_pills;
}

}  // namespace
}  // namespace lumacrest::e2e
