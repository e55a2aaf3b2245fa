// triangle-bench: whole-process figures of the program on each SDL 1.2 runtime it is given,
// as the median, minimum and maximum of several runs, printed as a Markdown table and
// written with a description of the machine to a Markdown file.
//
// A variant is "LABEL|RUNTIME|SDL_DIR|VERSION|NAME=VALUE...": RUNTIME is compat, sdl3 or
// classic, SDL_DIR holds the libSDL-1.2.so.0 to load (both empty for the installed one), and
// the NAME=VALUE pairs (separated by spaces) go into the program's environment.
//
// It ends as every tool of the harness does (exit_codes.h): 1 when a run of the program fails
// a check of the suite's, 2 for a wrong command line, 125 when it cannot measure.
#include "exit_codes.h"
#include "session.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One column of the table. The runtime says which SDL a session loads, and the environment is
// handed to the program when start_settled launches it.
struct variant {
    std::string label;
    harness::runtime runtime;
    // Printed as given in the machine section of the report; nothing here compares it with the
    // library that gets loaded.
    std::string version;
    harness::environment_changes environment;
};

// What the command line asks for. parse() insists that runs, events and idle_seconds are at least
// 1, so the code that divides by idle_seconds or takes a median needs no test of its own.
struct settings {
    int runs = 5;
    int events = 100;
    int idle_seconds = 3;
    // Adds one run under callgrind for each variant. Without it the two instruction rows are left
    // out of the table altogether.
    bool instructions = false;
    std::string output = "docs/benchmarks.md";
    std::vector<variant> variants;
};

// The figures, in the order of the table; each holds one value per run.
const char *const startup_to_map = "Start-up to window mapped (ms)";
const char *const startup_to_frame = "Start-up to first frame presented (ms)";
const char *const cpu_per_frame = "CPU time per frame (ms)";
const char *const wall_per_frame = "Wall time per frame (ms)";
const char *const events_kept_up_with = "Events per second it keeps up with";
const char *const frames_per_event = "Frames per delivered event";
const char *const idle_wake_ups = "Idle wake-ups per second";
const char *const idle_cpu_time = "Idle CPU time (ms)";
const char *const idle_frames = "Idle frames drawn";
const char *const peak_memory = "Peak resident memory (MiB)";
// table() recognises the two instruction rows by the word "Instructions" at the start of their
// names, so a new wording has to keep that prefix.
const char *const instructions_alone = "Instructions per frame, draw_frame alone";
const char *const instructions_whole = "Instructions per frame, whole frame";
// The rows of the table. A figure stored in the results but absent from this list is not printed,
// and a listed one without values shows a dash.
const char *const figure_names[] = {
    startup_to_map,      startup_to_frame, cpu_per_frame,      wall_per_frame,
    events_kept_up_with, frames_per_event, idle_wake_ups,      idle_cpu_time,
    idle_frames,         peak_memory,      instructions_alone, instructions_whole,
};
using figures = std::map<std::string, std::vector<double>>;

// Puts a time point of the harness on the scale of the trace's time stamps, so that measure_run
// can subtract one from the other. This holds because steady_clock reads CLOCK_MONOTONIC on Linux.
std::int64_t nanoseconds(clock_type::time_point when)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

// CPU seconds and voluntary context switches of every thread of a live process.
struct process_counters {
    // Both counters are totals since the threads began, so a figure for a period is the difference
    // of two readings.
    double cpu_seconds = 0;
    long voluntary_switches = 0;
};

// Adds up the threads listed in /proc when it is called. The process has to be running still:
// without its task directory the iterator throws, and the benchmark ends as unable to measure.
process_counters counters_of(pid_t pid)
{
    process_counters counters;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks)) {
        // The first field of schedstat is the time on a CPU, in nanoseconds.
        counters.cpu_seconds +=
            std::stod(harness::read_file(task.path().string() + "/schedstat")) / 1e9;
        std::istringstream status(harness::read_file(task.path().string() + "/status"));
        for (std::string line; std::getline(status, line);) {
            // The label has to stand at the start of the line, because the line for
            // nonvoluntary_ctxt_switches contains the same words further in.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                counters.voluntary_switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return counters;
}

// For conditions of the benchmark itself. The plain runtime_error reaches the last handler in
// main, which reports that the harness could not measure.
void require(bool condition, const std::string &what)
{
    if (!condition) {
        throw std::runtime_error(what);
    }
}

// A check of the suite's that a run did not pass: the program failed it, or the harness could
// not do its part.
struct check_failed : std::runtime_error {
    explicit check_failed(const harness::check &failed)
        : std::runtime_error(harness::describe(failed)), result(failed)
    {
    }
    // Kept whole next to the message, because main derives the exit code from it: a failure of the
    // program and one of the harness end differently.
    harness::check result;
};

// Overload for the checks that a session returns; the failed check travels on inside the
// exception.
void require(const harness::check &result)
{
    if (!result.ok()) {
        throw check_failed(result);
    }
}

// A command line it cannot take.
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws the type that main turns into the exit code for a wrong command line, where require()
// would end as a harness failure.
void require_in_usage(bool condition, const std::string &what)
{
    if (!condition) {
        throw usage_error(what);
    }
}

// Starts the program and waits until start-up has settled, as every test does. The bound is
// generous because a run under callgrind is slow.
void start_settled(harness::session &run, const variant &chosen)
{
    harness::launch_options options;
    options.environment = chosen.environment;
    options.patience = seconds(120);
    require(run.start({}, options));
}

// Ends the run and returns what the whole process used, as a copy that does not depend on the
// session. Readings from /proc, as counters_of takes them, must come before this call, since the
// process is gone afterwards.
harness::exit_status close_program(harness::session &run)
{
    require(run.close(seconds(60)));
    // Every frame of the run, and the runtime it ran on, as the suite checks them.
    require(run.finish());
    return *run.exit();
}

// Sends `count` pointer motions in paced chunks and waits for all their frames.
void paced_burst(harness::session &run, int count, milliseconds timeout)
{
    // Frames drawn earlier, at start-up or while idle, are in the log already, so the waits below
    // count from here.
    const int before = run.log().frames();
    for (int sent = 0; sent < count;) {
        // At most ten motions are outstanding at a time. A count of 25 goes out as 10, 10 and 5,
        // with a wait for the frames after each chunk.
        const int chunk = std::min(10, count - sent);
        for (int i = 0; i < chunk; ++i, ++sent) {
            // Neighbouring motions differ in position, so none of them repeats the place the
            // pointer is at. x runs from 20 to 619 and starts over, while y moves down by 10 per
            // 600 motions and wavers by up to 6: motion 605 goes to x 25 and y 20 + 10 + 3 = 33.
            run.move_pointer(20 + sent % 600, 20 + (sent / 600) * 10 + sent % 7);
        }
        // The timeout applies to one chunk, not to the whole burst. With 40 frames before the
        // burst, the second chunk of ten is done once the log holds 60.
        require(run.wait_for(
            "the frames of " + std::to_string(sent) + " pointer motions",
            [&](const harness::trace &log) { return log.frames() >= before + sent; }, timeout));
    }
}

// Mean time from the delivery of an event to its frame presented, over the frames after the
// first `skip` ones.
double mean_frame_wall_ms(const harness::trace &log, int skip)
{
    // The time of the latest delivery seen so far. When several events are delivered before a
    // frame, that frame is timed from the last of them.
    std::int64_t delivered = 0, total = 0;
    int frames = 0, seen = 0;
    for (const harness::call &logged : log.calls()) {
        if (logged.delivered_event()) {
            delivered = logged.nanoseconds;
        } else if (logged.is_frame() && ++seen > skip) {
            // seen counts the skipped frames too, whereas total and frames take in only those
            // after them. With a skip of 3, the fourth frame is the first to be timed.
            total += logged.nanoseconds - delivered;
            ++frames;
        }
    }
    // The sum is in nanoseconds and the result in milliseconds: 6,000,000 ns over 3 frames gives
    // 2. With no frame to average the result is 0.
    return frames ? static_cast<double>(total) / frames / 1e6 : 0;
}

// Adds one value to each figure except the two instruction counts. The steps depend on their
// order: start-up has to settle before the idle period, the idle readings need the live process,
// and the totals of CPU time and memory exist only once the program has closed.
void measure_run(const settings &options, const variant &chosen, figures &results)
{
    // The run that starts, idles, draws the burst and closes.
    harness::session run(chosen.runtime);
    start_settled(run, chosen);
    const auto &calls = run.log().calls();
    const auto first_frame = std::find_if(calls.begin(), calls.end(),
                                          [](const harness::call &c) { return c.is_frame(); });
    // The start is noted by the harness and the first frame by the trace, so the difference is
    // valid only because both use the same clock.
    const std::int64_t launched = nanoseconds(run.launched_at());
    results[startup_to_map].push_back(static_cast<double>(nanoseconds(run.shown_at()) - launched) /
                                      1e6);
    results[startup_to_frame].push_back(static_cast<double>(first_frame->nanoseconds - launched) /
                                        1e6);

    const int frames_before_idle = run.log().frames();
    // Two readings around the sleep cancel out what start-up cost. The CPU time between them
    // serves twice: as a figure of its own, and as a part to take off the run's total further
    // down.
    const process_counters idle_start = counters_of(run.pid());
    std::this_thread::sleep_for(seconds(options.idle_seconds));
    const process_counters idle_end = counters_of(run.pid());
    const double idle_cpu = idle_end.cpu_seconds - idle_start.cpu_seconds;
    // A rate, so that runs with different idle periods compare: 6 switches in 3 s are 2 per
    // second.
    results[idle_wake_ups].push_back(
        static_cast<double>(idle_end.voluntary_switches - idle_start.voluntary_switches) /
        options.idle_seconds);
    results[idle_cpu_time].push_back(idle_cpu * 1000);
    results[idle_frames].push_back(run.log().frames() - frames_before_idle);

    // Also the number of frames mean_frame_wall_ms has to skip, which keeps those of start-up and
    // the idle period out of the mean.
    const int frames_before_burst = run.log().frames();
    paced_burst(run, options.events, seconds(20));
    const double wall_ms = mean_frame_wall_ms(run.log(), frames_before_burst);
    results[wall_per_frame].push_back(wall_ms);
    // Worked out from the time per frame, not measured by flooding the program: at 2 ms per frame
    // it would handle 500 events in a second, one after another. paced_burst has made sure that
    // there are frames to average.
    results[events_kept_up_with].push_back(1000 / wall_ms);
    const harness::exit_status full = close_program(run);
    const harness::trace &log = run.log();
    // Covers the whole run, start-up included, and not just the burst.
    results[frames_per_event].push_back(static_cast<double>(log.frames()) /
                                        static_cast<double>(log.events().size()));
    results[peak_memory].push_back(static_cast<double>(full.peak_resident_kib) / 1024);

    // The same start and close with nothing in between, to take their cost away.
    harness::session baseline(chosen.runtime);
    start_settled(baseline, chosen);
    const harness::exit_status bare = close_program(baseline);
    // Frames of start-up occur in both runs and cancel out, which leaves those that the CPU time
    // below is divided by.
    const int extra_frames = log.frames() - baseline.log().frames();
    // Guards the division that follows.
    require(extra_frames > 0, "the burst drew no frames");
    // For example, 0.80 s for the full run, less 0.01 s idle and 0.29 s for the bare run, leaves
    // 0.50 s; over 100 extra frames that is 5 ms per frame.
    results[cpu_per_frame].push_back((full.cpu_seconds - idle_cpu - bare.cpu_seconds) * 1000 /
                                     extra_frames);
}

// The count that starts callgrind_annotate's line for draw_frame itself, or its total.
long long callgrind_count(const std::string &file, bool self_of_draw_frame)
{
    // The threshold of 100 lists every function, so draw_frame has its line however small its own
    // share is.
    const harness::command_result annotated = harness::run_command(
        "callgrind_annotate", {"--threshold=100", "--auto=no", file}, {}, seconds(120));
    require(annotated.status == harness::exited_with(0),
            "callgrind_annotate failed: " + annotated.errors);
    std::istringstream lines(annotated.output);
    for (std::string line; std::getline(lines, line);) {
        // The colon before the name and the bracket after it keep out longer names, such as
        // redraw_frame().
        const bool wanted = self_of_draw_frame ? line.find(":draw_frame() [") != std::string::npos
                                               : line.find("PROGRAM TOTALS") != std::string::npos;
        if (wanted) {
            std::string digits;
            // The count stands before the percentage in brackets or, where there is none, before
            // the P of PROGRAM TOTALS. Keeping only the digits drops the thousands separators:
            // "1,234,567 (12.3%)" gives 1234567.
            for (char c : line.substr(0, line.find_first_of("(P"))) {
                // isdigit is undefined for negative values, which a plain char can hold for bytes
                // outside ASCII.
                if (std::isdigit(static_cast<unsigned char>(c))) {
                    digits += c;
                }
            }
            // A line without a digit before that point counts as zero; a line that is missing
            // altogether is an error, thrown below.
            return digits.empty() ? 0 : std::stoll(digits);
        }
    }
    throw std::runtime_error("callgrind_annotate found no figure for " +
                             std::string(self_of_draw_frame ? "draw_frame" : "the total"));
}

// Counts instructions inside draw_frame, runtime and driver included, with rasterising on
// the calling thread so that it is counted there.
void measure_instructions(const settings &options, const variant &chosen, figures &results)
{
    // Declared before the session, so it is destroyed after it; callgrind's output has to last
    // until both counts are read.
    harness::temporary_directory directory;
    const std::string output = directory.file("callgrind.out");
    // A copy, so that the wrapper and the thread setting stay out of the variant that the ordinary
    // runs use.
    variant counted = chosen;
    // valgrind's own messages go to a file, so that what the program writes stays apart.
    counted.runtime.wrapper = {"valgrind", "--tool=callgrind", "--toggle-collect=draw_frame()",
                               "--callgrind-out-file=" + output,
                               "--log-file=" + directory.file("valgrind.log")};
    // Replaces any value that the variant itself gives for this name.
    counted.environment["LP_NUM_THREADS"] = "0";
    harness::session run(counted.runtime);
    start_settled(run, counted);
    // Counting starts after the first frames, which also prepare the driver's code.
    const harness::command_result zeroed = harness::run_command(
        "callgrind_control", {"--zero", std::to_string(run.pid())}, {}, seconds(60));
    require(zeroed.status == harness::exited_with(0),
            "callgrind_control --zero failed: " + zeroed.errors);
    // Taken after the zeroing, so that the frames divided by are those of the counted stretch.
    const int frames_before = run.log().frames();
    // Twenty events at most, because the program runs far slower here: --events 100 sends 20,
    // --events 5 sends 5.
    paced_burst(run, std::min(options.events, 20), seconds(120));
    // callgrind writes its output file when the program ends, so the counts can be read only after
    // this.
    close_program(run);
    const int frames = run.log().frames() - frames_before;
    // Its own line gives draw_frame without the functions it calls. The program total includes
    // them, yet nothing outside draw_frame, because collection is switched on only while it runs.
    results[instructions_alone].push_back(static_cast<double>(callgrind_count(output, true)) /
                                          frames);
    results[instructions_whole].push_back(static_cast<double>(callgrind_count(output, false)) /
                                          frames);
}

// Formats the runs of one figure as the median with the minimum and maximum in brackets. It takes
// the values by copy, since it sorts them.
std::string cell(std::vector<double> values)
{
    if (values.empty()) {
        return "–";
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even number of runs takes the mean of the middle two: 1, 2, 4 and 9 give 3.
    const double median =
        values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    // After sorting, the greatest magnitude is at one of the ends. The absolute values matter
    // because a figure made by subtraction can come out negative.
    const double largest = std::max(std::fabs(values.front()), std::fabs(values.back()));
    const bool whole = std::all_of(values.begin(), values.end(),
                                   [](double value) { return value == std::floor(value); });
    // One precision for the whole cell, set by its greatest magnitude, so that its numbers line
    // up: values up to 140.2 get one decimal, up to 3.14 two, and below 1 three. Counts, being
    // whole in every run, get none.
    const int decimals = whole || largest >= 10000 ? 0 : largest >= 100 ? 1 : largest >= 1 ? 2 : 3;
    auto format = [decimals](double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return std::string(text);
    };
    if (values.size() == 1 || values.front() == values.back()) {
        return format(median);
    }
    return format(median) + " (" + format(values.front()) + "–" + format(values.back()) + ")";
}

// The heading follows options.variants and the cells follow results, so the two have to be in the
// same order; main adds one set of figures per variant as it goes through them.
std::string table(const settings &options, const std::vector<figures> &results)
{
    std::ostringstream text;
    text << "| Figure |";
    for (const variant &each : options.variants) {
        text << " " << each.label << " |";
    }
    text << "\n|---|";
    for (std::size_t i = 0; i < options.variants.size(); ++i) {
        text << "---:|";
    }
    text << "\n";
    for (const char *name : figure_names) {
        // 12 is the length of "Instructions", so this compares the prefix alone.
        if (!options.instructions && std::strncmp(name, "Instructions", 12) == 0) {
            continue;
        }
        text << "| " << name << " |";
        for (const figures &each : results) {
            // Looked up with find, as operator[] would insert and cannot be used on a const map. A
            // figure without an entry becomes an empty list, which cell() shows as a dash.
            const auto found = each.find(name);
            text << " " << cell(found == each.end() ? std::vector<double>{} : found->second)
                 << " |";
        }
        text << "\n";
    }
    return text.str();
}

// Returns the rest of the line after the first occurrence of the label, without leading blanks.
// /proc/cpuinfo repeats the model name for each processor, so the first one stands for all.
std::string line_after(const std::string &text, const std::string &label)
{
    const auto start = text.find(label);
    // A missing label leaves "unknown" in the report instead of ending a benchmark whose
    // measurements are done.
    if (start == std::string::npos) {
        return "unknown";
    }
    const auto begin = text.find_first_not_of(" \t", start + label.size());
    return text.substr(begin, text.find('\n', begin) - begin);
}

std::string machine(const settings &options)
{
    std::ostringstream text;
    const std::string cpu = harness::read_file("/proc/cpuinfo");
    text << "- CPU: " << line_after(cpu, "model name\t:") << "\n";
    text << "- Cores: " << std::thread::hardware_concurrency() << "\n";
    // No program is started in this session: it only lends its display to glxinfo, so that the
    // renderer named is the one found on such a display.
    harness::session probe(options.variants.front().runtime);
    text << "- Renderer: "
         << line_after(
                harness::run_command("glxinfo", {"-B"}, probe.display_environment(), seconds(60))
                    .output,
                "OpenGL renderer string:")
         << "\n";
    for (const variant &each : options.variants) {
        text << "- " << each.label << ": " << each.version << "\n";
    }
    return text.str();
}

// Splits "A|classic|/opt/sdl||X=1 Y=2" into label A, runtime classic, the directory, an empty
// version and two environment entries.
variant parse_variant(const std::string &text)
{
    std::vector<std::string> parts;
    std::istringstream fields(text);
    for (std::string part; std::getline(fields, part, '|');) {
        parts.push_back(part);
    }
    // Fields left off at the end become empty, so a label alone is a valid variant and the indexes
    // below are in range. Anything past the fifth field is dropped.
    parts.resize(5);
    variant result;
    result.label = parts[0];
    // The harness's environment supplies the defaults. An empty runtime field keeps the name from
    // there, while the directory is overwritten even when its field is empty.
    result.runtime = harness::runtime::from_environment();
    if (!parts[1].empty()) {
        result.runtime.name = parts[1];
    }
    result.runtime.sdl_dir = parts[2];
    result.version = parts[3];
    // Pairs are split at white space, so a value cannot contain any.
    std::istringstream pairs(parts[4]);
    for (std::string pair; pairs >> pair;) {
        const auto equals = pair.find('=');
        // Only the first equals sign separates: "X=a=b" sets X to "a=b". A name given twice keeps
        // its last value.
        result.environment[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    return result;
}

settings parse(int argc, char **argv)
{
    settings options;
    int kept = 0; // --variants: how many of the given variants to measure, 0 for all
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the argument after the current one and moves i on to it, so the loop does not read
        // the value as an option.
        auto value = [&]() -> std::string {
            require_in_usage(i + 1 < argc, argument + " needs a value");
            return argv[++i];
        };
        if (argument == "--runs") {
            options.runs = std::stoi(value());
        } else if (argument == "--events") {
            options.events = std::stoi(value());
        } else if (argument == "--idle-seconds") {
            options.idle_seconds = std::stoi(value());
        } else if (argument == "--instructions") {
            options.instructions = true;
        } else if (argument == "--output") {
            options.output = value();
        } else if (argument == "--variant") {
            options.variants.push_back(parse_variant(value()));
        } else if (argument == "--variants") {
            kept = std::stoi(value());
        } else {
            throw usage_error("unknown argument " + argument);
        }
    }
    require_in_usage(!options.variants.empty(), "no --variant given");
    // Keeps the first variants in the order given. A number as large as the list, or larger,
    // changes nothing.
    if (kept > 0 && kept < static_cast<int>(options.variants.size())) {
        options.variants.resize(static_cast<std::size_t>(kept));
    }
    // Checked after the loop, when the last value given for an option has settled.
    require_in_usage(options.runs >= 1 && options.events >= 1 && options.idle_seconds >= 1,
                     "--runs, --events and --idle-seconds must be at least 1");
    return options;
}

} // namespace

// Measures everything before it opens the output file, so a run that fails leaves an earlier
// report as it was. The handlers for check_failed and usage_error must stay ahead of the one for
// std::exception, which is a base of both and would otherwise give them its exit code.
int main(int argc, char **argv)
{
    try {
        const settings options = parse(argc, argv);
        // Only for the progress lines: 2 variants with 5 runs and the instruction run make 2 * 6 =
        // 12 steps.
        const int steps = static_cast<int>(options.variants.size()) *
                          (options.runs + (options.instructions ? 1 : 0));
        int step = 0;
        std::vector<figures> results;
        for (const variant &each : options.variants) {
            // Shared by all runs of the variant: each run appends to the same lists, which cell()
            // later reduces to one entry.
            figures measured;
            for (int run = 1; run <= options.runs; ++run) {
                std::fprintf(stderr, "[%d/%d] %s: run %d of %d\n", ++step, steps,
                             each.label.c_str(), run, options.runs);
                measure_run(options, each, measured);
            }
            if (options.instructions) {
                std::fprintf(stderr, "[%d/%d] %s: instructions under callgrind\n", ++step, steps,
                             each.label.c_str());
                measure_instructions(options, each, measured);
            }
            results.push_back(measured);
        }
        // Built once, so that the terminal and the file show the same table.
        const std::string figures_table = table(options, results);
        std::fputs(figures_table.c_str(), stdout);

        char date[32];
        const std::time_t now = std::time(nullptr);
        // The date is in UTC, whatever the time zone of the machine.
        std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
        std::ofstream file(options.output);
        file << "# Benchmarks\n\n"
             << "Measured on " << date << " by `bench/run`: the median of " << options.runs
             << " runs, with the minimum and maximum in brackets.\n\n"
             << "## Machine\n\n"
             << machine(options) << "\n## Figures\n\n"
             << figures_table << "\n"
             << "- Start-up is timed from just before the process is started. The window counts "
                "as mapped once the harness, which looks every 5 ms, sees it shown.\n"
             << "- Per frame: a burst of " << options.events
             << " pointer motions, paced so that SDL's queue never overflows. The CPU time is "
                "that of the whole run less its idle time and less a run that only starts and "
                "closes, divided by the extra frames. The wall time runs from the delivery of "
                "an event to its frame presented.\n"
             << "- Idle: " << options.idle_seconds
             << " s with no events; wake-ups are voluntary context switches of all threads.\n";
        if (options.instructions) {
            file << "- Instructions: callgrind, inside `draw_frame` (alone, and with the SDL "
                    "runtime and GL driver it calls), per frame over up to 20 paced events after "
                    "start-up, with `LP_NUM_THREADS=0` so that llvmpipe rasterises on the counted "
                    "thread.\n";
        }
        // One test covers opening and the writes so far, because a stream stays in its failed
        // state.
        require(file.good(), "cannot write " + options.output);
        std::fprintf(stderr, "Wrote %s\n", options.output.c_str());
    } catch (const check_failed &error) {
        std::fprintf(stderr, "triangle-bench: %s\n", error.what());
        // The failed check decides between the code for a program that failed and the one for a
        // harness that could not do its part.
        return harness::exit_code(error.result);
    } catch (const usage_error &error) {
        std::fprintf(stderr, "triangle-bench: %s\n", error.what());
        return harness::exit_usage;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "triangle-bench: %s\n", error.what());
        return harness::exit_harness_failed;
    }
    return harness::exit_ok;
}
