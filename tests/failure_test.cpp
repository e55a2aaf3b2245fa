// Failures: reported on stderr in one line, after SDL has been shut down, with exit status 1.
#include "fixture.h"

#include <sys/stat.h>

#include <thread>

namespace
{

std::string lines_of(const std::string &text)
{
    return std::to_string(std::count(text.begin(), text.end(), '\n')) + " line(s): " + text;
}

std::string last_call(const harness::trace &log)
{
    const auto calls = log.calls();
    return calls.empty() ? "" : calls.back().text;
}

// A display number no server answers on.
std::string unused_display()
{
    for (int number = 4000 + getpid() % 1000;; ++number) {
        struct stat ignored {
        };
        if (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &ignored) != 0) {
            return ":" + std::to_string(number);
        }
    }
}

// Where no window can be shown, the two runtimes fail at different steps: the SDL2-based one
// falls back to its offscreen driver, which the program refuses, while the classic one falls
// back to a terminal driver that cannot do OpenGL (and draws its blank screen on stdout).
// That driver needs a known terminal type: without one, ncurses ends the process itself, in
// SDL_Init, with its own message. So these runs all name one.
struct no_display_case {
    const char *name;
    harness::environment_changes environment;
    const char *compat_line;
    const char *classic_line;
};

const char *const refused_offscreen = "triangle: no display to show the window on: SDL's "
                                      "\"offscreen\" video driver shows no window (is DISPLAY "
                                      "set?)\n";
const char *const no_opengl = "triangle: cannot open the OpenGL window: OpenGL not available\n";

const no_display_case no_displays[] = {
    {"display_unset", {{"DISPLAY", std::nullopt}}, refused_offscreen, no_opengl},
    {"display_without_server", {{"DISPLAY", unused_display()}}, refused_offscreen, no_opengl},
    {"offscreen_driver",
     {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "offscreen"}},
     refused_offscreen,
     "triangle: cannot start SDL's video subsystem: No available video device\n"},
    {"dummy_driver",
     {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "dummy"}},
     "triangle: cannot open the OpenGL window: OpenGL support is either not configured in SDL "
     "or not available in current SDL video driver (dummy) or platform\n",
     no_opengl},
};

class no_display : public ::testing::TestWithParam<no_display_case>
{
};

} // namespace

TEST_P(no_display, ends_with_one_line_and_exit_status_1)
{
    const harness::runtime runtime = harness::runtime::from_environment();
    harness::temporary_directory directory;
    const std::string runtime_dir = directory.file("runtime");
    mkdir(runtime_dir.c_str(), 0700);
    harness::environment_changes environment =
        runtime.environment(directory.file("calls.log"), runtime_dir);
    environment["TERM"] = "xterm";
    for (const auto &[name, value] : GetParam().environment) {
        environment[name] = value;
    }
    harness::process program;
    program.start(runtime.program, {}, environment, directory.file("stdout"),
                  directory.file("stderr"));

    const auto status = program.wait_for_exit(seconds(10));
    ASSERT_TRUE(status) << "the program is still waiting for a window nobody can see";
    EXPECT_EQ(status->describe(), "exit status 1");
    const std::string errors = harness::read_file(directory.file("stderr"));
    EXPECT_EQ(errors, runtime.is_compat() ? GetParam().compat_line : GetParam().classic_line)
        << lines_of(errors);
    if (runtime.is_compat()) {
        EXPECT_EQ(harness::read_file(directory.file("stdout")), "");
    }
    const harness::trace log(directory.file("calls.log"));
    EXPECT_EQ(log.frames(), 0);
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(last_call(log), "SDL_Quit");
}

INSTANTIATE_TEST_SUITE_P(cases, no_display, ::testing::ValuesIn(no_displays),
                         [](const auto &info) { return std::string(info.param.name); });

namespace
{

class failed_wait : public triangle_run, public ::testing::WithParamInterface<int>
{
};

} // namespace

TEST_P(failed_wait, is_reported_and_ends_the_program_without_another_frame)
{
    const int delivered_before_failure = GetParam();
    run_->launch({}, {{"TRIANGLE_OBSERVER_FAIL_WAIT", std::to_string(delivered_before_failure)}});
    // Feed events until the failing wait comes; start-up alone may bring fewer. The window
    // may be gone before it is seen when the very first wait fails.
    std::optional<harness::exit_status> status;
    for (int i = 0; i < 200 && !(status = run_->program().wait_for_exit(milliseconds(50))); ++i) {
        if (const harness::window_id window = run_->wait_for_window(milliseconds(0))) {
            run_->x().move_pointer(window, 10 + i, 10 + i);
        }
    }
    ASSERT_TRUE(status) << "the program did not end after its wait failed";
    EXPECT_EQ(status->describe(), "exit status 1");
    EXPECT_EQ(run_->program_stderr(),
              "triangle: cannot wait for the next event: injected failure\n")
        << lines_of(run_->program_stderr());
    EXPECT_EQ(static_cast<int>(run_->log().events().size()), delivered_before_failure);
    EXPECT_EQ(run_->log().frames(), delivered_before_failure);
    EXPECT_EQ(last_call(run_->log()), "SDL_Quit");
}

INSTANTIATE_TEST_SUITE_P(after, failed_wait, ::testing::Values(0, 1, 5),
                         [](const auto &info) { return std::to_string(info.param) + "_events"; });

TEST_F(triangle_run, ends_when_the_x_server_goes_away)
{
    const harness::window_id window = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(run_->nudge(window));
    run_->stop_server();
    const auto status = run_->program().wait_for_exit(seconds(10));
    ASSERT_TRUE(status) << "the program hangs without its X server";
    // Xlib's own handler ends the process when its connection breaks.
    EXPECT_TRUE(status->exited) << status->describe();
}
