// triangle-trace-bench: how long the harness takes to read a trace at the observer's cap, and
// how much memory the reading takes, for two runs that reach it: one that keeps its shape to
// the cap, so that every call is kept, and one that breaks at once and spins there, as a
// program that polls instead of waiting does. Prints a Markdown section with the figures, as
// the median, minimum and maximum of several reads, each in a process of its own, and appends
// it to a file.
//
// It ends as every tool of the harness does (exit_codes.h): 2 for a wrong command line, 125
// when it cannot measure.
#include "exit_codes.h"
#include "process.h"
#include "trace.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// The observer's cap, and the room it keeps at the end for the note that says it was reached.
constexpr std::int64_t cap = 32LL << 20;
constexpr std::int64_t note_room = 64;

// A log file being written as the observer writes one: a time stamp and a record a line, up
// to the cap, and then the note that ends it.
class capped_log
{
  public:
    explicit capped_log(const std::string &path) : file_(path, std::ios::binary) {}
    // Writes the call's line; false once the cap is reached, the note written instead.
    bool write(const harness::call &logged)
    {
        const std::string line = std::to_string(now_) + " " + logged.text + "\n";
        now_ += 1700;
        if (written_ + static_cast<std::int64_t>(line.size()) > cap - note_room) {
            const std::string note =
                std::to_string(now_) + " " +
                harness::make_call(harness::trace_cap_note_record, {harness::integer_field(cap)})
                    .text +
                "\n";
            file_ << note;
            written_ += static_cast<std::int64_t>(note.size());
            ++lines_;
            return false;
        }
        file_ << line;
        written_ += static_cast<std::int64_t>(line.size());
        ++lines_;
        return true;
    }
    bool write(const std::vector<harness::call> &calls)
    {
        return std::all_of(calls.begin(), calls.end(),
                           [this](const harness::call &logged) { return write(logged); });
    }
    std::int64_t lines() const
    {
        return lines_;
    }
    void close()
    {
        file_.close();
        if (!file_) {
            throw std::runtime_error("cannot write the trace");
        }
    }

  private:
    std::ofstream file_;
    std::int64_t now_ = 1234567890123456; // CLOCK_MONOTONIC, some days after boot
    std::int64_t written_ = 0, lines_ = 0;
};

harness::call record(const std::string &text)
{
    const auto read = harness::read_call(text);
    if (!read) {
        throw std::logic_error("\"" + text + "\" is no record of records.h");
    }
    return *read;
}

std::vector<harness::call> records(std::initializer_list<const char *> texts)
{
    std::vector<harness::call> result;
    for (const char *text : texts) {
        result.push_back(record(text));
    }
    return result;
}

// SDL's start, the libraries mapped, and the exposure that asks for the first frame.
std::vector<harness::call> opening()
{
    return records({"note loaded /usr/lib/x86_64-linux-gnu/libSDL-1.2.so.0.11.5",
                    "note loaded /usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0.0.0", "SDL_Init 32 = 0",
                    R"(SDL_WM_SetCaption "Mon premier programme OpenGL !" NULL)",
                    "SDL_SetVideoMode 640 480 32 2 = surface", "SDL_VideoDriverName = x11",
                    "SDL_PushEvent type 17 = 0"});
}

// One turn of the loop, as the observer logs it: the wait, the event with its notes, and its
// frame.
std::vector<harness::call> turn(int type, const std::string &note)
{
    std::vector<harness::call> calls = records({"SDL_WaitEvent"});
    calls.push_back(record("SDL_WaitEvent = 1 type " + std::to_string(type)));
    calls.push_back(record("note pending 0"));
    if (!note.empty()) {
        calls.push_back(record(note));
    }
    calls.insert(calls.end(), harness::frame().begin(), harness::frame().end());
    return calls;
}

struct made_trace {
    std::string label;
    std::string path;
    std::int64_t lines = 0;
};

// A run that keeps its shape to the cap: its exposure's frame, then a frame for each pointer
// motion.
made_trace shaped_run(const harness::temporary_directory &directory)
{
    made_trace made{"A run that keeps its shape", directory.file("shaped.log"), 0};
    capped_log log(made.path);
    bool room = log.write(opening()) && log.write(turn(harness::sdl_video_expose, ""));
    for (int i = 0; room; ++i) {
        room = log.write(turn(harness::sdl_mouse_motion, "note motion " + std::to_string(i % 640) +
                                                             " " + std::to_string(i / 640 % 480) +
                                                             " 0"));
    }
    log.close();
    made.lines = log.lines();
    return made;
}

// A run that polls where it should wait: it breaks at its first poll, and spins there.
made_trace polling_run(const harness::temporary_directory &directory)
{
    made_trace made{"A run that breaks at once", directory.file("polling.log"), 0};
    capped_log log(made.path);
    const harness::call poll = record("SDL_PollEvent = 0");
    for (bool room = log.write(opening()); room;) {
        room = log.write(poll);
    }
    log.close();
    made.lines = log.lines();
    return made;
}

// A value of /proc/self/status, in KiB.
long status_kib(const std::string &key)
{
    std::istringstream status(harness::read_file("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    throw std::runtime_error("/proc/self/status has no " + key);
}

struct reading {
    double seconds = 0;
    double peak_mib = 0; // the peak resident memory while reading, over what was held before
    std::size_t kept = 0;
    bool failed = false;   // the trace's reading found the break of its rules
    bool measured = false; // the figures are there
};

// Reads the trace in a process of its own, so that no read finds the memory of one before it
// still held: the child's figures come back through a pipe.
reading read_once(const made_trace &made)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child == 0) {
        close(pipe_ends[0]);
        reading result;
        try {
            // The peak resident memory starts again from what the process holds now.
            std::ofstream("/proc/self/clear_refs") << "5";
            const long before = status_kib("VmRSS");
            result.failed = status_kib("VmHWM") > before + 1024; // not reset: no figure
            if (!result.failed) {
                harness::trace read(made.path);
                const auto start = std::chrono::steady_clock::now();
                read.refresh();
                result.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                result.peak_mib = static_cast<double>(status_kib("VmHWM") - before) / 1024;
                result.kept = read.calls().size();
                result.failed = !read.problem().ok();
                result.measured = true;
            }
        } catch (const std::exception &error) {
            std::fprintf(stderr, "triangle-trace-bench: %s\n", error.what());
        }
        const bool sent =
            write(pipe_ends[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        _exit(sent ? 0 : 1);
    }
    close(pipe_ends[1]);
    reading result;
    const ssize_t got = read(pipe_ends[0], &result, sizeof result);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof result) || !result.measured) {
        throw std::runtime_error("the read of " + made.label +
                                 " gave no figures (could it reset its peak resident memory "
                                 "through /proc/self/clear_refs?)");
    }
    return result;
}

std::string cell(std::vector<double> values, int decimals)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median =
        values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    auto format = [decimals](double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return std::string(text);
    };
    std::string shown = format(median);
    if (values.size() == 1 || format(values.front()) == format(values.back())) {
        return shown;
    }
    return shown + " (" + format(values.front()) + "–" + format(values.back()) + ")";
}

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

int main(int argc, char **argv)
{
    try {
        int runs = 5;
        std::string output;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (i + 1 >= argc) {
                throw usage_error(argument + " needs a value");
            }
            if (argument == "--runs") {
                runs = std::stoi(argv[++i]);
            } else if (argument == "--output") {
                output = argv[++i];
            } else {
                throw usage_error("unknown argument " + argument);
            }
        }
        if (runs < 1 || output.empty()) {
            throw usage_error("usage: triangle-trace-bench [--runs N] --output FILE");
        }

        harness::temporary_directory directory;
        const std::vector<made_trace> traces = {shaped_run(directory), polling_run(directory)};
        std::vector<std::vector<reading>> readings(traces.size());
        for (std::size_t t = 0; t < traces.size(); ++t) {
            for (int run = 1; run <= runs; ++run) {
                std::fprintf(stderr, "[%d/%d] reading a trace at its cap: %s\n",
                             static_cast<int>(t) * runs + run,
                             static_cast<int>(traces.size()) * runs, traces[t].label.c_str());
                readings[t].push_back(read_once(traces[t]));
                if (!readings[t].back().failed) {
                    throw std::runtime_error(traces[t].label + ": the trace at its cap did not "
                                                               "fail, though it reached the cap");
                }
            }
        }

        std::ostringstream table;
        table << "| Figure |";
        for (const made_trace &made : traces) {
            table << " " << made.label << " |";
        }
        table << "\n|---|";
        for (std::size_t t = 0; t < traces.size(); ++t) {
            table << "---:|";
        }
        table << "\n";
        const auto row = [&](const char *name, auto value) {
            table << "| " << name << " |";
            for (std::size_t t = 0; t < traces.size(); ++t) {
                table << " " << value(t) << " |";
            }
            table << "\n";
        };
        const auto each = [&](std::size_t t, auto figure) {
            std::vector<double> values;
            for (const reading &one : readings[t]) {
                values.push_back(figure(one));
            }
            return values;
        };
        row("Lines of the trace", [&](std::size_t t) { return std::to_string(traces[t].lines); });
        row("Calls kept", [&](std::size_t t) {
            return cell(each(t, [](const reading &one) { return static_cast<double>(one.kept); }),
                        0);
        });
        row("Time to read it (s)", [&](std::size_t t) {
            return cell(each(t, [](const reading &one) { return one.seconds; }), 2);
        });
        row("Peak memory while reading it (MiB)", [&](std::size_t t) {
            return cell(each(t, [](const reading &one) { return one.peak_mib; }), 2);
        });
        row("Peak memory over the trace's size", [&](std::size_t t) {
            return cell(
                each(t, [](const reading &one) { return one.peak_mib / (cap / 1048576.0); }), 2);
        });
        std::fputs(table.str().c_str(), stdout);

        std::ofstream file(output, std::ios::app);
        file << "\n## Reading a trace at its cap\n\n"
             << table.str() << "\n"
             << "- Each trace is written as the observer writes one, up to its cap of "
             << (cap >> 20)
             << " MiB and the note that ends it, and read whole by one refresh of the harness's "
                "trace, "
             << runs
             << " times, each time in a new process. The time is the wall time of the refresh; the "
                "memory is the peak "
                "resident memory of the process while it read, over what it held before "
                "(VmHWM, reset through /proc/self/clear_refs).\n"
             << "- The run that keeps its shape draws a frame for each pointer motion, every "
                "call of it kept; the one that breaks at once polls for events where it should "
                "wait, and spins there.\n";
        if (!file.good()) {
            throw std::runtime_error("cannot write " + output);
        }
    } catch (const usage_error &error) {
        std::fprintf(stderr, "triangle-trace-bench: %s\n", error.what());
        return harness::exit_usage;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "triangle-trace-bench: %s\n", error.what());
        return harness::exit_harness_failed;
    }
    return harness::exit_ok;
}
