// One run of the program on a private Xvfb, watched by the preloaded observer: the one way
// the tests, the screenshot tool and the benchmarks run it.
#ifndef TRIANGLE_TESTS_SESSION_H
#define TRIANGLE_TESTS_SESSION_H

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
#include <string>
#include <vector>

namespace harness
{

// Which program runs, on which SDL 1.2 runtime.
struct runtime {
    std::string program;  // the triangle executable
    std::string observer; // the observer library preloaded into it
    std::string sdl_dir;  // directory of the libSDL-1.2.so.0 to use; empty for the installed one
    // "compat" (the SDL 1.2 compatibility runtime on SDL2), "sdl3" (the same on sdl2-compat
    // and SDL3) or "classic" (1.2.15)
    std::string name;
    std::vector<std::string> wrapper; // a command to run the program under, as valgrind

    // TRIANGLE_PROGRAM, TRIANGLE_OBSERVER, TRIANGLE_SDL_DIR and TRIANGLE_RUNTIME, with the
    // build tree's program and observer on the installed runtime as defaults.
    static runtime from_environment();
    // The classic runtime has no terminal-free fallback and cannot scale its OpenGL picture.
    bool is_classic() const
    {
        return name == "classic";
    }

    // The program's environment: observer, runtime, sanitizer settings and `log` for the
    // observer's log, on top of what the caller inherits.
    environment_changes environment(const std::string &log, const std::string &runtime_dir) const;
    // Empty when /proc/PID/maps shows this runtime loaded, else what was loaded instead.
    std::string loaded_by(pid_t pid) const;
};

class session
{
  public:
    // Starts a private Xvfb and connects to it.
    explicit session(runtime program_runtime);
    session(const session &) = delete;
    session &operator=(const session &) = delete;
    ~session();

    // The program's whole environment for a launch; `changes` go on top of the session's.
    environment_changes environment(const environment_changes &changes = {}) const;
    // Starts the program and returns at once.
    void launch(const std::vector<std::string> &arguments = {},
                const environment_changes &changes = {});
    // Starts the program and waits for its window and then its first frame, which it draws
    // by itself. Returns what went wrong, or an empty string; window() is then the window.
    std::string start(const std::vector<std::string> &arguments = {},
                      const environment_changes &changes = {});
    // The program's mapped window, waited for at most `timeout`, or 0.
    window_id wait_for_window(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    window_id window() const
    {
        return window_;
    }

    // Waits until `ready` holds of the trace. Returns an empty string then, else what was
    // waited for and what the program did: how it stands, its last calls and its stderr.
    std::string wait_for(const std::string &what, const std::function<bool(const trace &)> &ready,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the program has been given an event of each of `types` after its first
    // `first` events, has drawn a frame for every event, and waits for the next one.
    std::string wait_until_handled(std::size_t first, const std::vector<int> &types,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the program to end; no value if it is still running after `timeout`.
    std::optional<exit_status>
    wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // How the program stands, its last calls and what it wrote on stderr, for reports.
    std::string what_it_did();

    const runtime &program_runtime() const
    {
        return runtime_;
    }
    const std::string &display_name() const
    {
        return server_->display_name();
    }
    x_client &x()
    {
        return *client_;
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

    // Sends the window manager's close request and waits for the program to end; no value
    // if it is still running after `timeout`.
    std::optional<exit_status> close(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a pointer motion to a new place in the window and waits until it is handled (see
    // wait_until_handled). Returns what went wrong, or an empty string.
    std::string nudge(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What differs between the window's picture and the triangle at the window's size (see
    // triangle_of_size); empty when they match.
    std::string picture_problem();
    // Closes our X connection, then stops the server under the running program.
    void stop_server();

  private:
    runtime runtime_;
    temporary_directory directory_;
    std::unique_ptr<xvfb> server_;
    std::unique_ptr<x_client> client_;
    trace log_;
    process program_;
    window_id window_ = 0;
    int nudges_ = 0;
};

} // namespace harness

#endif
