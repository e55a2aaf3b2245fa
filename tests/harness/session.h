// One run of the program on a private Xvfb, watched by the preloaded observer: the one way
// the tests, the screenshot tool and the benchmarks run it.
#ifndef TRIANGLE_TESTS_SESSION_H
#define TRIANGLE_TESTS_SESSION_H

#include "process.h"
#include "trace.h"
#include "xserver.h"

#include <chrono>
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
    std::string name;     // "compat" (built on SDL2) or "classic" (1.2.15)
    std::vector<std::string> wrapper; // a command to run the program under, as valgrind

    // TRIANGLE_PROGRAM, TRIANGLE_OBSERVER, TRIANGLE_SDL_DIR and TRIANGLE_RUNTIME, with the
    // build tree's program and observer on the installed runtime as defaults.
    static runtime from_environment();
    bool is_compat() const
    {
        return name == "compat";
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

    // Starts the program; `changes` go on top of the session's own environment.
    void launch(const std::vector<std::string> &arguments = {},
                const environment_changes &changes = {});
    // The program's mapped window, waited for at most `timeout`, or 0.
    window_id wait_for_window(std::chrono::milliseconds timeout = std::chrono::seconds(20));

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
    const trace &log() const
    {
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
    std::optional<exit_status> close(window_id window,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a pointer motion to a new place in the window and waits for its frame.
    bool nudge(window_id window, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What differs between the window's picture and the computed triangle (see picture.h);
    // empty when they match.
    std::string picture_problem(window_id window);
    // Closes our X connection, then stops the server under the running program.
    void stop_server();

  private:
    runtime runtime_;
    temporary_directory directory_;
    std::unique_ptr<xvfb> server_;
    std::unique_ptr<x_client> client_;
    trace log_;
    process program_;
    int nudges_ = 0;
};

} // namespace harness

#endif
