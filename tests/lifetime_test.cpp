// A run ends with the test process that started it, however that process ends: killed with
// SIGKILL, or ended by SIGTERM, SIGINT or SIGHUP, it leaves no process of its run behind, neither
// the program nor its display server nor Wine's processes.
#include "process.h"
#include "session.h"
#include "x_display.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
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

// How the test process ends: the signal, as the kernel, ctest or a terminal sends it.
struct ending_case {
    const char *name;
    int signal_number;
};

const ending_case endings[] = {
    {"killed", SIGKILL},
    {"terminated", SIGTERM},
    {"interrupted", SIGINT},
    {"hung_up", SIGHUP},
};

class lifetime : public ::testing::TestWithParam<ending_case>
{
};

} // namespace

TEST_P(lifetime, a_test_process_ended_mid_run_leaves_no_process_of_its_run)
{
    const int signal_number = GetParam().signal_number;
    const harness::runtime runtime = harness::runtime::from_environment();
    // Every process of the run inherits the mark from the test process; its files go here too.
    harness::temporary_directory directory;
    const std::string mark = "TRIANGLE_RUN_MARK=" + directory.path();
    // sway, run as nobody under root, passes through it to the session's directory.
    chmod(directory.path().c_str(), 0711);
    harness::process holder;
    holder.start(TRIANGLE_HOLD, {directory.file("started")},
                 {{"TRIANGLE_RUN_MARK", directory.path()}, {"TMPDIR", directory.path()}},
                 directory.file("stdout"), directory.file("stderr"));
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
    if (runtime.is_windows()) {
        ASSERT_TRUE(has_name(running, "wineserver"))
            << "no wineserver among the run's processes:" << listed(running);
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
