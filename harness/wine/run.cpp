// triangle-wine: runs the Windows build as a user gets it, under Wine, and writes what it did
// as the observer's trace, so that a session runs it like any other program.
//
//   triangle-wine ZIP [ARGUMENT...]      the zip's files, unpacked into a fresh folder, run in
//                                        a fresh Wine prefix with the arguments
//   triangle-wine --make-prefix DIR      makes the prefix that each run copies
//   triangle-wine --without-console ZIP [ARGUMENT...]
//                                        the same run, started as Explorer starts it: no
//                                        console and no standard streams (without-console.exe,
//                                        which writes the text of each message box the program
//                                        shows on this command's standard output)
//
// A run works in $XDG_RUNTIME_DIR/wine (the session's private folder): the unpacked folder,
// where the forwarding SDL.dll stands in front of the real one (renamed SDLreal.dll), and the
// prefix, hard links to the one made beforehand but for the registry, which Wine rewrites.
// Wine's debug channels give the program's calls: +opengl every GL call, +debugstr the
// forwarding DLL's reports of the SDL calls, +loaddll the modules loaded, +file the files
// opened; +pid tells the program's process from Wine's own. They are written, in the order
// they came, to TRIANGLE_OBSERVER_LOG as the records of records.h (see wine.h), each line cut and
// the whole capped as the observer cuts and caps its own (TRIANGLE_OBSERVER_TRACE_CAP); what else
// reaches the standard error stream is the program's own: it goes to this command's, and to the
// trace as the program's writes on stderr. It exits as the program did (128 and the signal's number
// where a signal ended Wine), or with 125 where it could not do its part (exit_codes.h), and ends
// the prefix's Wine processes, even when it is killed itself.
#include "environment.h"
#include "exit_codes.h"
#include "process.h"
#include "records.h"
#include "wine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

[[noreturn]] void give_up(const std::string &why)
{
    std::cerr << "triangle-wine: " << why << "\n";
    std::exit(harness::exit_harness_failed);
}

void run_or_give_up(const std::string &command, const std::vector<std::string> &arguments,
                    const harness::environment_changes &changes = {})
{
    const harness::command_result result = harness::run_command(command, arguments, changes);
    if (result.status != harness::exited_with(0)) {
        give_up(command + " failed (" + result.status.describe() + "): " + result.errors);
    }
}

// What every Wine command of a run has in its environment: its prefix, no prompts to
// install Mono or Gecko, and no menu builder. Wine's desktop starts winemenubuilder.exe,
// which makes the desktop's menu and MIME folders under the home folder (~/.config/menus,
// ~/.local/share/applications, mime/packages and their kin), and in a fresh Debian 12 left
// files in some of them.
harness::environment_changes wine_environment(const std::string &prefix)
{
    return {{"WINEPREFIX", prefix},
            {"WINEDLLOVERRIDES", "mscoree=;mshtml=;winemenubuilder.exe=d"},
            // Arguments reach Wine as UTF-8.
            {"LANG", "C.UTF-8"},
            {"LC_ALL", std::nullopt}};
}

// Debian's Wine keeps its server's lock and socket in a folder of its own in the temporary
// folder, wine-XXXXXX, which the prefix's file `wineserver` names, and leaves it there when the
// server ends: it goes once the prefix's Wine processes have ended, with that file.
void remove_server_folder(const std::string &prefix)
{
    const std::string name = harness::read_file(prefix + "/wineserver");
    std::error_code ignored;
    if (name.rfind("wine-", 0) == 0 && name.find('/') == std::string::npos) {
        fs::remove_all(fs::temp_directory_path(ignored) / name, ignored);
    }
    fs::remove(prefix + "/wineserver", ignored);
}

int make_prefix(const std::string &prefix)
{
    fs::remove_all(prefix);
    harness::environment_changes changes = wine_environment(prefix);
    changes["DISPLAY"] = std::nullopt;
    changes["WINEDEBUG"] = "-all";
    run_or_give_up("wineboot", {"-u"}, changes);
    run_or_give_up("wineserver", {"-w"}, changes);
    remove_server_folder(prefix);
    return harness::exit_ok;
}

// A copy of the prefix made beforehand: hard links, but for the registry files, which Wine
// replaces as it runs. Where the copy goes to another file system (a /tmp of its own, as a
// tmpfs is), symbolic links stand in for the hard links.
void copy_prefix(const std::string &from, const std::string &to)
{
    const harness::command_result linked = harness::run_command("cp", {"-al", from, to});
    if (linked.status != harness::exited_with(0)) {
        fs::remove_all(to);
        run_or_give_up("cp", {"-as", fs::absolute(from).string(), to});
    }
    for (const auto &entry : fs::directory_iterator(to)) {
        if (entry.path().extension() == ".reg") {
            const fs::path &linked = entry.path();
            fs::copy_file(fs::path(from) / linked.filename(), linked.string() + ".copy");
            fs::rename(linked.string() + ".copy", linked);
        }
    }
    // A server folder of the copy's own, made by its first Wine process, which the run removes.
    fs::remove(to + "/wineserver");
}

// Ends the prefix's Wine processes once this one ends, however it ends: a child that waits
// for the pipe to close. A byte on the pipe first says that they have been ended already.
int start_guard(const std::string &prefix)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        give_up(std::string("cannot start the guard: pipe2: ") + std::strerror(errno));
    }
    const pid_t guard = fork();
    if (guard < 0) {
        give_up(std::string("cannot start the guard: fork: ") + std::strerror(errno));
    }
    if (guard == 0) {
        close(fds[1]);
        if (setsid() < 0) {
            _exit(127);
        }
        char done = 0;
        if (read(fds[0], &done, 1) == 1) {
            _exit(0);
        }
        setenv("WINEPREFIX", prefix.c_str(), 1);
        const pid_t killer = fork();
        if (killer == 0) {
            execlp("wineserver", "wineserver", "-k", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        while (killer > 0 && waitpid(killer, &status, 0) < 0 && errno == EINTR) {
        }
        remove_server_folder(prefix);
        _exit(0);
    }
    close(fds[0]);
    return fds[1];
}

// The trace, written as the observer writes its own (records.h): a line at most line_size
// bytes long, a longer one cut as the observer cuts it, and once the cap's note is written,
// nothing more.
struct trace_file {
    std::string path;
    int fd = -1;
    long long cap = 0, written = 0;
    bool full = false;
};

trace_file open_trace(const std::string &path)
{
    trace_file trace;
    trace.path = path;
    trace.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (trace.fd < 0) {
        give_up("cannot open the trace " + path + ": " + std::strerror(errno));
    }
    trace.cap = harness::trace_cap(harness::environment(harness::variable::observer_trace_cap));
    trace.written = lseek(trace.fd, 0, SEEK_END);
    return trace;
}

void append(trace_file &trace, const std::string &record)
{
    char line[harness::line_size];
    const int stamp = std::snprintf(line, sizeof line, "%lld ",
                                    static_cast<long long>(harness::monotonic_nanoseconds()));
    const std::size_t room = sizeof line - 1 - static_cast<std::size_t>(stamp);
    const std::size_t kept = std::min(record.size(), room);
    std::memcpy(line + stamp, record.data(), kept);
    line[static_cast<std::size_t>(stamp) + kept] = '\0';
    const int length =
        record.size() > room ? harness::cut_line(line, stamp) : stamp + static_cast<int>(kept);
    const int whole =
        harness::capped_line(line, stamp, length, trace.written, trace.cap, trace.full);
    if (whole > 0 && write(trace.fd, line, static_cast<std::size_t>(whole)) != whole) {
        give_up("cannot write the trace " + trace.path + ": " + std::strerror(errno));
    }
    trace.written += whole;
}

int run(const std::string &zip, const std::vector<std::string> &arguments, bool without_console)
{
    const std::string work =
        harness::environment_or(harness::variable::xdg_runtime_dir, fs::temp_directory_path()) +
        "/wine";
    const std::string folder = work + "/triangle", prefix = work + "/prefix";
    trace_file trace =
        open_trace(harness::environment_or(harness::variable::observer_log, work + "/calls.log"));
    fs::remove_all(work);
    fs::create_directories(folder);
    run_or_give_up("unzip", {"-q", zip, "-d", folder});
    fs::rename(folder + "/SDL.dll", folder + "/SDLreal.dll");
    fs::copy_file(harness::environment(harness::variable::wine_forwarder), folder + "/SDL.dll");
    copy_prefix(harness::environment(harness::variable::wine_prefix), prefix);
    const int guard = start_guard(prefix);

    // Started in its folder, as Explorer starts a program.
    if (chdir(folder.c_str()) != 0) {
        give_up("cannot enter " + folder);
    }
    harness::environment_changes changes = wine_environment(prefix);
    changes["WINEDEBUG"] = harness::wine_debug_channels;
    std::vector<std::string> command{"triangle.exe"};
    if (without_console) {
        command.insert(command.begin(), TRIANGLE_WINE_WITHOUT_CONSOLE);
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    harness::process wine;
    wine.start("wine", command, changes, work + "/stdout", work + "/stderr");

    harness::wine_translation translation("triangle.exe", prefix);
    // A record goes to the trace; the program's own text to this command's stderr too.
    auto write_out = [&](const harness::wine_line &line, const char *end_of_line) {
        if (line.record) {
            append(trace, *line.record);
        }
        if (line.program_stderr) {
            std::cerr << *line.program_stderr << end_of_line << std::flush;
        }
    };
    std::size_t read_up_to = 0;
    std::string unfinished;
    auto take_in = [&] {
        std::ifstream file(work + "/stderr", std::ios::binary);
        file.seekg(static_cast<std::streamoff>(read_up_to));
        std::string added{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        read_up_to += added.size();
        unfinished += added;
        std::size_t start = 0;
        for (std::size_t end; (end = unfinished.find('\n', start)) != std::string::npos;
             start = end + 1) {
            write_out(translation.read(unfinished.substr(start, end - start)), "\n");
        }
        unfinished.erase(0, start);
    };
    std::optional<harness::exit_status> status;
    while (!(status = wine.wait_for_exit(std::chrono::milliseconds(0)))) {
        take_in();
        usleep(2000);
    }
    take_in();
    if (!unfinished.empty()) {
        write_out(translation.read(unfinished, false), "");
    }
    std::cout << harness::read_file(work + "/stdout") << std::flush;

    // The server's folder goes even when ending the server fails, before the run gives up.
    const harness::command_result ended =
        harness::run_command("wineserver", {"-k"}, {{"WINEPREFIX", prefix}});
    remove_server_folder(prefix);
    if (ended.status != harness::exited_with(0)) {
        give_up("wineserver failed (" + ended.status.describe() + "): " + ended.errors);
    }
    if (write(guard, "x", 1) != 1) {
        give_up("cannot tell the guard that Wine has ended");
    }
    return status->exited ? status->code : 128 + status->signal;
}

} // namespace

int main(int argc, char **argv)
{
    // The session preloads its observer, which has nothing to watch here nor in the commands
    // this one starts.
    unsetenv("LD_PRELOAD");
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "--make-prefix") {
        try {
            return make_prefix(arguments[1]);
        } catch (const std::exception &error) {
            give_up(error.what());
        }
    }
    const bool without_console = !arguments.empty() && arguments[0] == "--without-console";
    const std::size_t zip = without_console ? 1 : 0;
    if (arguments.size() <= zip || arguments[zip].rfind("--", 0) == 0) {
        std::cerr << "usage: triangle-wine [--without-console] ZIP [ARGUMENT...] | "
                     "triangle-wine --make-prefix DIR\n";
        return harness::exit_usage;
    }
    // Whatever fails on the way (a file that cannot be copied or renamed, a command that
    // cannot be started) ends this command as one that could not do its part, naming it.
    try {
        return run(arguments[zip],
                   {arguments.begin() + static_cast<std::ptrdiff_t>(zip) + 1, arguments.end()},
                   without_console);
    } catch (const std::exception &error) {
        give_up(error.what());
    } catch (...) {
        give_up("an exception that names nothing");
    }
}
