// Failures: reported on stderr in one line, after SDL has been shut down, with exit status 1.
#include "fixture.h"
#include "skip.h"
#include "x_display.h"

#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>

namespace
{

// How the program names the step that failed, as the run's shape found it.
std::string step_named(const harness::call &failed)
{
    switch (failed.record) {
    case harness::sdl_init_record:
        return "cannot start SDL's video subsystem";
    case harness::sdl_set_video_mode_record:
        return "cannot open the OpenGL window";
    case harness::sdl_video_driver_name_record:
        return "no display to show the window on";
    case harness::sdl_wait_event_failed_record:
        return "cannot wait for the next event";
    default:
        return "(no step the program names: " + failed.text + ")";
    }
}

// Stands for SDL's own words in an expected line: the error text the failing call set, as the
// observer read it right after the call returned.
const std::string sdl_words = "\u2026";

// Checks the observer's record of what the program wrote on stderr: all of `written` where its
// line fits the observer's, else as much of it as fits, marked as cut.
void expect_recorded_whole_or_cut(const harness::call &logged, const std::string &written)
{
    ASSERT_TRUE(logged.stderr_text()) << "no write on stderr: " << logged.text;
    const auto line_length = [&](const std::string &record) {
        return std::to_string(logged.nanoseconds).size() + 1 + record.size() + 1;
    };
    const harness::field stream{harness::field::kind::word, 0, 0, "stderr"};
    const harness::field text{harness::field::kind::text, 0, 0, written};
    const std::size_t whole = line_length(make_call(harness::fprintf_record, {stream, text}).text);
    if (whole <= harness::line_size) {
        EXPECT_FALSE(logged.cut()) << logged.text;
        EXPECT_EQ(logged.stderr_text(), written);
        return;
    }
    EXPECT_TRUE(logged.cut()) << "a line of " << whole << " bytes, longer than the observer's "
                              << harness::line_size << ", was not cut: " << logged.text;
    EXPECT_EQ(written.rfind(*logged.stderr_text(), 0), 0u)
        << "the record kept other than the start of the line:\n"
        << logged.text << "\nof\n"
        << written;
    // Cut between two characters, where an escaped one would not fit.
    EXPECT_GE(line_length(logged.text), harness::line_size - 1) << logged.text;
}

// Checks the program's one failure line, of a run that has ended as its shape has it (after
// the failed step only SDL_GetError and SDL_Quit, then one line on stderr): the line is
// exactly `expected`, with the details SDL gave, and names the step that failed.
void expect_failure_line(harness::session &run, const std::string &expected)
{
    const harness::trace &log = run.log();
    ASSERT_TRUE(log.failed_step()) << "no step failed; " << run.what_it_did();
    const std::string step = step_named(*log.failed_step());
    std::string line = expected;
    if (const auto words = line.find(sdl_words); words != std::string::npos) {
        ASSERT_NE(log.failure_error(), "") << "the failing call set no error; " << log.tail();
        line.replace(words, sdl_words.size(), log.failure_error());
    }
    EXPECT_EQ(run.program_stderr(), line + "\n");
    EXPECT_EQ(line.rfind("triangle: " + step + ": ", 0), 0u)
        << "the line names another step than the one that failed, \"" << log.failed_step()->text
        << "\"";
    ASSERT_FALSE(log.calls().empty()) << log.tail();
    expect_recorded_whole_or_cut(log.calls().back(), line + "\n");
}

// What a run without a window, or with one SDL cannot use, must write; per runtime where the
// runtimes differ ("" for all of them). The environment goes on top of the display's.
struct failure_case {
    const char *name;
    harness::environment_changes environment;
    std::map<std::string, std::string> lines;
    bool x_only = false;
};

void PrintTo(const failure_case &failure, std::ostream *out)
{
    *out << failure.name;
}

const std::string offscreen_line = "triangle: no display to show the window on: SDL chose its "
                                   "\"offscreen\" video driver, which shows no window";

// Where no display is reachable, each runtime fails at its own step: the SDL2-based one falls
// back to its offscreen driver, which the program refuses; on SDL3 there is no such fallback
// and SDL_Init fails; the classic one falls back to a terminal driver that has no OpenGL. That
// driver needs a known terminal type: without one, ncurses ends the process itself, in
// SDL_Init, with its own message. So these runs all name one.
const std::map<std::string, std::string> no_display_lines = {
    {"compat", offscreen_line},
    {"sdl3", "triangle: cannot start SDL's video subsystem: No available video device"},
    {"classic", "triangle: cannot open the OpenGL window: OpenGL not available"},
};

// Neither an X display nor a Wayland compositor to reach. libwayland's default socket,
// wayland-0, is never the one a compositor picks for itself (wayland-1 and on).
const harness::environment_changes nothing_to_reach = {{"DISPLAY", std::nullopt},
                                                       {"WAYLAND_DISPLAY", std::nullopt}};

harness::environment_changes nothing_to_reach_and(const harness::environment_changes &more)
{
    harness::environment_changes changes = nothing_to_reach;
    changes.insert(more.begin(), more.end());
    return changes;
}

// An injected error text of `length` bytes, as the observer makes it (its
// TRIANGLE_OBSERVER_ERROR_LENGTH), cut to `kept` bytes.
std::string long_error(const std::string &text, std::size_t length, std::size_t kept)
{
    std::string padded = text;
    while (padded.size() < length) {
        padded += static_cast<char>('0' + padded.size() % 10);
    }
    return padded.substr(0, kept);
}

const std::string refused = "the observer refused SDL_SetVideoMode(640, 480, 32, 2)";

const failure_case failures[] = {
    {"display_unset", nothing_to_reach, no_display_lines},
    // With a compositor to reach as well, SDL would open the window there.
    {"display_without_server",
     {{"DISPLAY", harness::unused_x_display()}, {"WAYLAND_DISPLAY", std::nullopt}},
     no_display_lines,
     true},
    {"compositor_without_server", nothing_to_reach_and({{"WAYLAND_DISPLAY", "no-compositor-here"}}),
     no_display_lines},
    {"offscreen_driver",
     nothing_to_reach_and({{"SDL_VIDEODRIVER", "offscreen"}}),
     {{"compat", offscreen_line},
      {"sdl3", offscreen_line},
      {"classic", "triangle: cannot start SDL's video subsystem: No available video device"}}},
    // X11 chosen, but no display to reach: SDL itself fails to start.
    {"x11_driver_without_display",
     nothing_to_reach_and({{"SDL_VIDEODRIVER", "x11"}}),
     {{"", "triangle: cannot start SDL's video subsystem: " + sdl_words}}},
    // Wayland chosen, but no compositor to reach; the classic runtime has no Wayland driver.
    {"wayland_driver_without_compositor",
     nothing_to_reach_and({{"SDL_VIDEODRIVER", "wayland"}}),
     {{"compat", "triangle: cannot start SDL's video subsystem: wayland not available"},
      {"sdl3", "triangle: cannot start SDL's video subsystem: wayland not available"},
      {"classic", "triangle: cannot start SDL's video subsystem: No available video device"}}},
    // What no runtime does here by itself, the observer makes it do.
    {"window_not_opened",
     {{"TRIANGLE_OBSERVER_FAIL_VIDEO_MODE", "1"}},
     {{"", "triangle: cannot open the OpenGL window: the observer refused "
           "SDL_SetVideoMode(640, 480, 32, 2)"}}},
    // An error text longer than the observer's line: the program keeps the first 511 bytes of
    // it, and the classic runtime itself keeps 127.
    {"window_not_opened_with_a_long_error",
     {{"TRIANGLE_OBSERVER_FAIL_VIDEO_MODE", "1"}, {"TRIANGLE_OBSERVER_ERROR_LENGTH", "1200"}},
     {{"", "triangle: cannot open the OpenGL window: " + long_error(refused, 1200, 511)},
      {"classic", "triangle: cannot open the OpenGL window: " + long_error(refused, 1200, 127)}}},
    {"offscreen_driver_named",
     {{"TRIANGLE_OBSERVER_VIDEO_DRIVER", "offscreen"}},
     {{"", offscreen_line}}},
    {"dummy_driver_named",
     {{"TRIANGLE_OBSERVER_VIDEO_DRIVER", "dummy"}},
     {{"", "triangle: no display to show the window on: SDL chose its \"dummy\" video driver, "
           "which shows no window"}}},
};

class failed_start : public triangle_run, public ::testing::WithParamInterface<failure_case>
{
};

} // namespace

TEST_P(failed_start, ends_with_one_line_naming_the_failed_step_and_exit_status_1)
{
    if (GetParam().x_only) {
        SKIP_UNLESS_ON_X("a DISPLAY that names no server is X's; SDL then turns to the "
                         "compositor, which is there");
    }
    const auto &lines = GetParam().lines;
    const auto line = lines.count(runtime_.name) ? lines.find(runtime_.name) : lines.find("");
    ASSERT_NE(line, lines.end()) << "no line is expected on the " << runtime_.name << " runtime";
    harness::environment_changes changes = GetParam().environment;
    changes["TERM"] = "xterm";
    run_->launch({}, {changes});
    ASSERT_EQ(run_->wait_for_end(1), "");
    ASSERT_NO_FATAL_FAILURE(expect_failure_line(*run_, line->second));
    EXPECT_EQ(run_->log().frames(), 0);
    // The classic runtime's terminal driver draws its blank screen on stdout.
    if (!runtime_.is_classic()) {
        EXPECT_EQ(run_->program_stdout(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(cases, failed_start, ::testing::ValuesIn(failures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(triangle_run, leaves_its_failure_line_on_the_terminal)
{
    // Started from a terminal with nothing to show the window on. The classic runtime's
    // terminal driver takes the terminal over until SDL_Quit; a line written before then would
    // vanish with its screen.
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
    for (const auto &[name, value] : run_->environment(nothing_to_reach)) {
        if (value) {
            settings.push_back(name + "=" + *value);
        } else {
            command.insert(command.end(), {"-u", name});
        }
    }
    command.insert(command.end(), settings.begin(), settings.end());
    const std::vector<std::string> program = run_->host().command({});
    command.insert(command.end(), program.begin(), program.end());
    ASSERT_EQ(harness::run_command("tmux", command).status, harness::exited_with(0));

    std::string screen;
    const bool ended = harness::poll_until(run_->host().patience(seconds(10)), [&] {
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
    run_->launch({}, {{{"TRIANGLE_OBSERVER_FAIL_WAIT", std::to_string(delivered_before_failure)}}});
    // Start-up may bring all the events before the failing wait, and the program then ends by
    // itself; else it is fed more. Nothing is asked of the display once they have come: the
    // window may go at any moment then, and sway 1.7 was seen to crash as it did. So each wait
    // holds, or the program has ended by itself at its failed wait, and wait_for_end() judges
    // how.
    const auto delivered = [&] { return static_cast<int>(run_->log().events().size()); };
    const harness::check settled =
        run_->wait_for("the start-up events", [](const harness::trace &log) {
            return log.start_up_events() > 0 && log.events().size() >= log.start_up_events();
        });
    ASSERT_TRUE(settled.ok() || !run_->running()) << settled;
    for (int i = 0; i < 20 && run_->running() && delivered() < delivered_before_failure; ++i) {
        if (run_->wait_for_window()) {
            const harness::check nudged = run_->nudge();
            ASSERT_TRUE(nudged.ok() || !run_->running()) << nudged;
        }
    }
    ASSERT_EQ(run_->wait_for_end(1), "");
    ASSERT_NO_FATAL_FAILURE(expect_failure_line(
        *run_, "triangle: cannot wait for the next event: the observer failed wait number " +
                   std::to_string(delivered_before_failure + 1)));
    const harness::trace &log = run_->log();
    EXPECT_EQ(static_cast<int>(log.events().size()), delivered_before_failure) << log.tail();
    EXPECT_EQ(log.frames(), delivered_before_failure) << log.tail();
}

INSTANTIATE_TEST_SUITE_P(after, failed_wait, ::testing::Values(0, 1, 5),
                         [](const auto &info) { return std::to_string(info.param) + "_events"; });

namespace
{

// Losing the window under the running program. On X, Xlib's own handlers end the process. On
// Wayland, the runtime reports the lost compositor as a close: the program draws its last
// frame, as for any close, and ends by itself.
struct loss_case {
    const char *name;
    const char *display; // where it happens
    std::function<void(harness::session &)> lose;
    int exit_code;
    const char *message; // what the runtime prints, as a regular expression for all of stderr
    bool last_frame;     // after an SDL_QUIT, with SDL_Quit last
};

void PrintTo(const loss_case &loss, std::ostream *out)
{
    *out << loss.name;
}

void stop_display(harness::session &run)
{
    run.stop_display();
}

const loss_case losses[] = {
    {"x_server_goes_away", "x11", stop_display, 1, "XIO: +fatal IO error|X connection to .* broken",
     false},
    // As `xdotool windowclose` does it.
    {"window_destroyed_by_another_client", "x11",
     [](harness::session &run) { run.destroy_window(); }, 1,
     "X Error of failed request: +Bad(Window|Drawable)", false},
    // SDL2 says nothing; SDL3 prints its own error line.
    {"compositor_goes_away", "wayland", stop_display, 0,
     "^(ERROR: Wayland display connection closed by server \\(fatal\\)\n)?$", true},
};

class lost_window : public triangle_run, public ::testing::WithParamInterface<loss_case>
{
};

} // namespace

TEST_P(lost_window, ends_the_program_as_the_runtime_reports_it)
{
    if (run_->driver() != GetParam().display) {
        SKIP_BECAUSE(std::string("this is how ") + (run_->on_x() ? "a Wayland" : "an X") +
                     " window is lost");
    }
    ASSERT_NO_FATAL_FAILURE(start());
    GetParam().lose(*run_);
    ASSERT_EQ(run_->wait_for_end(GetParam().exit_code), "");
    const std::string errors = run_->program_stderr();
    EXPECT_TRUE(std::regex_search(errors, std::regex(GetParam().message))) << errors;
    if (GetParam().last_frame) {
        const harness::trace &log = run_->log();
        ASSERT_FALSE(log.events().empty()) << run_->what_it_did();
        EXPECT_EQ(harness::event_name(log.events().back()), "SDL_QUIT") << run_->what_it_did();
        EXPECT_EQ(log.frames(), static_cast<int>(log.events().size())) << run_->what_it_did();
        EXPECT_EQ(log.calls().back().text, "SDL_Quit") << run_->what_it_did();
    }
}

INSTANTIATE_TEST_SUITE_P(losses, lost_window, ::testing::ValuesIn(losses),
                         [](const auto &info) { return std::string(info.param.name); });
