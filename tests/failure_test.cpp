// Failures: reported on stderr in one line, after SDL has been shut down, with exit status 1.
#include "fixture.h"

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>

namespace
{

// A display number no server answers on.
std::string unused_display()
{
    for (int number = 4000 + getpid() % 1000;; ++number) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            return ":" + std::to_string(number);
        }
    }
}

const char *const cannot_start = "cannot start SDL's video subsystem";
const char *const cannot_open = "cannot open the OpenGL window";
const char *const no_display_step = "no display to show the window on";

// The start-up step that failed, read from the trace: the first call that failed, or the
// video driver that shows no window.
struct failure {
    std::string step; // as the program must name it; empty when nothing failed
    std::size_t call = 0;
};

failure failed_step(const harness::trace &log)
{
    const std::vector<harness::call> &calls = log.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string &text = calls[i].text;
        if (text == "SDL_Init 32 = -1") {
            return {cannot_start, i};
        }
        if (text.rfind("SDL_SetVideoMode ", 0) == 0 && text.find("= NULL") != std::string::npos) {
            return {cannot_open, i};
        }
        if (text == "SDL_VideoDriverName = offscreen" || text == "SDL_VideoDriverName = dummy") {
            return {no_display_step, i};
        }
    }
    return {};
}

// Where no window can be shown, the runtimes fail at different steps: the SDL2-based one
// falls back to its offscreen driver, which the program refuses; on SDL3 there is no such
// fallback and SDL_Init fails; the classic one falls back to a terminal driver that cannot
// do OpenGL. That driver needs a known terminal type: without one, ncurses ends the process
// itself, in SDL_Init, with its own message. So these runs all name one.
//
// SDL's "dummy" driver is not among them: no runtime offers OpenGL on it, so the window
// fails to open as in the cases here, and the program's refusal of it is never reached.
struct no_display_case {
    const char *name;
    harness::environment_changes environment;
    const char *step; // the step that must fail on every runtime, or null where they differ
};

void PrintTo(const no_display_case &no_display, std::ostream *out)
{
    *out << no_display.name;
}

const no_display_case no_displays[] = {
    {"display_unset", {{"DISPLAY", std::nullopt}}, nullptr},
    {"display_without_server", {{"DISPLAY", unused_display()}}, nullptr},
    {"offscreen_driver", {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "offscreen"}}, nullptr},
    // X11 chosen, but no display to reach: SDL itself fails to start.
    {"x11_driver_without_display",
     {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", "x11"}},
     cannot_start},
};

class no_display : public triangle_run, public ::testing::WithParamInterface<no_display_case>
{
};

} // namespace

TEST_P(no_display, ends_with_one_line_naming_the_failed_step_and_exit_status_1)
{
    harness::environment_changes changes = GetParam().environment;
    changes["TERM"] = "xterm";
    run_->launch({}, changes);
    const auto status = run_->wait_for_exit(seconds(10));
    ASSERT_TRUE(status) << "the program is still waiting for a window nobody can see; "
                        << run_->what_it_did();
    EXPECT_EQ(status->describe(), "exit status 1");

    const harness::trace &log = run_->log();
    const failure failed = failed_step(log);
    ASSERT_NE(failed.step, "") << "no start-up step failed; " << run_->what_it_did();
    if (GetParam().step != nullptr) {
        EXPECT_EQ(failed.step, GetParam().step) << log.tail();
    }
    const std::string errors = run_->program_stderr();
    std::smatch line;
    ASSERT_TRUE(std::regex_match(errors, line, std::regex("triangle: ([^:\n]+): [^\n]+\n")))
        << "not one line of the form \"triangle: STEP: DETAILS\": " << errors;
    EXPECT_EQ(line[1].str(), failed.step) << "the line names another step than the one that failed";

    // Once a step has failed, the program only asks SDL why and shuts it down.
    const std::vector<harness::call> &calls = log.calls();
    for (std::size_t i = failed.call + 1; i < calls.size(); ++i) {
        EXPECT_TRUE(calls[i].text == "SDL_GetError" || calls[i].text == "SDL_Quit")
            << "called after the failure: " << calls[i].text;
    }
    EXPECT_EQ(calls.back().text, "SDL_Quit");
    EXPECT_EQ(log.frames(), 0);
    // The classic runtime's terminal driver draws its blank screen on stdout.
    if (!runtime_.is_classic()) {
        EXPECT_EQ(run_->program_stdout(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(cases, no_display, ::testing::ValuesIn(no_displays),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(triangle_run, leaves_its_failure_line_on_the_terminal)
{
    // The classic runtime's terminal driver takes the terminal over until SDL_Quit; a line
    // written before then would vanish with its screen.
    harness::temporary_directory directory;
    const std::string socket = directory.file("tmux.socket");
    const std::string config = directory.file("tmux.conf");
    {
        std::ofstream file(config);
        file << "set -g remain-on-exit on\nset -g default-terminal screen\n";
    }
    // The shell reports the exit on the same terminal, after everything the program wrote.
    std::vector<std::string> command = {"-S",
                                        socket,
                                        "-f",
                                        config,
                                        "new-session",
                                        "-d",
                                        "-x",
                                        "200",
                                        "-y",
                                        "30",
                                        "sh",
                                        "-c",
                                        "\"$@\"; echo \"[exit status $?]\"",
                                        "sh",
                                        "env"};
    // env takes the unset variables first, then the ones to set.
    std::vector<std::string> settings;
    for (const auto &[name, value] : run_->environment({{"DISPLAY", std::nullopt}})) {
        if (value) {
            settings.push_back(name + "=" + *value);
        } else {
            command.insert(command.end(), {"-u", name});
        }
    }
    command.insert(command.end(), settings.begin(), settings.end());
    command.push_back(runtime_.program);
    ASSERT_EQ(harness::run_command("tmux", command).status.describe(), "exit status 0");

    std::string screen;
    const bool ended = harness::poll_until(seconds(10), [&] {
        // Its scrollback too: the compat runtime can push the screen up a line as it starts.
        screen = harness::run_command("tmux", {"-S", socket, "capture-pane", "-p", "-J", "-S", "-"})
                     .output;
        return screen.find("[exit status ") != std::string::npos;
    });
    harness::run_command("tmux", {"-S", socket, "kill-server"});
    ASSERT_TRUE(ended) << "the program did not end on the terminal; it shows:\n" << screen;
    EXPECT_NE(screen.find("[exit status 1]"), std::string::npos) << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex("(^|\n)triangle: [^\n]+\n")))
        << "the failure line is not on the terminal; it shows:\n"
        << screen;
}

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
    for (int i = 0; i < 20 && run_->program().running(); ++i) {
        if (run_->wait_for_window() != 0) {
            run_->nudge(seconds(2));
        }
    }
    const auto status = run_->wait_for_exit();
    ASSERT_TRUE(status) << "the program did not end after its wait failed; " << run_->what_it_did();
    EXPECT_EQ(status->describe(), "exit status 1");
    EXPECT_EQ(run_->program_stderr(),
              "triangle: cannot wait for the next event: injected failure\n");
    const harness::trace &log = run_->log();
    EXPECT_EQ(static_cast<int>(log.events().size()), delivered_before_failure) << log.tail();
    EXPECT_EQ(log.frames(), delivered_before_failure) << log.tail();
    EXPECT_EQ(log.calls().back().text, "SDL_Quit") << log.tail();
}

INSTANTIATE_TEST_SUITE_P(after, failed_wait, ::testing::Values(0, 1, 5),
                         [](const auto &info) { return std::to_string(info.param) + "_events"; });

namespace
{

// Losing the window under the running program: Xlib's own handlers end the process.
struct loss_case {
    const char *name;
    std::function<void(harness::session &)> lose;
    const char *message; // what Xlib prints, as a regular expression
};

void PrintTo(const loss_case &loss, std::ostream *out)
{
    *out << loss.name;
}

const loss_case losses[] = {
    {"x_server_goes_away", [](harness::session &run) { run.stop_server(); },
     "XIO: +fatal IO error|X connection to .* broken"},
    // As `xdotool windowclose` does it.
    {"window_destroyed_by_another_client",
     [](harness::session &run) { run.x().destroy(run.window()); },
     "X Error of failed request: +Bad(Window|Drawable)"},
};

class lost_window : public triangle_run, public ::testing::WithParamInterface<loss_case>
{
};

} // namespace

TEST_P(lost_window, ends_the_program_with_xlibs_message_and_exit_status_1)
{
    ASSERT_NO_FATAL_FAILURE(start());
    GetParam().lose(*run_);
    const auto status = run_->wait_for_exit();
    ASSERT_TRUE(status) << "the program hangs without its window; " << run_->what_it_did();
    EXPECT_EQ(status->describe(), "exit status 1");
    EXPECT_TRUE(std::regex_search(run_->program_stderr(), std::regex(GetParam().message)))
        << run_->program_stderr();
}

INSTANTIATE_TEST_SUITE_P(losses, lost_window, ::testing::ValuesIn(losses),
                         [](const auto &info) { return std::string(info.param.name); });
