// Starting, waiting for and ending child processes.
#include "process.h"

#include "environment.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

exit_status exited_with(int code)
{
    exit_status status;
    status.exited = true;
    status.code = code;
    return status;
}

bool operator==(const exit_status &one, const exit_status &other)
{
    return one.exited == other.exited &&
           (one.exited ? one.code == other.code : one.signal == other.signal);
}

bool operator!=(const exit_status &one, const exit_status &other)
{
    return !(one == other);
}

std::ostream &operator<<(std::ostream &out, const exit_status &status)
{
    return out << status.describe();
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

// The process groups of the children that run now: each child leads a group of its own,
// which is ended with it.
std::atomic<pid_t> running_groups[256];

void track_group(pid_t group)
{
    for (std::atomic<pid_t> &slot : running_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) {
            return;
        }
    }
    // More children than slots: this one still ends with the harness, by its parent-death
    // signal, but not its own children.
}

void forget_group(pid_t group)
{
    for (std::atomic<pid_t> &slot : running_groups) {
        pid_t tracked = group;
        if (slot.compare_exchange_strong(tracked, 0)) {
            return;
        }
    }
}

// On SIGINT, SIGTERM or SIGHUP the children's groups end, and then this process, as the
// signal would have ended it.
void end_groups_and_die(int signal_number)
{
    for (const std::atomic<pid_t> &slot : running_groups) {
        const pid_t group = slot.load();
        if (group > 0) {
            ::kill(-group, SIGKILL);
        }
    }
    // SA_RESETHAND has put back the default action.
    raise(signal_number);
}

// Installed once, for the signals whose default action ends this process; a signal that the
// process ignores or handles itself is left as it is.
void end_groups_on_signals()
{
    static const bool installed = [] {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current = {};
            if (sigaction(signal_number, nullptr, &current) == 0 &&
                (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
                struct sigaction ending = {};
                ending.sa_handler = end_groups_and_die;
                sigfillset(&ending.sa_mask);
                ending.sa_flags = SA_RESETHAND;
                sigaction(signal_number, &ending, nullptr);
            }
        }
        return true;
    }();
    static_cast<void>(installed);
}

// `path` as execve() takes it: looked up in this process's PATH when it has no slash.
std::string executable_path(const std::string &path)
{
    if (path.find('/') != std::string::npos) {
        return path;
    }
    std::istringstream directories(environment(variable::path));
    for (std::string directory; std::getline(directories, directory, ':');) {
        std::string candidate = (directory.empty() ? "." : directory) + "/" + path;
        struct stat facts = {};
        if (stat(candidate.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(ENOENT));
}

// What the child needs, prepared before the fork: after it, the child calls only
// async-signal-safe functions.
struct child_setup {
    const char *executable;
    char *const *argv;
    char *const *envp;
    const char *stdout_path, *stderr_path;
    bool sigint_ignored;
    pid_t parent;
    int report; // where errno goes when the command cannot be run
};

[[noreturn]] void fail_in_child(int report)
{
    const int error = errno;
    if (write(report, &error, sizeof error) < 0) {
        // Nothing more can be told.
    }
    _exit(127);
}

bool open_as(const char *path, int flags, int target)
{
    const int fd = open(path, flags, 0644);
    if (fd < 0) {
        return false;
    }
    if (fd != target) {
        if (dup2(fd, target) < 0) {
            return false;
        }
        close(fd);
    }
    return true;
}

// The child, in a group of its own, ended by the kernel when the thread that started it ends,
// with every signal's default handling (SIGINT ignored, as a shell starts a background job,
// when asked) and none blocked, its input from /dev/null and its output into the files.
[[noreturn]] void become_command(const child_setup &setup)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != setup.parent) {
        _exit(127); // the harness ended before the child could ask to end with it
    }
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP) {
            action.sa_handler = signal_number == SIGINT && setup.sigint_ignored ? SIG_IGN : SIG_DFL;
            sigaction(signal_number, &action, nullptr);
        }
    }
    if (!open_as("/dev/null", O_RDONLY, 0) ||
        !open_as(setup.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 1) ||
        !open_as(setup.stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 2)) {
        fail_in_child(setup.report);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(setup.executable, setup.argv, setup.envp);
    fail_in_child(setup.report);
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
    end_groups_on_signals();
    const std::string executable = executable_path(path);
    std::vector<std::string> argv_strings{path};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_strings = changed_environment(changes);
    std::vector<char *> argv = pointers(argv_strings);
    std::vector<char *> envp = pointers(env_strings);
    const child_setup setup{executable.c_str(),  argv.data(),    envp.data(), stdout_path.c_str(),
                            stderr_path.c_str(), sigint_ignored, getpid(),    -1};

    // The child tells why it could not run the command on a pipe that its exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // No handler of this process may run in the child before it has set its own, and no
    // signal may end this one before the child's group is known to its handlers.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = fork();
    if (child == 0) {
        child_setup own = setup;
        own.report = report[1];
        close(report[0]);
        become_command(own);
    }
    const int fork_error = errno;
    if (child > 0) {
        // Set here too, so that the group exists whichever of the two gets there first.
        setpgid(child, child);
        track_group(child);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        throw std::runtime_error("cannot start " + path + ": fork: " + std::strerror(fork_error));
    }
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    pid_ = child;
    status_.reset();
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        kill_and_reap();
        pid_ = -1;
        status_.reset();
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(child_error));
    }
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
    const auto ended = [this] { return reap(false); };
    poll_until(timeout, ended, std::chrono::milliseconds(2));
    return status_;
}

// The ended process is seen before it is reaped, so that its pid still names its group
// alone; what else of the group still runs ends with it.
bool process::reap(bool block)
{
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) !=
        0) {
        if (errno == EINTR) {
            return false;
        }
        const int error = errno;
        forget_group(pid_); // no longer this process's child: its pid may name another group
        throw std::runtime_error(std::string("waitid: ") + std::strerror(error));
    }
    if (info.si_pid != pid_) {
        return false;
    }
    ::kill(-pid_, SIGKILL);
    int raw = 0;
    rusage usage{};
    while (wait4(pid_, &raw, 0, &usage) < 0 && errno == EINTR) {
    }
    forget_group(pid_);
    status_ = decode(raw, usage);
    return true;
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
        ::kill(-pid_, SIGKILL);
        try {
            while (!reap(true)) {
            }
        } catch (const std::exception &) {
            forget_group(pid_);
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

temporary_directory::temporary_directory()
{
    std::string pattern = std::string(environment(variable::tmpdir)) + "/triangle-XXXXXX";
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
