// One run of the program on a private display, watched by the preloaded observer: the one way
// the tests, the screenshot tool and the benchmarks run it.
//
// Every check of a session reports the same way: it returns an empty string when all is
// well, and otherwise what went wrong followed by what the program did (how it stands, its
// last calls and its stderr), so that a caller only compares the result with "".
#ifndef TRIANGLE_HARNESS_SESSION_H
#define TRIANGLE_HARNESS_SESSION_H

#include "display.h"
#include "picture.h"
#include "process.h"
#include "trace.h"
#include "xserver.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace harness
{

// Which program runs, on which SDL 1.2 runtime, on which kind of display.
struct runtime {
    std::string program;  // the triangle executable
    std::string observer; // the observer library preloaded into it
    std::string sdl_dir;  // directory of the libSDL-1.2.so.0 to use; empty for the installed one
    // "compat" (the SDL 1.2 compatibility runtime on SDL2), "sdl3" (the same on sdl2-compat
    // and SDL3), "classic" (1.2.15) or "windows" (the Windows build's zip, under Wine)
    std::string name;
    std::string display = "x11";      // "x11" (a private Xvfb) or "wayland" (a headless compositor)
    std::vector<std::string> wrapper; // a command to run the program under, as valgrind

    // TRIANGLE_PROGRAM, TRIANGLE_OBSERVER, TRIANGLE_SDL_DIR, TRIANGLE_RUNTIME and
    // TRIANGLE_DISPLAY, with the build tree's program and observer on the installed runtime
    // and X as defaults.
    static runtime from_environment();
    // The classic runtime has no terminal-free fallback and cannot scale its OpenGL picture.
    bool is_classic() const
    {
        return name == "classic";
    }
    bool is_windows() const
    {
        return name == "windows";
    }

    // The program's environment: observer, runtime, sanitizer settings and `log` for the
    // observer's log, on top of what the caller inherits.
    environment_changes environment(const std::string &log, const std::string &runtime_dir) const;
    // Empty when the libraries a run had mapped show this runtime, else what ran instead.
    std::string loaded_problem(const std::set<std::string> &libraries) const;
};

// How the program is started, beyond its arguments.
struct launch_options {
    environment_changes environment; // on top of the session's
    bool sigint_ignored = false;     // as a shell starts a background job
};

class session
{
  public:
    // Starts a private display of the runtime's kind and connects to it.
    explicit session(runtime program_runtime);
    session(const session &) = delete;
    session &operator=(const session &) = delete;
    ~session();

    // The program's whole environment for a launch; `changes` go on top of the session's.
    environment_changes environment(const environment_changes &changes = {}) const;
    // Starts the program and returns at once.
    void launch(const std::vector<std::string> &arguments = {}, const launch_options &options = {});
    // Starts the program and waits until its window shows and start-up has settled: every
    // event SDL queued as the window opened, and every one the display sends once it shows,
    // has had its frame, and the program waits for the next.
    std::string start(const std::vector<std::string> &arguments = {},
                      const launch_options &options = {});
    // The program's shown window, waited for at most `timeout`, or 0.
    window_id wait_for_window(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    window_id window() const
    {
        return window_;
    }

    // Waits until `ready` holds of the trace.
    std::string wait_for(const std::string &what, const std::function<bool(const trace &)> &ready,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the program has been given an event of each of `types` after its first
    // `first` events, has drawn a frame for every event, and waits for the next one.
    std::string wait_until_handled(std::size_t first, const std::vector<int> &types,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the program to end, and checks how: `expected` as exit_status::describe()
    // gives it, as "exit status 1".
    std::string wait_for_end(const std::string &expected,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the program to end the way a closed window ends it: exit status 0, one last
    // frame for the quit event, SDL_Quit last, and nothing written.
    std::string wait_for_clean_end(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends the close request and waits for the clean end.
    std::string close(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The end of every run: a program still running is closed as a user closes it (and
    // killed, as a failure, if that does not end it); then every frame of the run, and the
    // runtime it ran on, are checked, also of a program started with this session's
    // environment by other means. Only the first call does anything.
    std::string finish();

    // Sends a pointer motion to a new place in the window and waits until it is handled.
    std::string nudge(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the window shows `expected`. If it never does, saves what it shows and what
    // was expected as PNG files and names them.
    std::string picture_problem(const expectation &expected);
    std::string picture_problem();
    // Where pictures that do not match are saved: this path, with "-seen.png" and
    // "-expected.png" added.
    void keep_evidence_as(const std::string &path)
    {
        evidence_ = path;
    }

    // How the program stands, its last calls and what it wrote on stderr, for reports.
    std::string what_it_did();

    const runtime &program_runtime() const
    {
        return runtime_;
    }
    harness::display &screen()
    {
        return *display_;
    }
    // The X display behind the session; only for sessions on X.
    x_display &x();
    bool on_x() const
    {
        return runtime_.display == "x11";
    }
    // The observer's trace, brought up to date.
    const trace &log()
    {
        log_.refresh();
        return log_;
    }
    process &program()
    {
        return program_;
    }
    std::string program_stdout() const;
    std::string program_stderr() const;

  private:
    // `what` went wrong, followed by what the program did.
    std::string report(const std::string &what);

    runtime runtime_;
    temporary_directory directory_;
    std::unique_ptr<harness::display> display_;
    trace log_;
    process program_;
    window_id window_ = 0;
    int nudges_ = 0;
    bool finished_ = false;
    std::string evidence_;
};

} // namespace harness

#endif
