// Starting, waiting for and ending child processes.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harness
{

std::string exit_status::describe() const
{
    if (exited) {
        return "exit status " + std::to_string(code);
    }
    if (signal != 0) {
        return std::string("killed by signal ") + strsignal(signal);
    }
    return "still running";
}

namespace
{

std::vector<std::string> changed_environment(const environment_changes &changes)
{
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto &[name, value] : changes) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto &[name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    result.reserve(strings.size() + 1);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        result.push_back(strings[i].data());
    }
    result.push_back(nullptr);
    return result;
}

exit_status decode(int raw, const rusage &usage)
{
    exit_status status;
    status.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    status.peak_resident_kib = usage.ru_maxrss;
    status.exited = WIFEXITED(raw);
    status.code = status.exited ? WEXITSTATUS(raw) : -1;
    status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return status;
}

} // namespace

process::~process()
{
    kill_and_reap();
}

void process::start(const std::string &path, const std::vector<std::string> &arguments,
                    const environment_changes &changes, const std::string &stdout_path,
                    const std::string &stderr_path, bool sigint_ignored)
{
    if (pid_ > 0) {
        throw std::logic_error("process already started");
    }
    std::vector<std::string> argv_strings{path};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_strings = changed_environment(changes);
    std::vector<char *> argv = pointers(argv_strings);
    std::vector<char *> envp = pointers(env_strings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The child starts with default signal handling, whatever the test runner ignores. An
    // ignored signal stays ignored across the spawn, so SIGINT is ignored here for the moment
    // it takes, as a shell does for a background job.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    struct sigaction ignore = {};
    struct sigaction previous = {};
    if (sigint_ignored) {
        sigdelset(&defaults, SIGINT);
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &previous);
    }
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t child = -1;
    const int error =
        posix_spawnp(&child, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (sigint_ignored) {
        sigaction(SIGINT, &previous, nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(error));
    }
    pid_ = child;
    status_.reset();
}

bool process::running()
{
    return pid_ > 0 && !wait_for_exit(std::chrono::milliseconds(0));
}

std::optional<exit_status> process::wait_for_exit(std::chrono::milliseconds timeout)
{
    if (status_ || pid_ <= 0) {
        return status_;
    }
    poll_until(
        timeout,
        [this] {
            int raw = 0;
            rusage usage{};
            const pid_t done = wait4(pid_, &raw, WNOHANG, &usage);
            if (done == pid_) {
                status_ = decode(raw, usage);
            } else if (done < 0 && errno != EINTR) {
                throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
            }
            return status_.has_value();
        },
        std::chrono::milliseconds(2));
    return status_;
}

void process::send_signal(int signal_number)
{
    if (pid_ > 0 && !status_) {
        ::kill(pid_, signal_number);
    }
}

void process::stop(std::chrono::milliseconds grace)
{
    send_signal(SIGTERM);
    if (!wait_for_exit(grace)) {
        kill_and_reap();
    }
}

void process::kill_and_reap() noexcept
{
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        rusage usage{};
        if (wait4(pid_, &raw, 0, &usage) == pid_) {
            status_ = decode(raw, usage);
        }
    }
}

bool poll_until(std::chrono::milliseconds timeout, const std::function<bool()> &ready,
                std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
}

command_result run_command(const std::string &path, const std::vector<std::string> &arguments,
                           const environment_changes &changes, std::chrono::seconds timeout)
{
    temporary_directory directory;
    command_result result;
    {
        process command;
        command.start(path, arguments, changes, directory.file("stdout"), directory.file("stderr"));
        result.status = command.wait_for_exit(timeout).value_or(exit_status{});
    }
    result.output = read_file(directory.file("stdout"));
    result.errors = read_file(directory.file("stderr"));
    return result;
}

std::string read_file(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string environment_or(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

temporary_directory::temporary_directory()
{
    std::string pattern = environment_or("TMPDIR", "/tmp") + "/triangle-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory: " +
                                 std::string(std::strerror(errno)));
    }
    path_ = pattern;
}

temporary_directory::~temporary_directory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace harness
