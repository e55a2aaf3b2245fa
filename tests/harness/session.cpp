// Running the program on a private display.
#include "session.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harness
{

namespace
{

std::string environment_or(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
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
        {"LSAN_OPTIONS", "suppressions=" TRIANGLE_LSAN_SUPPRESSIONS ":print_suppressions=0"},
        {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"},
    };
    if (!sdl_dir.empty()) {
        changes["LD_LIBRARY_PATH"] = sdl_dir;
    }
    return changes;
}

std::string runtime::loaded_by(pid_t pid) const
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line, sdl12, sdl2;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(slash);
        if (path.find("/libSDL-1.2.so") != std::string::npos) {
            sdl12 = path;
        } else if (path.find("/libSDL2-2.0.so") != std::string::npos) {
            sdl2 = path;
        }
    }
    if (sdl12.empty()) {
        return "no libSDL-1.2 is mapped into process " + std::to_string(pid);
    }
    if (is_compat() != !sdl2.empty()) {
        return "expected the " + name + " runtime, but " + sdl12 +
               (sdl2.empty() ? " runs without SDL2" : " runs on " + sdl2);
    }
    if (!sdl_dir.empty()) {
        const std::string dir = std::filesystem::canonical(sdl_dir).string() + "/";
        if (std::filesystem::canonical(sdl12).string().compare(0, dir.size(), dir) != 0) {
            return "expected libSDL-1.2 from " + dir + ", but " + sdl12 + " was loaded";
        }
    }
    return "";
}

session::session(runtime program_runtime)
    : runtime_(std::move(program_runtime)), log_(directory_.file("calls.log"))
{
    server_ = std::make_unique<xvfb>(directory_.file("xvfb.log"));
    client_ = std::make_unique<x_client>(server_->display_name());
    mkdir(directory_.file("runtime").c_str(), 0700);
}

session::~session()
{
    program_.kill_and_reap();
    client_.reset();
    server_.reset();
}

void session::launch(const std::vector<std::string> &arguments, const environment_changes &changes)
{
    environment_changes environment = runtime_.environment(log_.path(), directory_.file("runtime"));
    environment["DISPLAY"] = server_->display_name();
    for (const auto &[name, value] : changes) {
        environment[name] = value;
    }
    if (runtime_.wrapper.empty()) {
        program_.start(runtime_.program, arguments, environment, directory_.file("stdout"),
                       directory_.file("stderr"));
        return;
    }
    std::vector<std::string> wrapped(runtime_.wrapper.begin() + 1, runtime_.wrapper.end());
    wrapped.push_back(runtime_.program);
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    program_.start(runtime_.wrapper.front(), wrapped, environment, directory_.file("stdout"),
                   directory_.file("stderr"));
}

window_id session::wait_for_window(std::chrono::milliseconds timeout)
{
    return client_->find_window("Mon premier programme OpenGL !", timeout).value_or(0);
}

std::string session::program_stdout() const
{
    return read_file(directory_.file("stdout"));
}

std::string session::program_stderr() const
{
    return read_file(directory_.file("stderr"));
}

std::optional<exit_status> session::close(window_id window, std::chrono::milliseconds timeout)
{
    client_->request_close(window);
    return program_.wait_for_exit(timeout);
}

bool session::nudge(window_id window, std::chrono::milliseconds timeout)
{
    const int frames = log_.frames();
    ++nudges_;
    client_->move_pointer(window, 100 + nudges_ % 400, 100 + (nudges_ / 400) % 300);
    return log_.wait_for_frames(frames + 1, timeout);
}

// The picture becomes visible to other clients a moment after the swap; a wrong picture
// never settles into the right one, so waiting for it to match cannot hide a fault.
std::string session::picture_problem(window_id window)
{
    std::string problem;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        problem = compare_with_triangle(client_->capture(window));
        if (problem.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return problem;
}

void session::stop_server()
{
    client_.reset();
    server_->stop();
}

} // namespace harness
