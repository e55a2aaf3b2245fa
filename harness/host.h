// Where the program runs, and what a session knows of it beyond the display: how it is
// launched, how it ended and what it wrote on stderr, where its trace comes from, and which
// libraries a run must show. The session waits, judges and finishes the same way on every host;
// what differs from one platform to another is here, each host in one place: the observer on
// Linux (natively or under QEMU's user emulation, below), Wine (wine.h) and the page in a
// browser (page.h).
#ifndef TRIANGLE_HARNESS_HOST_H
#define TRIANGLE_HARNESS_HOST_H

#include "check.h"
#include "process.h"
#include "trace.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace harness
{

// The program's caption, as its window and its page are titled.
inline const std::string caption = "Mon premier programme OpenGL !";

// Which program runs, on which SDL 1.2 runtime, on which kind of display.
struct runtime {
    std::string program;  // the triangle executable
    std::string observer; // the observer library preloaded into it
    std::string sdl_dir;  // directory of the libSDL-1.2.so.0 to use; empty for the installed one
    // "compat" (the SDL 1.2 compatibility runtime on SDL2), "sdl3" (the same on sdl2-compat
    // and SDL3), "classic" (1.2.15), "windows" (the Windows build's zip, under Wine) or "page"
    // (the page built by emscripten, in a browser)
    std::string name;
    std::string display = "x11"; // "x11" (a private Xvfb) or "wayland" (a headless compositor)
    // A command to run the program under, as valgrind, or an emulator for a program built for
    // another architecture, as `qemu-aarch64-static -L SYSROOT`.
    std::vector<std::string> wrapper;

    // TRIANGLE_PROGRAM, TRIANGLE_OBSERVER, TRIANGLE_SDL_DIR, TRIANGLE_RUNTIME,
    // TRIANGLE_DISPLAY and TRIANGLE_WRAPPER (its words, one a line), with the build tree's
    // program and observer on the installed runtime and X, unwrapped, as defaults.
    static runtime from_environment();
    // The classic runtime has no terminal-free fallback and cannot scale its OpenGL picture.
    bool is_classic() const
    {
        return name == "classic";
    }
};

// What the platform under the program does of its own accord, which a test allows for.
struct host_traits {
    // The program runs under QEMU's user emulation, where a frame costs about a hundred times
    // the CPU time.
    bool emulated = false;
    // A POSIX signal sent to the program reaches it as one.
    bool passes_signals = true;
    // Every pointer motion sent reaches the program as an event of its own.
    bool keeps_every_motion = true;
    // The platform composes a dead key with the next key on X too (SDL does on Wayland).
    bool composes_dead_keys = false;
    // A lock key's state is the platform's as well as the X server's, and the two may part.
    bool keeps_its_own_locks = false;
    // The program runs under a runner of the host's own, which takes no wrapper.
    bool has_own_runner = false;
    // A process that the run keeps beside the program, by name; empty for none.
    std::string companion;
};

// One platform's way to run the program, for one run at a time.
class host
{
  public:
    host(const host &) = delete;
    host &operator=(const host &) = delete;
    virtual ~host() = default;

    // The program's environment: observer, runtime, sanitizer settings and `log` for the
    // trace, on top of what the caller inherits.
    virtual environment_changes environment(const std::string &log,
                                            const std::string &runtime_dir) const;
    // The command that starts the program with `arguments`.
    virtual std::vector<std::string> command(const std::vector<std::string> &arguments) const = 0;
    // Starts the program with `arguments` in the whole environment `changes`, its standard
    // output and error into the files `output` and `errors`, and returns at once.
    virtual void launch(const std::vector<std::string> &arguments,
                        const environment_changes &changes, const std::string &output,
                        const std::string &errors, bool sigint_ignored);
    // The program's process, once launched: its pid (none before), whether it runs, and how
    // it ended.
    virtual pid_t pid() const
    {
        return program_.pid();
    }
    virtual bool running()
    {
        return program_.running();
    }
    virtual std::optional<exit_status> wait_for_exit(std::chrono::milliseconds timeout)
    {
        return program_.wait_for_exit(timeout);
    }
    virtual void send_signal(int signal_number)
    {
        program_.send_signal(signal_number);
    }
    virtual void kill_and_reap() noexcept
    {
        program_.kill_and_reap();
    }
    // What the program wrote on its standard output and error.
    virtual std::string program_stdout() const;
    virtual std::string program_stderr() const;

    // Where the calls of its trace come from, which decides what of a run's shape it shows.
    virtual call_source source() const = 0;
    // The SDL video driver the program uses on a display whose own is `display_driver`.
    virtual std::string video_driver(const std::string &display_driver) const
    {
        return display_driver;
    }
    // Fine when the libraries a run had mapped show its runtime, else what ran instead.
    virtual check loaded_problem(const std::set<std::string> &libraries) const = 0;
    virtual host_traits traits() const
    {
        return {};
    }
    // The end of a run that its host brings about itself, as the page's, whose driver ends
    // once it has taken every step: waits for it, brings `log` up to date, and gives each
    // thing wrong with the run apart. Nothing for a host whose program the session closes as
    // a user closes it, and judges by its exit status.
    virtual std::optional<std::vector<check>> end_of_run(trace &)
    {
        return std::nullopt;
    }
    // How the program stands, for reports: "is still running", "ended with exit status 0"
    // or "was started outside the session".
    virtual std::string stands(const trace &log);
    // What a report says after the program's stderr: what the host knows besides.
    virtual std::string more_of_the_run()
    {
        return "";
    }
    // How long a wait for the program may take at most, for one that takes `timeout` when run
    // natively: ten times more under emulation, where a frame costs about a hundred times the
    // CPU time.
    std::chrono::milliseconds patience(std::chrono::milliseconds timeout) const
    {
        return traits().emulated ? timeout * 10 : timeout;
    }

    const harness::runtime &program_runtime() const
    {
        return runtime_;
    }

  protected:
    explicit host(harness::runtime program_runtime);

  private:
    harness::runtime runtime_;
    process program_;
    std::string output_, errors_;
};

// The host of a runtime: Wine's for "windows", else the observer's on Linux. The page's host
// needs more than a runtime, and its caller makes it (page.h).
std::unique_ptr<host> make_host(const runtime &program_runtime);

} // namespace harness

#endif
