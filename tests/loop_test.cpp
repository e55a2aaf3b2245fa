// The event loop: one frame per delivered event, nothing while idle, and only the close
// request ends it.
#include "fixture.h"

#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <ostream>

namespace
{

struct input_case {
    const char *name;
    std::function<void(harness::x_client &, harness::window_id)> send;
    std::vector<int> expected_types; // each must be delivered
};

void PrintTo(const input_case &input, std::ostream *out)
{
    *out << input.name;
}

void press(harness::x_client &x, harness::window_id window, const char *key)
{
    x.focus(window);
    x.press_key(key);
}

const input_case inputs[] = {
    {"escape_key",
     [](auto &x, auto window) { press(x, window, "Escape"); },
     {harness::sdl_key_down, harness::sdl_key_up}},
    {"return_key",
     [](auto &x, auto window) { press(x, window, "Return"); },
     {harness::sdl_key_down, harness::sdl_key_up}},
    {"letter_key",
     [](auto &x, auto window) { press(x, window, "q"); },
     {harness::sdl_key_down, harness::sdl_key_up}},
    {"left_click",
     [](harness::x_client &x, harness::window_id window) {
         x.move_pointer(window, 320, 240);
         x.click(1);
     },
     {harness::sdl_mouse_button_down, harness::sdl_mouse_button_up}},
    {"right_click",
     [](harness::x_client &x, harness::window_id window) {
         x.move_pointer(window, 10, 10);
         x.click(3);
     },
     {harness::sdl_mouse_button_down, harness::sdl_mouse_button_up}},
    {"pointer_motion",
     [](harness::x_client &x, harness::window_id window) {
         x.move_pointer(window, 1, 1);
         x.move_pointer(window, 639, 479);
     },
     {harness::sdl_mouse_motion}},
    {"exposure",
     [](harness::x_client &x, harness::window_id window) { x.cover_and_uncover(window); },
     {harness::sdl_video_expose}},
};

class input : public triangle_run, public ::testing::WithParamInterface<input_case>
{
};

} // namespace

TEST_P(input, is_drawn_and_does_not_end_the_program)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::size_t before = run_->log().events().size();
    GetParam().send(run_->x(), run_->window());
    ASSERT_EQ(run_->wait_until_handled(before, GetParam().expected_types), "");
    EXPECT_EQ(run_->picture_problem(), "");

    const auto status = run_->close();
    ASSERT_TRUE(status) << "the program did not end after the close request; "
                        << run_->what_it_did();
    EXPECT_EQ(status->describe(), "exit status 0");
}

INSTANTIATE_TEST_SUITE_P(events, input, ::testing::ValuesIn(inputs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(triangle_run, draws_nothing_while_no_event_arrives)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // A program that redraws or wakes on its own never keeps this quiet.
    ASSERT_EQ(run_->wait_for("a second without a call",
                             [](const harness::trace &log) { return log.quiet_for(seconds(1)); }),
              "");
    EXPECT_TRUE(run_->log().waiting()) << run_->what_it_did();
}

TEST_F(triangle_run, draws_one_frame_for_each_of_a_long_run_of_events)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // SDL 1.2 drops events beyond 128 pending, so the run is sent in paced chunks.
    const std::size_t before = run_->log().events().size();
    for (int chunk = 0; chunk < 10; ++chunk) {
        for (int i = 0; i < 50; ++i) {
            run_->x().move_pointer(run_->window(), 20 + i * 10, 20 + chunk * 40);
        }
        const long motions = 50L * (chunk + 1);
        ASSERT_EQ(run_->wait_for(
                      std::to_string(motions) + " pointer motions and their frames",
                      [&](const harness::trace &log) {
                          const auto &events = log.events();
                          return std::count(events.begin() + static_cast<std::ptrdiff_t>(before),
                                            events.end(), harness::sdl_mouse_motion) >= motions &&
                                 log.frames() == static_cast<int>(events.size());
                      }),
                  "");
    }
    const auto status = run_->close();
    ASSERT_TRUE(status) << run_->what_it_did();
    EXPECT_EQ(status->describe(), "exit status 0");
    EXPECT_EQ(run_->log().frames(), static_cast<int>(run_->log().events().size()));
}

namespace
{

struct ending_case {
    const char *name;
    std::function<void(harness::session &)> end;
};

void PrintTo(const ending_case &ending, std::ostream *out)
{
    *out << ending.name;
}

const ending_case endings[] = {
    {"close_request", [](harness::session &run) { run.x().request_close(run.window()); }},
    {"sigterm", [](harness::session &run) { run.program().send_signal(SIGTERM); }},
    {"sigint", [](harness::session &run) { run.program().send_signal(SIGINT); }},
};

class ending : public triangle_run, public ::testing::WithParamInterface<ending_case>
{
};

} // namespace

TEST_P(ending, draws_one_last_frame_and_exits_0)
{
    ASSERT_NO_FATAL_FAILURE(start());
    GetParam().end(*run_);
    const auto status = run_->wait_for_exit();
    ASSERT_TRUE(status) << "the program did not end; " << run_->what_it_did();
    EXPECT_EQ(status->describe(), "exit status 0");
    // The quit event is the last one, and it got its frame before SDL was shut down.
    const harness::trace &log = run_->log();
    ASSERT_FALSE(log.events().empty());
    EXPECT_EQ(log.events().back(), harness::sdl_quit) << log.tail();
    EXPECT_EQ(log.frames(), static_cast<int>(log.events().size())) << log.tail();
    EXPECT_EQ(log.calls().back().text, "SDL_Quit") << log.tail();
    EXPECT_EQ(run_->program_stdout(), "");
    EXPECT_EQ(run_->program_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(endings, ending, ::testing::ValuesIn(endings),
                         [](const auto &info) { return std::string(info.param.name); });
