// Starting, waiting for and ending child processes.
#include "process.h"

#include "environment.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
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

// What the watchdog is told: a group to end, as its leader's pid, or one that has ended, as the
// pid's negation.
using watchdog_message = std::int32_t;

// The harness's watchdog, a process of its own that outlives the harness only to end what it
// leaves: it keeps the groups it is told of, and once the harness has ended, however it ended
// (SIGKILL, an abort, a segfault), it kills those still running, and ends. It learns of the end
// when its end of the socket closes, the other end being the harness's alone (every child has
// it closed when it runs its command, see become_command()). Forked from a process that may
// have threads, it calls only async-signal-safe functions.
[[noreturn]] void watch(int from_harness)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP) {
            sigaction(signal_number, &action, nullptr);
        }
    }
    // Out of the harness's group, so that what ends that group leaves it to do its part, and
    // holding nothing of the harness's but its socket.
    setpgid(0, 0);
    if (from_harness > 0) {
        close_range(0, static_cast<unsigned>(from_harness) - 1, 0);
    }
    close_range(static_cast<unsigned>(from_harness) + 1, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    pid_t groups[sizeof running_groups / sizeof running_groups[0]] = {};
    for (;;) {
        watchdog_message message = 0;
        const ssize_t got = read(from_harness, &message, sizeof message);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != static_cast<ssize_t>(sizeof message)) {
            break;
        }
        const pid_t wanted = message > 0 ? 0 : -message, put = message > 0 ? message : 0;
        for (pid_t &group : groups) {
            if (group == wanted) {
                group = put;
                break;
            }
        }
    }
    for (const pid_t group : groups) {
        if (group > 0) {
            ::kill(-group, SIGKILL);
        }
    }
    _exit(0);
}

// The harness's end of the socket to its watchdog, once it has started.
std::atomic<int> to_watchdog{-1};

// Starts the watchdog, with the first child.
void start_watchdog()
{
    static const bool started = [] {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            throw std::runtime_error(std::string("cannot start the watchdog: socketpair: ") +
                                     std::strerror(errno));
        }
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        const pid_t watcher = fork();
        if (watcher == 0) {
            watch(ends[1]);
        }
        const int fork_error = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        close(ends[1]);
        if (watcher < 0) {
            close(ends[0]);
            throw std::runtime_error(std::string("cannot start the watchdog: fork: ") +
                                     std::strerror(fork_error));
        }
        to_watchdog = ends[0];
        return true;
    }();
    static_cast<void>(started);
}

void tell_watchdog(watchdog_message message) noexcept
{
    // A watchdog that is gone cannot be helped; MSG_NOSIGNAL keeps its end from ending this
    // process too.
    const int fd = to_watchdog.load();
    if (fd >= 0 && send(fd, &message, sizeof message, MSG_NOSIGNAL) < 0) {
        // Nothing more can be done: the groups still end on signals and with their leaders.
    }
}

void track_group(pid_t group) noexcept
{
    tell_watchdog(group);
    for (std::atomic<pid_t> &slot : running_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) {
            return;
        }
    }
    // More children than slots: this one still ends with the harness, by its parent-death
    // signal, but not its own children.
}

void forget_group(pid_t group) noexcept
{
    tell_watchdog(-group);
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

// The steps of the child before its command runs, by name, for the report of one that failed.
const char *const child_steps[] = {"setpgid",     "prctl", "open",  "dup2",
                                   "close_range", "fcntl", "execve"};
enum child_step { set_group, set_death_signal, open_file, move_file, mark_others, keep_given, run };

// What the child tells when the command cannot be run: the step that failed and its errno.
struct child_failure {
    int step = run;
    int error = 0;
};

// What the child needs, prepared before the fork: after it, the child calls only
// async-signal-safe functions.
struct child_setup {
    const char *executable;
    char *const *argv;
    char *const *envp;
    const char *stdout_path, *stderr_path;
    bool sigint_ignored;
    pid_t parent;
    const int *inherited; // the descriptors the command is given, beyond its standard ones
    std::size_t inherited_count;
    int report; // where the failure goes when the command cannot be run
};

[[noreturn]] void fail_in_child(int report, child_step step)
{
    const child_failure failure{step, errno};
    if (write(report, &failure, sizeof failure) < 0) {
        // Nothing more can be told.
    }
    _exit(127);
}

// Opens `path` as descriptor `target`; the step that failed, if one did.
std::optional<child_step> open_as(const char *path, int flags, int target)
{
    const int fd = open(path, flags, 0644);
    if (fd < 0) {
        return open_file;
    }
    if (fd != target) {
        if (dup2(fd, target) < 0) {
            return move_file;
        }
        close(fd);
    }
    return std::nullopt;
}

// The child, in a group of its own, ended by the kernel when the thread that started it ends,
// with every signal's default handling (SIGINT ignored, as a shell starts a background job,
// when asked) and none blocked, its input from /dev/null and its output into the files. Of
// the harness's descriptors it keeps none but those it is given: the rest close as it runs
// its command.
[[noreturn]] void become_command(const child_setup &setup)
{
    if (setpgid(0, 0) != 0) {
        fail_in_child(setup.report, set_group);
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        fail_in_child(setup.report, set_death_signal);
    }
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
    const struct {
        const char *path;
        int flags, target;
    } standard[] = {{"/dev/null", O_RDONLY, 0},
                    {setup.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 1},
                    {setup.stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 2}};
    for (const auto &stream : standard) {
        if (const auto failed = open_as(stream.path, stream.flags, stream.target)) {
            fail_in_child(setup.report, *failed);
        }
    }
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        fail_in_child(setup.report, mark_others);
    }
    for (std::size_t i = 0; i < setup.inherited_count; ++i) {
        if (fcntl(setup.inherited[i], F_SETFD, 0) != 0) {
            fail_in_child(setup.report, keep_given);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(setup.executable, setup.argv, setup.envp);
    fail_in_child(setup.report, run);
}

} // namespace

process::~process()
{
    kill_and_reap();
}

void process::start(const std::string &path, const std::vector<std::string> &arguments,
                    const environment_changes &changes, const std::string &stdout_path,
                    const std::string &stderr_path, bool sigint_ignored,
                    const std::vector<int> &inherited)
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
    const child_setup setup{
        executable.c_str(), argv.data(), envp.data(),      stdout_path.c_str(), stderr_path.c_str(),
        sigint_ignored,     getpid(),    inherited.data(), inherited.size(),    -1};
    start_watchdog();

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
    int group_error = 0;
    if (child > 0) {
        // Set here too, so that the group exists whichever of the two gets there first. Where
        // the child has run its command already (EACCES), it had set it itself, and checked.
        if (setpgid(child, child) != 0 && errno != EACCES) {
            group_error = errno;
        }
        track_group(child);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        throw std::runtime_error("cannot start " + path + ": fork: " + std::strerror(fork_error));
    }
    child_failure failure;
    ssize_t got = 0;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    pid_ = child;
    status_.reset();
    if (got == static_cast<ssize_t>(sizeof failure) || group_error != 0) {
        kill_and_reap();
        pid_ = -1;
        status_.reset();
        const bool in_child = got == static_cast<ssize_t>(sizeof failure);
        const std::string step = in_child ? child_steps[failure.step] : "setpgid";
        throw std::runtime_error("cannot start " + path + ": " +
                                 (in_child && failure.step == run ? "" : step + ": ") +
                                 std::strerror(in_child ? failure.error : group_error));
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
    // Forgotten while the pid still names the ended process, so that no other can take it.
    forget_group(pid_);
    int raw = 0;
    rusage usage{};
    while (wait4(pid_, &raw, 0, &usage) < 0 && errno == EINTR) {
    }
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
