// The program's runtime, and its host on Linux: the program run natively or under a wrapper,
// as valgrind or QEMU's user emulation, with the observer preloaded into it.
#include "host.h"

#include "environment.h"
#include "wine.h"

#include <filesystem>
#include <sstream>
#include <utility>

namespace harness
{

runtime runtime::from_environment()
{
    runtime result;
    result.program = environment_or(variable::program, "");
    result.observer = environment_or(variable::observer, "");
    result.sdl_dir = environment_or(variable::sdl_dir, "");
    result.name = environment_or(variable::runtime, "");
    result.display = harness::environment(variable::display);
    std::istringstream wrapper(environment_or(variable::wrapper, ""));
    for (std::string word; std::getline(wrapper, word);) {
        result.wrapper.push_back(word);
    }
    return result;
}

host::host(harness::runtime program_runtime) : runtime_(std::move(program_runtime)) {}

environment_changes host::environment(const std::string &log, const std::string &runtime_dir) const
{
    environment_changes changes{
        {"LD_PRELOAD", runtime_.observer},
        {variable_name(variable::observer_log), log},
        {variable_name(variable::xdg_runtime_dir), runtime_dir},
        // Only read by a sanitized build: the observer is preloaded ahead of the sanitizer's
        // runtime, and leaks inside the libraries are suppressed (the file says which).
        {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"},
        {"LSAN_OPTIONS",
         std::string("suppressions=") + TRIANGLE_LSAN_SUPPRESSIONS + ":print_suppressions=0"},
        {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"},
    };
    if (!runtime_.sdl_dir.empty()) {
        changes["LD_LIBRARY_PATH"] = runtime_.sdl_dir;
    }
    return changes;
}

void host::launch(const std::vector<std::string> &arguments, const environment_changes &changes,
                  const std::string &output, const std::string &errors, bool sigint_ignored)
{
    const std::vector<std::string> started = command(arguments);
    output_ = output;
    errors_ = errors;
    program_.start(started.front(), {started.begin() + 1, started.end()}, changes, output, errors,
                   sigint_ignored);
}

std::string host::program_stdout() const
{
    return output_.empty() ? "" : read_file(output_);
}

std::string host::program_stderr() const
{
    return errors_.empty() ? "" : read_file(errors_);
}

std::string host::stands(const trace &)
{
    const auto status = wait_for_exit(std::chrono::milliseconds(0));
    return pid() <= 0 ? "was started outside the session"
           : status   ? "ended with " + status->describe()
                      : "is still running";
}

namespace
{

// The program on Linux, with the observer preloaded into it, run as it is or under the
// runtime's wrapper.
class observer_host : public host
{
  public:
    explicit observer_host(harness::runtime program_runtime) : host(std::move(program_runtime)) {}

    // Under emulation, the loader's variables reach the program through QEMU_SET_ENV, and
    // the emulator has them unset.
    environment_changes environment(const std::string &log,
                                    const std::string &runtime_dir) const override
    {
        environment_changes changes = host::environment(log, runtime_dir);
        if (emulated()) {
            std::string guest;
            for (const char *variable : {"LD_PRELOAD", "LD_LIBRARY_PATH"}) {
                const auto found = changes.find(variable);
                if (found != changes.end() && found->second) {
                    guest +=
                        (guest.empty() ? "" : ",") + std::string(variable) + "=" + *found->second;
                }
                changes[variable] = std::nullopt;
            }
            changes["QEMU_SET_ENV"] = guest;
        }
        return changes;
    }

    // The wrapper's words, then the program's.
    std::vector<std::string> command(const std::vector<std::string> &arguments) const override
    {
        std::vector<std::string> result = program_runtime().wrapper;
        result.push_back(program_runtime().program);
        result.insert(result.end(), arguments.begin(), arguments.end());
        return result;
    }

    call_source source() const override
    {
        return call_source::observer;
    }

    check loaded_problem(const std::set<std::string> &libraries) const override
    {
        std::string sdl12, sdl2, sdl3;
        for (const std::string &path : libraries) {
            if (path.find("/libSDL-1.2.so") != std::string::npos) {
                sdl12 = path;
            } else if (path.find("/libSDL2-2.0.so") != std::string::npos) {
                sdl2 = path;
            } else if (path.find("/libSDL3.so") != std::string::npos) {
                sdl3 = path;
            }
        }
        if (sdl12.empty()) {
            return "the observer saw no libSDL-1.2 mapped into the program";
        }
        const std::string loaded = sdl2.empty() ? "classic" : sdl3.empty() ? "compat" : "sdl3";
        const std::string &name = program_runtime().name;
        if (loaded != name) {
            return "expected the " + name + " runtime, but " + sdl12 +
                   (sdl2.empty() ? " ran without SDL2" : " ran on " + sdl2) +
                   (sdl3.empty() ? "" : " and " + sdl3);
        }
        if (!program_runtime().sdl_dir.empty()) {
            const std::string dir =
                std::filesystem::canonical(program_runtime().sdl_dir).string() + "/";
            if (std::filesystem::canonical(sdl12).string().compare(0, dir.size(), dir) != 0) {
                return "expected libSDL-1.2 from " + dir + ", but " + sdl12 + " was loaded";
            }
        }
        return "";
    }

    host_traits traits() const override
    {
        host_traits result;
        result.emulated = emulated();
        return result;
    }

  private:
    // Whether the wrapper is QEMU's user emulation, which runs the program on libraries of
    // its own architecture: what the program's dynamic loader reads then goes to QEMU's
    // guest alone, so that the host's loader never sees it.
    bool emulated() const
    {
        const std::vector<std::string> &wrapper = program_runtime().wrapper;
        return !wrapper.empty() &&
               std::filesystem::path(wrapper.front()).filename().string().rfind("qemu-", 0) == 0;
    }
};

} // namespace

std::unique_ptr<host> make_host(const runtime &program_runtime)
{
    if (program_runtime.name == "windows") {
        return make_wine_host(program_runtime);
    }
    return std::make_unique<observer_host>(program_runtime);
}

} // namespace harness
