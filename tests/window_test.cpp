// What the window is and what it shows, at its own size and enlarged.
#include "desktop.h"
#include "fixture.h"
#include "skip.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

struct first_picture_case {
    const char *name;
    harness::environment_changes environment;
};

void PrintTo(const first_picture_case &first, std::ostream *out)
{
    *out << first.name;
}

// The first frame comes without input, on runtimes that send no event of their own too (SDL3
// on X). On Wayland the compositor's focus event brings a frame anyway, but with the
// compatibility runtime's scaling off the window shows only once a frame is drawn, so there
// only the program's own exposure can show it.
const first_picture_case first_pictures[] = {
    {"scaling_on", {}},
    {"scaling_off", {{"SDL12COMPAT_OPENGL_SCALING", "0"}}},
};

class first_picture : public triangle_run, public ::testing::WithParamInterface<first_picture_case>
{
};

} // namespace

TEST_P(first_picture, shows_the_triangle_before_any_input)
{
    ASSERT_NO_FATAL_FAILURE(start({}, {GetParam().environment}));
    EXPECT_EQ(run_->picture_problem(), "");
}

INSTANTIATE_TEST_SUITE_P(settings, first_picture, ::testing::ValuesIn(first_pictures),
                         [](const auto &info) { return std::string(info.param.name); });

namespace
{

// Where a surface does not cover the area sway gives it, sway shows its own background:
// grey on sway 1.7, black on 1.10. That part of a picture is not judged.
harness::expectation on_sways_background(int width, int height, harness::area drawn)
{
    return harness::judged_within(harness::triangle_in(width, height, drawn), drawn);
}

// The events delivered after the first `first`, other than those that pointer motion brings
// (the motion, and the pointer entering or leaving the window).
std::vector<std::string> other_events_since(const harness::trace &log, std::size_t first)
{
    std::vector<std::string> names;
    for (std::size_t i = first; i < log.events().size(); ++i) {
        const int type = log.events()[i];
        if (type != harness::sdl_mouse_motion && type != harness::sdl_active_event) {
            names.push_back(harness::event_name(type));
        }
    }
    return names;
}

} // namespace

TEST_F(triangle_run, window_has_its_caption_and_a_fixed_640_by_480_size)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const harness::window_facts facts = run_->facts();
    EXPECT_EQ(facts.name, harness::caption);
    EXPECT_EQ(facts.width, 640);
    EXPECT_EQ(facts.height, 480);
    if (run_->on_x()) {
        EXPECT_EQ(facts.net_name, harness::caption);
        // A window manager lets the user resize a window only within these bounds.
        EXPECT_TRUE(facts.has_min_size) << "WM_NORMAL_HINTS sets no minimum size";
        EXPECT_TRUE(facts.has_max_size) << "WM_NORMAL_HINTS sets no maximum size";
        EXPECT_EQ(facts.min_width, 640);
        EXPECT_EQ(facts.min_height, 480);
        EXPECT_EQ(facts.max_width, 640);
        EXPECT_EQ(facts.max_height, 480);
        return;
    }
    // sway's tree shows no size limits, and SDL2 2.26 asks the compositor for none: the fixed
    // size shows when the user drags the border. The window keeps its 640x480 picture, centred
    // in the larger area, and is told of no new size. The motion's frame comes after anything
    // the runtime made of the new size, since the compositor sent that first.
    const std::size_t before = run_->log().events().size();
    run_->ask_size(800, 600);
    ASSERT_EQ(run_->nudge(), "");
    EXPECT_EQ(other_events_since(run_->log(), before), std::vector<std::string>{})
        << run_->what_it_did();
    EXPECT_EQ(run_->picture_problem(on_sways_background(800, 600, {80, 60, 640, 480})), "");
}

TEST_F(triangle_run, window_is_matched_to_its_desktop_entry)
{
    // So that docks show the entry's icon and name on the window: the runtime names the
    // window's class (WM_CLASS on X, the app_id on Wayland) after the program.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(run_->facts().app_id, desktop_entry_window_class(TRIANGLE_DESKTOP_ENTRY))
        << "the window's class does not match " << TRIANGLE_DESKTOP_ENTRY;
}

namespace
{

// Some window managers maximize a window or make it fullscreen whatever its size hints say,
// and a bare Xvfb has no window manager to refuse a resize.
struct enlargement_case {
    const char *name;
    std::function<std::pair<int, int>(harness::session &)> enlarge; // gives the new size
    std::function<void(harness::session &)> restore;
    const char *only_on; // the one display that can do it, or nullptr for both
    harness::environment_changes environment;
    // A tile. SDL2 sends the new size and scales the picture to the tile, and keeps that size
    // when the window floats again, so the 640x480 window then shows the upper left of the
    // scaled picture. SDL3 does not follow the tile: it sends no new size and keeps its
    // 640x480 picture in the tile's upper left corner, on the compositor's background.
    bool tile = false;
};

void PrintTo(const enlargement_case &enlargement, std::ostream *out)
{
    *out << enlargement.name;
}

std::pair<int, int> make_fullscreen(harness::session &run)
{
    return run.set_fullscreen(true);
}

void leave_fullscreen(harness::session &run)
{
    run.set_fullscreen(false);
}

std::function<std::pair<int, int>(harness::session &)> resize_to(int width, int height)
{
    return [=](harness::session &run) {
        run.resize(width, height);
        return std::make_pair(width, height);
    };
}

void restore_size(harness::session &run)
{
    run.resize(640, 480);
}

std::pair<int, int> make_tile(harness::session &run)
{
    return run.set_tiled(true);
}

void float_again(harness::session &run)
{
    run.set_tiled(false);
}

// The screens are 1600x1200 on X and 1280x720 on Wayland, so that fullscreen shows the
// picture scaled on X and letterboxed on Wayland.
const enlargement_case enlargements[] = {
    {"resized_to_1280x960", resize_to(1280, 960), restore_size, "x11", {}},
    {"resized_to_1280x720", resize_to(1280, 720), restore_size, "x11", {}},
    {"fullscreen", make_fullscreen, leave_fullscreen, nullptr, {}},
    // Without its copy, the compatibility runtime cannot scale either (and on Wayland the
    // window shows all the same); the classic one ignores the setting.
    {"fullscreen_without_scaling",
     make_fullscreen,
     leave_fullscreen,
     nullptr,
     {{"SDL12COMPAT_OPENGL_SCALING", "0"}}},
    // As the user tiles the window in sway (`floating disable`).
    {"tiled", make_tile, float_again, "wayland", {}, true},
};

class enlarged : public triangle_run, public ::testing::WithParamInterface<enlargement_case>
{
};

// Where the compatibility runtime draws its picture scaled to a window of this size: as large
// as it fits, centred, between black bands where the shape differs.
harness::area letterboxed(int width, int height)
{
    const double scale = std::min(width / 640.0, height / 480.0);
    const int drawn_width = static_cast<int>(std::lround(640 * scale));
    const int drawn_height = static_cast<int>(std::lround(480 * scale));
    return {(width - drawn_width) / 2, (height - drawn_height) / 2, drawn_width, drawn_height};
}

// The compatibility runtime scales the picture to the window, letterboxed where the shape
// differs. The classic runtime cannot: its 640x480 picture stays in the upper left corner.
// With the compatibility runtime's scaling off, it stays in the lower left corner, where
// OpenGL's viewport has it.
harness::expectation enlarged_picture(const harness::runtime &runtime,
                                      const enlargement_case &enlargement, int width, int height)
{
    if (runtime.is_classic()) {
        return harness::triangle_in(width, height, {0, 0, 640, 480});
    }
    if (enlargement.tile && runtime.name == "sdl3") {
        return on_sways_background(width, height, {0, 0, 640, 480});
    }
    if (enlargement.environment.count("SDL12COMPAT_OPENGL_SCALING") != 0) {
        return harness::triangle_in(width, height, {0, height - 480, 640, 480});
    }
    return harness::triangle_in(width, height, letterboxed(width, height));
}

// Waits until the display shows the window at this size.
harness::check wait_for_size(harness::session &run, int width, int height)
{
    return run.wait_for("the window at " + std::to_string(width) + "x" + std::to_string(height),
                        [&](const harness::trace &) {
                            const harness::window_facts facts = run.facts();
                            return facts.width == width && facts.height == height;
                        });
}

} // namespace

TEST_P(enlarged, window_shows_the_picture_scaled_and_then_right_again)
{
    const char *only_on = GetParam().only_on;
    if (only_on != nullptr && run_->driver() != only_on) {
        SKIP_BECAUSE(run_->on_x() ? "a tile is a compositor's; Xvfb has no window manager"
                                  : "a compositor gives a client no way to resize another's "
                                    "window; the fixed-size test shows what a resize asks");
    }
    ASSERT_NO_FATAL_FAILURE(start({}, {GetParam().environment}));
    const std::size_t before = run_->log().events().size();
    const std::pair<int, int> size = GetParam().enlarge(*run_);
    const int width = size.first, height = size.second;
    ASSERT_EQ(wait_for_size(*run_, width, height), "");
    // Judged after an event's frame: SDL2 2.26 sends no event when a Wayland compositor makes
    // the window fullscreen, so the old picture shows until the next one.
    ASSERT_EQ(run_->nudge(), "");
    EXPECT_EQ(run_->picture_problem(enlarged_picture(runtime_, GetParam(), width, height)), "");
    if (GetParam().tile) {
        const std::vector<int> &events = run_->log().events();
        const bool resized = std::find(events.begin() + static_cast<std::ptrdiff_t>(before),
                                       events.end(), harness::sdl_video_resize) != events.end();
        EXPECT_EQ(resized, runtime_.name != "sdl3")
            << "SDL2 tells of the tile's size, SDL3 does not; " << run_->what_it_did();
    }

    GetParam().restore(*run_);
    ASSERT_EQ(wait_for_size(*run_, 640, 480), "");
    ASSERT_EQ(run_->nudge(), "");
    if (GetParam().tile && runtime_.name == "compat") {
        EXPECT_EQ(run_->picture_problem(harness::triangle_in(640, 480, letterboxed(width, height))),
                  "");
    } else {
        EXPECT_EQ(run_->picture_problem(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(sizes, enlarged, ::testing::ValuesIn(enlargements),
                         [](const auto &info) { return std::string(info.param.name); });
