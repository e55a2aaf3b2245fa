// Running the program on a private display.
#include "session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

namespace harness
{

namespace
{

// Runs the program with the observer preloaded on a private X display, and judges the run by the
// observer's log, the process state and the program's output files. The runtime part collects the
// settings and checks which SDL libraries a process has mapped; the session part owns the display,
// the client and the process. launch() merely starts the program, while start() also waits for its
// window and first frame. Closing, nudging and capturing act on the window that wait_for_window()
// stored, so they need it to have been found. Checks return an empty string on success, else a
// description of the problem.
std::string environment_or(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    // A variable set to the empty string counts as unset.
    return value && *value ? value : fallback;
}

} // namespace

runtime runtime::from_environment()
{
    runtime result;
    result.program = environment_or("TRIANGLE_PROGRAM", TRIANGLE_DEFAULT_PROGRAM);
    result.observer = environment_or("TRIANGLE_OBSERVER", TRIANGLE_DEFAULT_OBSERVER);
    result.sdl_dir = environment_or("TRIANGLE_SDL_DIR", "");
    result.name = environment_or("TRIANGLE_RUNTIME", TRIANGLE_INSTALLED_RUNTIME);
    return result;
}

environment_changes runtime::environment(const std::string &log,
                                         const std::string &runtime_dir) const
{
    environment_changes changes{
        {"LD_PRELOAD", observer},
        {"TRIANGLE_OBSERVER_LOG", log},
        {"XDG_RUNTIME_DIR", runtime_dir},
        // Only read by a sanitized build: the observer is preloaded ahead of the sanitizer's
        // runtime, and leaks inside the libraries are suppressed (the file says which).
        {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"},
        {"LSAN_OPTIONS",
         std::string("suppressions=") + TRIANGLE_LSAN_SUPPRESSIONS + ":print_suppressions=0"},
        {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"},
    };
    if (!sdl_dir.empty()) {
        changes["LD_LIBRARY_PATH"] = sdl_dir;
    }
    return changes;
}

// Tells the runtime by the libraries in the process's memory map: SDL 1.2 alone is classic, with
// SDL2 it is compat, and with SDL3 as well it is sdl3. The process must still be running and have
// loaded SDL, or the answer is that no libSDL-1.2 is mapped.
std::string runtime::loaded_by(pid_t pid) const
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line, sdl12, sdl2, sdl3;
    while (std::getline(maps, line)) {
        // The path is the last column of a map line and starts at its first slash; anonymous
        // mappings have none.
        const auto slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(slash);
        if (path.find("/libSDL-1.2.so") != std::string::npos) {
            sdl12 = path;
        } else if (path.find("/libSDL2-2.0.so") != std::string::npos) {
            sdl2 = path;
        } else if (path.find("/libSDL3.so") != std::string::npos) {
            sdl3 = path;
        }
    }
    if (sdl12.empty()) {
        return "no libSDL-1.2 is mapped into process " + std::to_string(pid);
    }
    const std::string loaded = sdl2.empty() ? "classic" : sdl3.empty() ? "compat" : "sdl3";
    if (loaded != name) {
        return "expected the " + name + " runtime, but " + sdl12 +
               (sdl2.empty() ? " runs without SDL2" : " runs on " + sdl2) +
               (sdl3.empty() ? "" : " and " + sdl3);
    }
    if (!sdl_dir.empty()) {
        // Both paths are made canonical so that symbolic links do not matter, and the slash at the
        // end keeps /opt/sdl from matching /opt/sdl-other.
        const std::string dir = std::filesystem::canonical(sdl_dir).string() + "/";
        if (std::filesystem::canonical(sdl12).string().compare(0, dir.size(), dir) != 0) {
            return "expected libSDL-1.2 from " + dir + ", but " + sdl12 + " was loaded";
        }
    }
    return "";
}

// log_ takes its path from directory_, so directory_ has to be declared before it in the class.
// The server comes before the client, which connects to its display name.
session::session(runtime program_runtime)
    : runtime_(std::move(program_runtime)), log_(directory_.file("calls.log"))
{
    server_ = std::make_unique<xvfb>(directory_.file("xvfb.log"));
    client_ = std::make_unique<x_client>(server_->display_name());
    // The program gets this as XDG_RUNTIME_DIR, which has to be accessible to its owner alone.
    mkdir(directory_.file("runtime").c_str(), 0700);
}

session::~session()
{
    // The program goes first, while its display still exists, and the client leaves before its
    // server does.
    program_.kill_and_reap();
    client_.reset();
    server_.reset();
}

environment_changes session::environment(const environment_changes &changes) const
{
    environment_changes result = runtime_.environment(log_.path(), directory_.file("runtime"));
    result["DISPLAY"] = server_->display_name();
    // Applied last, so a caller's value wins even over the private DISPLAY.
    for (const auto &[name, value] : changes) {
        result[name] = value;
    }
    return result;
}

void session::launch(const std::vector<std::string> &arguments, const environment_changes &changes)
{
    std::vector<std::string> command = runtime_.wrapper;
    command.push_back(runtime_.program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The first word is the wrapper's when there is one, else the program itself; the rest are its
    // arguments.
    program_.start(command.front(), {command.begin() + 1, command.end()}, environment(changes),
                   directory_.file("stdout"), directory_.file("stderr"));
}

std::string session::start(const std::vector<std::string> &arguments,
                           const environment_changes &changes)
{
    launch(arguments, changes);
    window_ = wait_for_window();
    if (window_ == 0) {
        return "no window appeared; " + what_it_did();
    }
    return wait_for("the first frame", [](const trace &log) { return log.frames() >= 1; });
}

window_id session::wait_for_window(std::chrono::milliseconds timeout)
{
    poll_until(timeout, [this] {
        // Searching with no timeout of its own lets each poll also notice that the program has
        // ended. window_ is 0 after a failed wait.
        window_ =
            client_->find_window("Mon premier programme OpenGL !", std::chrono::milliseconds(0))
                .value_or(0);
        return window_ != 0 || !program_.running();
    });
    return window_;
}

// A program that has ended can no longer make `ready` hold, so the wait ends with it.
std::string session::wait_for(const std::string &what,
                              const std::function<bool(const trace &)> &ready,
                              std::chrono::milliseconds timeout)
{
    bool held = false, ended = false;
    poll_until(timeout, [&] {
        // Read before the log: once the program is seen to have ended, the log read next holds all
        // its calls, so a condition met just before the end still counts.
        ended = !program_.running();
        held = ready(log());
        return held || ended;
    });
    if (held) {
        return "";
    }
    return (ended ? "stopped waiting for " + what + " when the program ended"
                  : "waited " + std::to_string(timeout.count()) + " ms in vain for " + what) +
           "; " + what_it_did();
}

std::string session::wait_until_handled(std::size_t first, const std::vector<int> &types,
                                        std::chrono::milliseconds timeout)
{
    std::string what = "events of the types";
    for (const int type : types) {
        what += " " + std::to_string(type);
    }
    return wait_for(
        what + ", their frames and the next wait",
        [&](const trace &log) {
            const std::vector<int> &events = log.events();
            // Clamped because first may exceed the number of events so far; with 3 events and
            // first 5, the search starts at the end and finds nothing.
            const auto since =
                events.begin() + static_cast<std::ptrdiff_t>(std::min(first, events.size()));
            // Order is not checked, and a type listed twice is satisfied by one event. Frames are
            // counted over the whole run, one for each event.
            return std::all_of(types.begin(), types.end(),
                               [&](int type) {
                                   return std::find(since, events.end(), type) != events.end();
                               }) &&
                   log.frames() == static_cast<int>(events.size()) && log.waiting();
        },
        timeout);
}

std::optional<exit_status> session::wait_for_exit(std::chrono::milliseconds timeout)
{
    return program_.wait_for_exit(timeout);
}

std::string session::what_it_did()
{
    // A zero timeout asks for the status without waiting; no status means still running.
    const auto status = program_.wait_for_exit(std::chrono::milliseconds(0));
    const std::string errors = program_stderr();
    return "the program " + (status ? "ended with " + status->describe() : "is still running") +
           "; its last calls:\n" + log().tail() +
           (errors.empty() ? "and it wrote nothing on stderr" : "and on stderr:\n" + errors);
}

std::string session::program_stdout() const
{
    return read_file(directory_.file("stdout"));
}

std::string session::program_stderr() const
{
    return read_file(directory_.file("stderr"));
}

std::optional<exit_status> session::close(std::chrono::milliseconds timeout)
{
    client_->request_close(window_);
    return program_.wait_for_exit(timeout);
}

std::string session::nudge(std::chrono::milliseconds timeout)
{
    // Counted before the pointer moves, so that the motion event cannot arrive ahead of the count.
    const std::size_t before = log().events().size();
    ++nudges_;
    // Each nudge goes to a new place, since a pointer that does not move causes no motion event.
    // Nudge 1 goes to (101,100), 399 to (499,100) and 400 to (100,101); all stay inside a 640x480
    // window.
    client_->move_pointer(window_, 100 + nudges_ % 400, 100 + (nudges_ / 400) % 300);
    return wait_until_handled(before, {sdl_mouse_motion}, timeout);
}

// The picture becomes visible to other clients a moment after the swap; a wrong picture
// never settles into the right one, so waiting for it to match cannot hide a fault.
std::string session::picture_problem()
{
    std::string problem;
    poll_until(
        std::chrono::seconds(5),
        [&] {
            const picture seen = client_->capture(window_);
            // The expected triangle takes the captured size, so a resized window can be judged
            // too. After a timeout, the problem returned is that of the last capture.
            problem = compare(triangle_of_size(seen.width(), seen.height()), seen);
            return problem.empty();
        },
        std::chrono::milliseconds(20));
    return problem;
}

void session::stop_server()
{
    // From here on client_ is null, so nothing that finds, closes, nudges or captures the window
    // may be called.
    client_.reset();
    server_->stop();
}

} // namespace harness
