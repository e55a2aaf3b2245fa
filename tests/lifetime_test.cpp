// A run ends with the test process that started it, however that process ends: killed with
// SIGKILL, ended by SIGTERM, SIGINT or SIGHUP, or by an abort or a segfault of its own, it leaves
// no process of its run behind, neither the program nor its display server nor Wine's
// processes; nor a helper that the program's wrapper leaves in the program's group.
// And no process of a run holds a descriptor of the test process's, and its trace, written by
// the observer or, under Wine, by triangle-wine, ends at its cap.
#include "exit_codes.h"
#include "fixture.h"
#include "process.h"
#include "session.h"
#include "skip.h"
#include "x_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

struct marked_process {
    std::string pid, name;
};

// The processes that have `variable` in their environment, as /proc shows them.
std::vector<marked_process> processes_with(const std::string &variable)
{
    std::vector<marked_process> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string pid = entry->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string environment = '\0' + harness::read_file(entry->path() / "environ");
        if (environment.find('\0' + variable + '\0') != std::string::npos) {
            found.push_back({pid, first_line(harness::read_file(entry->path() / "comm"))});
        }
    }
    return found;
}

std::string listed(const std::vector<marked_process> &processes)
{
    std::string list;
    for (const marked_process &process : processes) {
        list += " " + process.name + " (" + process.pid + ")";
    }
    return list.empty() ? " none" : list;
}

// Whether one of `processes` has a name that begins with `name` (Wine's server is
// "wineserver64" on a 64-bit system).
bool has_name(const std::vector<marked_process> &processes, const std::string &name)
{
    for (const marked_process &process : processes) {
        if (process.name.compare(0, name.size(), name) == 0) {
            return true;
        }
    }
    return false;
}

// How the test process ends: the signal, as the kernel, ctest or a terminal sends it, or as
// the process sends it itself when it aborts or makes a bad access. `wrapped`: the program runs
// under a wrapper that leaves a helper of its own in the program's group, which does not end
// with the display, as the program does.
struct ending_case {
    const char *name;
    int signal_number;
    bool wrapped = false;
};

const ending_case endings[] = {
    {"killed", SIGKILL},
    {"terminated", SIGTERM},
    {"interrupted", SIGINT},
    {"hung_up", SIGHUP},
    {"aborted", SIGABRT},
    {"segfaulted", SIGSEGV},
    {"killed_with_a_wrapped_program", SIGKILL, true},
    {"aborted_with_a_wrapped_program", SIGABRT, true},
    {"terminated_with_a_wrapped_program", SIGTERM, true},
};

// That wrapper, as TRIANGLE_WRAPPER gives it: its helper sleeps, and it becomes the program.
const char *const keeping_wrapper = "sh\n-c\nsleep 1000000 & exec \"$@\"\nsh";

class lifetime : public ::testing::TestWithParam<ending_case>
{
};

} // namespace

TEST_P(lifetime, a_test_process_ended_mid_run_leaves_no_process_of_its_run)
{
    const int signal_number = GetParam().signal_number;
    const harness::runtime runtime = harness::runtime::from_environment();
    const harness::host_traits traits = harness::make_host(runtime)->traits();
    if (GetParam().wrapped && traits.has_own_runner) {
        SKIP_BECAUSE("the host runs the program under a runner of its own (triangle-wine for "
                     "the Windows runtime), whose own cases these are");
    }
    // Every process of the run inherits the mark from the test process; its files go here too.
    harness::temporary_directory directory;
    const std::string mark = "TRIANGLE_RUN_MARK=" + directory.path();
    // sway, run as nobody under root, passes through it to the session's directory.
    ASSERT_EQ(chmod(directory.path().c_str(), 0711), 0) << "cannot open " << directory.path();
    harness::process holder;
    // A sanitized test process leaves an abort and a bad access to the kernel, as any other.
    harness::environment_changes changes = {{"TRIANGLE_RUN_MARK", directory.path()},
                                            {"TMPDIR", directory.path()},
                                            {"ASAN_OPTIONS", "handle_segv=0:handle_abort=0"}};
    if (GetParam().wrapped) {
        std::string wrapper = keeping_wrapper;
        for (const std::string &word : runtime.wrapper) {
            wrapper += "\n" + word;
        }
        changes["TRIANGLE_WRAPPER"] = wrapper;
    }
    holder.start(TRIANGLE_HOLD, {directory.file("started")}, changes, directory.file("stdout"),
                 directory.file("stderr"));
    std::string started;
    harness::poll_until(std::chrono::seconds(60), [&] {
        started = harness::read_file(directory.file("started"));
        return !started.empty() || !holder.running();
    });
    ASSERT_FALSE(started.empty()) << "the test process did not start the program: "
                                  << (holder.running() ? "still running"
                                                       : holder.wait_for_exit({})->describe())
                                  << "; on stderr:\n"
                                  << harness::read_file(directory.file("stderr"));
    const std::string program = first_line(started);

    const std::vector<marked_process> running = processes_with(mark);
    const std::string server = runtime.display == "wayland" ? "sway" : "Xvfb";
    bool program_seen = false;
    for (const marked_process &process : running) {
        program_seen = program_seen || process.pid == program;
    }
    ASSERT_TRUE(program_seen) << "the program (" << program
                              << ") is not among the run's processes:" << listed(running);
    ASSERT_TRUE(has_name(running, server))
        << "no " << server << " among the run's processes:" << listed(running);
    if (GetParam().wrapped) {
        ASSERT_TRUE(has_name(running, "sleep"))
            << "no helper of the wrapper's among the run's processes:" << listed(running);
    }
    if (!traits.companion.empty()) {
        ASSERT_TRUE(has_name(running, traits.companion))
            << "no " << traits.companion << " among the run's processes:" << listed(running);
    }

    // The sockets of the run's X servers, which a server killed with the test process leaves
    // in /tmp, and which the test process can no longer remove.
    std::vector<harness::x_socket> sockets;
    for (const marked_process &process : running) {
        if (process.name == "Xvfb") {
            sockets.push_back(harness::x_server_socket(std::stoi(process.pid)));
        }
    }
    holder.send_signal(signal_number);
    const std::optional<harness::exit_status> status =
        holder.wait_for_exit(std::chrono::seconds(5));
    ASSERT_TRUE(status && status->signal == signal_number)
        << "the test process did not end by signal " << signal_number << ": "
        << (status ? status->describe() : "still running");
    std::vector<marked_process> left;
    const bool ended = harness::poll_until(std::chrono::seconds(2), [&] {
        left = processes_with(mark);
        return left.empty();
    });
    EXPECT_TRUE(ended) << "2 s after the test process ended, its run still had:" << listed(left)
                       << "\nof the run's processes before:" << listed(running);
    for (const marked_process &process : left) {
        ::kill(std::stoi(process.pid), SIGKILL);
    }
    for (const harness::x_socket &socket : sockets) {
        harness::remove_x_server_leftovers(socket);
    }
}

INSTANTIATE_TEST_SUITE_P(ends, lifetime, ::testing::ValuesIn(endings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(descriptors, no_process_of_a_run_holds_one_of_the_test_processs)
{
    // A descriptor left open across exec, as a library of the test process might leave one.
    harness::temporary_directory directory;
    const std::string marked = directory.file("marked");
    const int fd = open(marked.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0) << "cannot open " << marked;
    std::vector<std::string> holders;
    {
        harness::session run(harness::runtime::from_environment());
        const harness::check started = run.start();
        ASSERT_EQ(started, "");
        const std::string own = std::to_string(getpid());
        std::error_code error;
        for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string pid = entry->path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos || pid == own) {
                continue;
            }
            std::error_code unreadable;
            for (std::filesystem::directory_iterator open_fd(entry->path() / "fd", unreadable),
                 last;
                 !unreadable && open_fd != last; open_fd.increment(unreadable)) {
                std::error_code gone;
                if (std::filesystem::read_symlink(open_fd->path(), gone) == marked) {
                    holders.push_back(first_line(harness::read_file(entry->path() / "comm")) +
                                      " (" + pid + ", descriptor " +
                                      open_fd->path().filename().string() + ")");
                }
            }
        }
        EXPECT_EQ(run.finish(), "");
    }
    close(fd);
    EXPECT_EQ(holders, std::vector<std::string>()) << "they hold " << marked;
}

TEST_F(triangle_run, trace_ends_at_its_cap_and_fails_the_run)
{
    // A cap that the start-up alone goes past: the observer stops there with a note, and the
    // harness's next wait fails at once with it, whatever the program does next.
    const std::size_t cap = 1024;
    const harness::check problem =
        run_->start({}, {{{"TRIANGLE_OBSERVER_TRACE_CAP", std::to_string(cap)}}});
    EXPECT_EQ(problem.kind(), harness::outcome::failed) << problem;
    EXPECT_NE(problem.problem().find(": trace too long: the observer stopped writing it at its cap "
                                     "of 1024 bytes, after "),
              std::string::npos)
        << problem;
    const std::string trace = harness::read_file(run_->log().path());
    EXPECT_LE(trace.size(), cap);
    const std::size_t last = trace.rfind('\n', trace.size() - 2) + 1;
    EXPECT_EQ(trace.substr(trace.find(' ', last) + 1), "note trace too long 1024\n") << trace;
    const harness::check finished = run_->finish();
    EXPECT_EQ(finished.kind(), harness::outcome::failed) << finished;
    EXPECT_NE(finished.problem().find("trace too long"), std::string::npos) << finished;
}

namespace
{

// A call of the harness's that the system makes fail (see faults.cpp), and what the test
// process's one line then says; `display`, where only that display's session makes the call.
struct failed_call_case {
    const char *call;
    std::string named;
    const char *display = nullptr;
};

void PrintTo(const failed_call_case &failed, std::ostream *out)
{
    *out << failed.call;
}

const failed_call_case failed_calls[] = {
    {"mkdir", "cannot make "}, {"chmod", "private", "wayland"}, {"setpgid", ": setpgid: "},
    {"prctl", ": prctl: "},    {"rename", "cannot rename "},
};

class failed_call : public ::testing::TestWithParam<failed_call_case>
{
};

} // namespace

TEST_P(failed_call, ends_the_test_process_as_one_that_could_not_do_its_part_naming_it)
{
    const failed_call_case &failed = GetParam();
    const harness::runtime runtime = harness::runtime::from_environment();
    if (failed.display != nullptr && runtime.display != failed.display) {
        SKIP_BECAUSE(std::string("only a session on ") + failed.display + " calls " + failed.call);
    }
    harness::temporary_directory directory;
    ASSERT_EQ(chmod(directory.path().c_str(), 0711), 0) << "cannot open " << directory.path();
    harness::process holder;
    holder.start(TRIANGLE_HOLD, {directory.file("started")},
                 {{"LD_PRELOAD", TRIANGLE_FAULTS},
                  {"TRIANGLE_FAULT", failed.call},
                  {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                  {"TMPDIR", directory.path()}},
                 directory.file("stdout"), directory.file("stderr"));
    std::optional<harness::exit_status> status;
    harness::poll_until(std::chrono::seconds(60), [&] {
        status = holder.wait_for_exit(std::chrono::milliseconds(0));
        return status.has_value() || std::filesystem::exists(directory.file("started"));
    });
    const std::string errors = harness::read_file(directory.file("stderr"));
    ASSERT_TRUE(status.has_value())
        << "with " << failed.call << " failing, the test process ran on; on stderr:\n"
        << errors;
    EXPECT_EQ(*status, harness::exited_with(harness::exit_harness_failed)) << errors;
    EXPECT_NE(errors.find(failed.named), std::string::npos)
        << "with " << failed.call << " failing, no \"" << failed.named << "\" on stderr:\n"
        << errors;
    EXPECT_NE(errors.find("Operation not permitted"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(calls, failed_call, ::testing::ValuesIn(failed_calls),
                         [](const auto &info) { return std::string(info.param.call); });
