// A child process started with its own environment and output files. It leads a process group
// of its own, which ends with it, and it ends with the harness, however the harness ends.
#ifndef TRIANGLE_HARNESS_PROCESS_H
#define TRIANGLE_HARNESS_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace harness
{

// How a process ended: either an exit code or the signal that killed it.
struct exit_status {
    bool exited = false;
    int code = -1;
    int signal = 0;
    double cpu_seconds = 0; // user and system time of the process and its threads
    long peak_resident_kib = 0;

    // "exit status 1", "killed by signal Killed" or "still running", for messages.
    std::string describe() const;
};

// An end to compare with, as EXPECT_EQ(result.status, harness::exited_with(0)): every exit
// status is compared so, by its fields, and printed by describe().
exit_status exited_with(int code);
// The same end: exited with the same code, or killed by the same signal, whatever it cost.
bool operator==(const exit_status &one, const exit_status &other);
bool operator!=(const exit_status &one, const exit_status &other);
std::ostream &operator<<(std::ostream &out, const exit_status &status);

// Changes to the inherited environment: a value to set, or std::nullopt to unset.
using environment_changes = std::map<std::string, std::optional<std::string>>;

class process
{
  public:
    process() = default;
    process(const process &) = delete;
    process &operator=(const process &) = delete;
    ~process();

    // Starts `path` (looked up in PATH when it has no slash) with `arguments` (argv[1] on),
    // standard input from /dev/null and standard output and error into the given files. It
    // starts with every signal's default handling, or with SIGINT ignored, in a process group
    // of its own, and of this process's descriptors it has only `inherited`, besides its
    // standard streams. The kernel kills it when the thread that started it ends, so start it
    // from one that outlives it. SIGINT, SIGTERM and SIGHUP, where they would end the harness,
    // end every such group first; and however the harness ends, the watchdog that the first
    // child starts ends them after it (SIGKILL, an abort or a segfault included).
    void start(const std::string &path, const std::vector<std::string> &arguments,
               const environment_changes &changes, const std::string &stdout_path,
               const std::string &stderr_path, bool sigint_ignored = false,
               const std::vector<int> &inherited = {});

    pid_t pid() const
    {
        return pid_;
    }
    bool running();
    // Waits for the end for at most `timeout`; no value if it is still running then. Once it
    // has ended, whatever is left of its group is killed.
    std::optional<exit_status> wait_for_exit(std::chrono::milliseconds timeout);
    void send_signal(int signal_number);
    // SIGTERM, and SIGKILL if it has not ended after `grace`; nothing happens if it has
    // ended already.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // SIGKILL to its whole group, then reaps it; nothing happens if it has ended already.
    void kill_and_reap() noexcept;

  private:
    // Reaps the process if it has ended, waiting for that when `block`; says whether it had.
    bool reap(bool block);

    pid_t pid_ = -1;
    std::optional<exit_status> status_;
};

// Checks `ready` every `interval` until it holds, for at most `timeout`; says whether it did.
// Every wait of the harness goes through here.
bool poll_until(std::chrono::milliseconds timeout, const std::function<bool()> &ready,
                std::chrono::milliseconds interval = std::chrono::milliseconds(5));

// What a command that ran to its end said, and how it ended.
struct command_result {
    exit_status status; // "still running" when it was ended for taking longer than allowed
    std::string output, errors;
};

// Runs a command to its end, or kills it after `timeout`, with its output captured.
command_result run_command(const std::string &path, const std::vector<std::string> &arguments,
                           const environment_changes &changes = {},
                           std::chrono::seconds timeout = std::chrono::seconds(300));

std::string read_file(const std::string &path);

// A private directory (mode 0700) removed with everything in it at the end of its scope.
class temporary_directory
{
  public:
    temporary_directory();
    temporary_directory(const temporary_directory &) = delete;
    temporary_directory &operator=(const temporary_directory &) = delete;
    ~temporary_directory();
    const std::string &path() const
    {
        return path_;
    }
    std::string file(const std::string &name) const
    {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

} // namespace harness

#endif
