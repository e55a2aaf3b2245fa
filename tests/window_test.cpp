// What the window is and what it shows, at its own size and enlarged.
#include "desktop.h"
#include "fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <utility>

TEST_F(triangle_run, shows_the_triangle_before_any_input)
{
    // The first frame comes without input, on runtimes that send no event of their own too.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(run_->picture_problem(), "");
}

TEST_F(triangle_run, window_has_its_caption_and_a_fixed_640_by_480_size)
{
    SKIP_UNLESS_ON_X("the caption and the size hints are read as X window properties");
    ASSERT_NO_FATAL_FAILURE(start());
    const harness::window_facts facts = run_->facts();
    EXPECT_EQ(facts.name, "Mon premier programme OpenGL !");
    EXPECT_EQ(facts.net_name, "Mon premier programme OpenGL !");
    EXPECT_EQ(facts.width, 640);
    EXPECT_EQ(facts.height, 480);
    // A window manager lets the user resize a window only within these bounds.
    EXPECT_TRUE(facts.has_min_size) << "WM_NORMAL_HINTS sets no minimum size";
    EXPECT_TRUE(facts.has_max_size) << "WM_NORMAL_HINTS sets no maximum size";
    EXPECT_EQ(facts.min_width, 640);
    EXPECT_EQ(facts.min_height, 480);
    EXPECT_EQ(facts.max_width, 640);
    EXPECT_EQ(facts.max_height, 480);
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
    bool x_only;
    harness::environment_changes environment;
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

const enlargement_case enlargements[] = {
    {"resized_to_1280x960", resize_to(1280, 960), restore_size, true, {}},
    {"resized_to_1280x720", resize_to(1280, 720), restore_size, true, {}},
    {"fullscreen", make_fullscreen, leave_fullscreen, false, {}},
    // Without its copy, the compatibility runtime cannot scale either (and on Wayland the
    // window shows all the same); the classic one ignores the setting.
    {"fullscreen_without_scaling",
     make_fullscreen,
     leave_fullscreen,
     false,
     {{"SDL12COMPAT_OPENGL_SCALING", "0"}}},
};

class enlarged : public triangle_run, public ::testing::WithParamInterface<enlargement_case>
{
};

// The compatibility runtime scales the picture to the window, letterboxed where the shape
// differs. The classic runtime cannot: its 640x480 picture stays in the upper left corner.
// With the compatibility runtime's scaling off, it stays in the lower left corner, where
// OpenGL's viewport has it.
harness::expectation enlarged_picture(const harness::runtime &runtime,
                                      const harness::environment_changes &environment, int width,
                                      int height)
{
    if (runtime.is_classic()) {
        return harness::triangle_in(width, height, {0, 0, 640, 480});
    }
    if (environment.count("SDL12COMPAT_OPENGL_SCALING") != 0) {
        return harness::triangle_in(width, height, {0, height - 480, 640, 480});
    }
    const double scale = std::min(width / 640.0, height / 480.0);
    const int drawn_width = static_cast<int>(std::lround(640 * scale));
    const int drawn_height = static_cast<int>(std::lround(480 * scale));
    return harness::triangle_in(
        width, height,
        {(width - drawn_width) / 2, (height - drawn_height) / 2, drawn_width, drawn_height});
}

// Waits until the display shows the window at this size.
std::string wait_for_size(harness::session &run, int width, int height)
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
    if (GetParam().x_only) {
        SKIP_UNLESS_ON_X("a compositor gives a client no way to resize another's window");
    }
    ASSERT_NO_FATAL_FAILURE(start({}, {GetParam().environment}));
    const std::pair<int, int> size = GetParam().enlarge(*run_);
    const int width = size.first, height = size.second;
    ASSERT_EQ(wait_for_size(*run_, width, height), "");
    // Judged after an event's frame: SDL2 2.26 sends no event when a Wayland compositor makes
    // the window fullscreen, so the old picture shows until the next one.
    ASSERT_EQ(run_->nudge(), "");
    EXPECT_EQ(
        run_->picture_problem(enlarged_picture(runtime_, GetParam().environment, width, height)),
        "");

    GetParam().restore(*run_);
    ASSERT_EQ(wait_for_size(*run_, 640, 480), "");
    ASSERT_EQ(run_->nudge(), "");
    EXPECT_EQ(run_->picture_problem(), "");
}

INSTANTIATE_TEST_SUITE_P(sizes, enlarged, ::testing::ValuesIn(enlargements),
                         [](const auto &info) { return std::string(info.param.name); });
