// The event loop: one frame per delivered event, nothing while idle, and only the close
// request ends it. The Windows build under Wine runs these too.
#include "fixture.h"

#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

struct input_case {
    const char *name;
    std::function<void(harness::session &)> send;
    std::vector<int> expected_types; // each must be delivered
    bool x_only = false;
};

void PrintTo(const input_case &input, std::ostream *out)
{
    *out << input.name;
}

void click(harness::session &run, int x, int y, int button)
{
    run.move_pointer(x, y);
    run.click(button);
}

const input_case inputs[] = {
    {"escape_key",
     [](harness::session &run) { run.press_key("Escape"); },
     {harness::sdl_key_down, harness::sdl_key_up}},
    {"return_key",
     [](harness::session &run) { run.press_key("Return"); },
     {harness::sdl_key_down, harness::sdl_key_up}},
    {"letter_key",
     [](harness::session &run) { run.press_key("q"); },
     {harness::sdl_key_down, harness::sdl_key_up}},
    {"left_click",
     [](auto &run) { click(run, 320, 240, 1); },
     {harness::sdl_mouse_button_down, harness::sdl_mouse_button_up}},
    {"right_click",
     [](auto &run) { click(run, 10, 10, 3); },
     {harness::sdl_mouse_button_down, harness::sdl_mouse_button_up}},
    // From corner to corner, ending inside the edge: under Wine, a pointer that stops on the
    // window's last pixel leaves the window, and gives no motion.
    {"pointer_motion",
     [](harness::session &run) {
         run.move_pointer(639, 479);
         run.move_pointer(1, 1);
     },
     {harness::sdl_mouse_motion}},
    // Another window over this one, then gone.
    {"exposure",
     [](harness::session &run) { run.cover_and_uncover(); },
     {harness::sdl_video_expose},
     true},
};

class input : public triangle_run, public ::testing::WithParamInterface<input_case>
{
};

} // namespace

TEST_P(input, is_drawn_and_does_not_end_the_program)
{
    if (GetParam().x_only) {
        SKIP_UNLESS_ON_X("a compositor gives a client no way to cover another's window");
    }
    ASSERT_NO_FATAL_FAILURE(start());
    const std::size_t before = run_->log().events().size();
    GetParam().send(*run_);
    ASSERT_EQ(run_->wait_until_handled(before, GetParam().expected_types), "");
    EXPECT_EQ(run_->picture_problem(), "");
    EXPECT_EQ(run_->close(), "");
}

INSTANTIATE_TEST_SUITE_P(events, input, ::testing::ValuesIn(inputs),
                         [](const auto &info) { return std::string(info.param.name); });

namespace
{

// What takes the keyboard from the window for a while.
struct keyboard_loss {
    const char *name;
    std::function<void(harness::session &)> send;
    bool x_only = false;
};

void PrintTo(const keyboard_loss &loss, std::ostream *out)
{
    *out << loss.name;
}

const keyboard_loss keyboard_losses[] = {
    {"taken_away", [](harness::session &run) { run.take_focus(); }},
    {"iconified_and_restored", [](harness::session &run) { run.iconify_and_restore(); }, true},
};

class keyboard_back : public triangle_run, public ::testing::WithParamInterface<keyboard_loss>
{
};

} // namespace

// The keys typed once the program has been told of the loss: under Wine, the window that has
// lost the keyboard to another client's is only given it back by a window manager's way of
// giving it (see x_display::give_keyboard); keys typed before Wine reads the loss reach the
// program either way, and that is what a test that types at once mostly sees.
TEST_P(keyboard_back, gets_the_keys_typed_after_the_program_was_told_of_the_loss)
{
    if (GetParam().x_only) {
        SKIP_UNLESS_ON_X("sway has no iconified state");
    }
    ASSERT_NO_FATAL_FAILURE(start());
    // Pressed and released as the input tests send keys, by keycode.
    const std::vector<harness::keymap_key> keys = run_->keys();
    const auto tap = [&](const std::string &name) {
        const auto key =
            std::find_if(keys.begin(), keys.end(),
                         [&](const harness::keymap_key &each) { return each.name == name; });
        if (key == keys.end()) {
            return harness::check("no key gives " + name);
        }
        const std::size_t before = run_->log().events().size();
        run_->key(key->code, true);
        run_->key(key->code, false);
        const harness::check handled =
            run_->wait_until_handled(before, {harness::sdl_key_down, harness::sdl_key_up});
        return handled.ok() ? handled
                            : handled.worded("the key " + name + ": " + handled.problem());
    };
    // First the window is given the keyboard, which it can then lose.
    ASSERT_EQ(tap("a"), "");
    const std::size_t before = run_->log().events().size();
    GetParam().send(*run_);
    ASSERT_EQ(run_->wait_until_handled(before, {harness::sdl_active_event}), "");
    EXPECT_EQ(tap("q"), "");
    EXPECT_EQ(tap("Return"), "");
    EXPECT_EQ(run_->picture_problem(), "");
    EXPECT_EQ(run_->close(), "");
}

INSTANTIATE_TEST_SUITE_P(lost, keyboard_back, ::testing::ValuesIn(keyboard_losses),
                         [](const auto &info) { return std::string(info.param.name); });

namespace
{

// What comes before the program is watched while nothing arrives.
struct idle_case {
    const char *name;
    bool every_input; // a burst of every kind of input that the display can give
};

void PrintTo(const idle_case &idle, std::ostream *out)
{
    *out << idle.name;
}

const idle_case idle_cases[] = {{"after_start_up", false}, {"after_every_kind_of_input", true}};

class idle : public triangle_run, public ::testing::WithParamInterface<idle_case>
{
};

} // namespace

TEST_P(idle, draws_nothing_while_no_event_arrives)
{
    ASSERT_NO_FATAL_FAILURE(start());
    if (GetParam().every_input) {
        const std::size_t before = run_->log().events().size();
        std::vector<int> types;
        for (const input_case &each : inputs) {
            if (!each.x_only || run_->on_x()) {
                each.send(*run_);
                types.insert(types.end(), each.expected_types.begin(), each.expected_types.end());
            }
        }
        ASSERT_EQ(run_->wait_until_handled(before, types), "");
    }
    // Idleness can only be seen over time, so this is the suite's one watch of a fixed
    // length: a program that redraws or wakes on its own never keeps a second this quiet.
    ASSERT_EQ(run_->wait_for("a second without a call",
                             [](const harness::trace &log) { return log.quiet_for(seconds(1)); }),
              "");
    EXPECT_TRUE(run_->log().idle()) << run_->what_it_did();
}

INSTANTIATE_TEST_SUITE_P(watch, idle, ::testing::ValuesIn(idle_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(triangle_run, draws_one_frame_for_each_of_a_long_run_of_events)
{
    SKIP_UNLESS_THE_HOST(keeps_every_motion,
                         "Wine merges fast pointer motion, so the moves sent give fewer events");
    ASSERT_NO_FATAL_FAILURE(start());
    // SDL 1.2 drops events beyond 128 pending, so the run is sent in paced chunks.
    const std::size_t before = run_->log().events().size();
    for (int chunk = 0; chunk < 10; ++chunk) {
        for (int i = 0; i < 50; ++i) {
            run_->move_pointer(20 + i * 10, 20 + chunk * 40);
        }
        const long motions = 50L * (chunk + 1);
        ASSERT_EQ(run_->wait_for(
                      std::to_string(motions) + " pointer motions, their frames and the wait",
                      [&](const harness::trace &log) {
                          const auto &events = log.events();
                          return std::count(events.begin() + static_cast<std::ptrdiff_t>(before),
                                            events.end(), harness::sdl_mouse_motion) >= motions &&
                                 log.idle();
                      }),
                  "");
    }
    EXPECT_EQ(run_->close(), "");
}

namespace
{

struct ending_case {
    const char *name;
    harness::launch_options options;
    // Ends the program; what went wrong on the way, if anything.
    std::function<harness::check(harness::session &)> end;
    bool by_signal = false;
};

void PrintTo(const ending_case &ending, std::ostream *out)
{
    *out << ending.name;
}

const ending_case endings[] = {
    {"close_request",
     {},
     [](harness::session &run) {
         run.request_close();
         return harness::check();
     }},
    {"sigterm",
     {},
     [](harness::session &run) {
         run.send_signal(SIGTERM);
         return harness::check();
     },
     true},
    {"sigint",
     {},
     [](harness::session &run) {
         run.send_signal(SIGINT);
         return harness::check();
     },
     true},
    // As a shell starts a background job. The signal reaches the program before the motion
    // sent after it does, so the motion's frame shows the SIGINT changed nothing.
    {"close_request_after_an_ignored_sigint",
     {{}, true},
     [](harness::session &run) {
         run.send_signal(SIGINT);
         harness::check problem = run.nudge();
         run.request_close();
         return problem;
     },
     true},
};

class ending : public triangle_run, public ::testing::WithParamInterface<ending_case>
{
};

} // namespace

TEST_P(ending, draws_one_last_frame_and_exits_0)
{
    if (GetParam().by_signal) {
        SKIP_UNLESS_THE_HOST(passes_signals, "Wine passes no POSIX signal on to a Windows program");
    }
    ASSERT_NO_FATAL_FAILURE(start({}, GetParam().options));
    ASSERT_EQ(GetParam().end(*run_), "");
    EXPECT_EQ(run_->wait_for_clean_end(), "");
}

INSTANTIATE_TEST_SUITE_P(endings, ending, ::testing::ValuesIn(endings),
                         [](const auto &info) { return std::string(info.param.name); });
