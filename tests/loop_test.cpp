// The event loop: one frame per delivered event, nothing while idle, and only the close
// request ends it.
#include "fixture.h"

#include <signal.h>

#include <algorithm>
#include <functional>
#include <thread>

using harness::trace;

namespace
{

struct input_case {
    const char *name;
    std::function<void(harness::x_client &, harness::window_id)> send;
    std::vector<int> expected_types; // each must be delivered
};

const input_case inputs[] = {
    {"escape_key",
     [](harness::x_client &x, harness::window_id window) {
         x.focus(window);
         x.press_key("Escape");
     },
     {harness::sdl_key_down, harness::sdl_key_up}},
    {"letter_key",
     [](harness::x_client &x, harness::window_id window) {
         x.focus(window);
         x.press_key("q");
     },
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
};

class input : public triangle_run, public ::testing::WithParamInterface<input_case>
{
};

bool delivered_since(const trace &log, std::size_t first, const std::vector<int> &types)
{
    const std::vector<int> events = log.events();
    if (events.size() < first) {
        return false;
    }
    return std::all_of(types.begin(), types.end(), [&](int type) {
        return std::find(events.begin() + static_cast<std::ptrdiff_t>(first), events.end(), type) !=
               events.end();
    });
}

} // namespace

TEST_P(input, is_drawn_and_does_not_end_the_program)
{
    const harness::window_id window = start();
    ASSERT_NE(window, 0u);
    settle();
    const std::size_t before = run_->log().events().size();

    GetParam().send(run_->x(), window);
    ASSERT_TRUE(run_->log().wait_until(
        [&](const trace &log) { return delivered_since(log, before, GetParam().expected_types); },
        seconds(10)))
        << "the input never reached the program";
    settle();
    EXPECT_TRUE(run_->program().running());
    EXPECT_EQ(run_->log().frames(), static_cast<int>(run_->log().events().size()));

    const auto status = run_->close(window);
    ASSERT_TRUE(status) << "the program did not end after the close request";
    EXPECT_EQ(status->describe(), "exit status 0");
}

INSTANTIATE_TEST_SUITE_P(events, input, ::testing::ValuesIn(inputs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(triangle_run, draws_nothing_while_no_event_arrives)
{
    const harness::window_id window = start();
    ASSERT_NE(window, 0u);
    settle();
    const int frames = run_->log().frames();
    std::this_thread::sleep_for(seconds(1));
    EXPECT_EQ(run_->log().frames(), frames);
    EXPECT_TRUE(run_->program().running());
}

TEST_F(triangle_run, draws_one_frame_for_each_of_a_long_run_of_events)
{
    const harness::window_id window = start();
    ASSERT_NE(window, 0u);
    settle();
    // SDL 1.2 drops events beyond 128 pending, so the run is sent in paced chunks.
    const int frames_before = run_->log().frames();
    for (int chunk = 0; chunk < 10; ++chunk) {
        for (int i = 0; i < 50; ++i) {
            run_->x().move_pointer(window, 20 + i * 10, 20 + chunk * 40);
        }
        ASSERT_TRUE(run_->log().wait_for_frames(frames_before + (chunk + 1) * 50, seconds(20)))
            << "chunk " << chunk << ": only " << run_->log().frames() - frames_before << " frames";
    }
    settle();
    EXPECT_EQ(run_->log().frames(), static_cast<int>(run_->log().events().size()));
}

namespace
{

struct ending_case {
    const char *name;
    std::function<void(harness::session &, harness::window_id)> end;
};

const ending_case endings[] = {
    {"close_request",
     [](harness::session &run, harness::window_id window) { run.x().request_close(window); }},
    {"sigterm",
     [](harness::session &run, harness::window_id) { run.program().send_signal(SIGTERM); }},
};

class ending : public triangle_run, public ::testing::WithParamInterface<ending_case>
{
};

} // namespace

TEST_P(ending, draws_one_last_frame_and_exits_0)
{
    const harness::window_id window = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(run_->nudge(window));
    settle();
    const int frames = run_->log().frames();

    GetParam().end(*run_, window);
    const auto status = run_->program().wait_for_exit(seconds(10));
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_EQ(status->describe(), "exit status 0");
    EXPECT_EQ(run_->log().frames(), frames + 1);
    ASSERT_FALSE(run_->log().events().empty());
    EXPECT_EQ(run_->log().events().back(), harness::sdl_quit);
    EXPECT_EQ(run_->program_stdout(), "");
    EXPECT_EQ(run_->program_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(endings, ending, ::testing::ValuesIn(endings),
                         [](const auto &info) { return std::string(info.param.name); });
