// The page's host: tests/web/driver.js runs the page in a browser.
#include "page.h"

#include "environment.h"
#include "records.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace harness
{

namespace
{

// A runtime for the session's display: Firefox runs on a private Xvfb, as the real-window
// suite's programs do, since headless it finds no OpenGL for WebGL; headless Chromium uses
// none.
runtime page_runtime(const page_setup &setup)
{
    runtime result;
    result.program = setup.page;
    result.name = "page";
    result.display = "x11";
    return result;
}

// The program called SDL_Quit, which a page never asks for.
bool ended(const trace &log)
{
    const call_list &calls = log.calls();
    return std::any_of(calls.begin(), calls.end(),
                       [](const call &logged) { return logged.is(sdl_quit_record); });
}

// The search goes in list order, so the earliest of several facts of one name wins. A missing fact
// and one with an empty value both give "", so callers read "" as not said.
std::string first_fact(const std::vector<std::pair<std::string, std::string>> &facts,
                       const std::string &name)
{
    const auto found = std::find_if(facts.begin(), facts.end(),
                                    [&](const auto &fact) { return fact.first == name; });
    return found == facts.end() ? "" : found->second;
}

} // namespace

bool is_stderr(const std::string &console)
{
    for (const char *type : {"warning: ", "warn: ", "error: "}) {
        // rfind() from position 0 can match only at the very start: "error: no context" counts,
        // while "log: error: no context" does not.
        if (console.rfind(type, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<check> page_problems(const std::vector<std::pair<std::string, std::string>> &facts,
                                 const exit_status &status, const trace &log)
{
    std::vector<check> problems;
    const std::string problem = first_fact(facts, "problem"),
                      exception = first_fact(facts, "exception");
    // Either sign is enough: a driver that exits with 0 but left a "problem" fact is still
    // reported. The comparison looks at how the driver ended and its code, not at its times or
    // memory.
    if (status != exited_with(0) || !problem.empty()) {
        const std::string stopped = "the driver did not take every step: " + problem;
        // Decides whom the stop is blamed on. Only when the program neither ended nor threw, and
        // its trace did not fail, does the report become a failure of the harness.
        const bool program_at_fault =
            ended(log) || !exception.empty() || log.problem().kind() == outcome::failed;
        problems.push_back(program_at_fault ? check(stopped) : check::harness_failed(stopped));
    }
    if (!exception.empty()) {
        problems.emplace_back("the page threw " + exception);
    }
    // Asked before idleness, so a program that ended gets this one report and not a second for
    // being out of its wait. A trace with a problem of its own is not judged for idleness either.
    if (ended(log)) {
        problems.emplace_back("the program ended by itself, when no one asked it to");
    } else if (log.problem().ok() && !log.idle()) {
        problems.emplace_back("the program is not idle: " + std::to_string(log.events().size()) +
                              " events got " + std::to_string(log.frames()) + " frames, " +
                              (log.waiting() ? "and it waits" : "and it is not in its wait"));
    }
    const std::string message = first_fact(facts, "message");
    if (!message.empty()) {
        problems.emplace_back("the page says \"" + message + "\"");
    }
    return problems;
}

// The base is initialised before setup_, so page_runtime() reads the setup while it is still
// whole; the move empties it only afterwards.
page_host::page_host(page_setup setup) : host(page_runtime(setup)), setup_(std::move(setup))
{
    // environment() names these two folders as HOME and TMPDIR, so they are made here, before a
    // launch can use them.
    std::filesystem::create_directories(directory_.file("home"));
    std::filesystem::create_directories(directory_.file("tmp"));
}

environment_changes page_host::environment(const std::string &log,
                                           const std::string &runtime_dir) const
{
    // A value replaces the inherited variable and nullopt removes it. With the XDG folders unset,
    // programs that follow that convention fall back to places under HOME, which is the host's own
    // folder.
    return {{"NODE_PATH", setup_.node_modules},
            {"HOME", directory_.file("home")},
            {"TMPDIR", directory_.file("tmp")},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_CACHE_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {variable_name(variable::xdg_runtime_dir), runtime_dir},
            {variable_name(variable::observer_log), log}};
}

std::vector<std::string> page_host::command(const std::vector<std::string> &steps) const
{
    // The driver writes to the folder given as --out, the same one where read_facts() and
    // capture() look. The steps come after all the options.
    std::vector<std::string> result = {
        setup_.node, setup_.driver, "--browser", setup_.browser, "--executable", setup_.executable,
        "--page",    setup_.page,   "--calls",   setup_.calls,   "--out",        directory_.path()};
    if (!setup_.webgl) {
        result.emplace_back("--no-webgl");
    }
    result.insert(result.end(), steps.begin(), steps.end());
    return result;
}

std::string page_host::program_stderr() const
{
    // Built from facts_, so it is empty until end_of_run() has read them.
    std::string errors;
    for (const auto &[name, value] : facts_) {
        if (name == "console" && is_stderr(value)) {
            // Each prefix that is_stderr() accepts ends at its first ": ", so this cuts off just
            // the prefix: "error: bad: x" becomes "bad: x".
            errors += value.substr(value.find(": ") + 2) + "\n";
        }
    }
    return errors;
}

// The driver ends its run within 75 s, and kills the browser past it.
std::optional<std::vector<check>> page_host::end_of_run(trace &log)
{
    // The driver is waited for and its facts are read only once; a later call goes straight to
    // judging, with the log read anew.
    if (!driver_status_) {
        // Longer than the driver's own limit, so that a slow driver can still end by itself and
        // leave its facts.
        driver_status_ = wait_for_exit(std::chrono::seconds(90));
        if (!driver_status_) {
            kill_and_reap();
            driver_status_ = wait_for_exit(std::chrono::seconds(0));
        }
        // Read only after the driver has ended or been killed, so that the file no longer grows
        // under the reader.
        read_facts();
    }
    log.refresh();
    return page_problems(facts_, driver_status_.value_or(exit_status()), log);
}

std::string page_host::stands(const trace &log)
{
    return ended(log) ? "ended: it called SDL_Quit" : "is still running in the page";
}

// How the driver ended and what the page said besides.
std::string page_host::more_of_the_run()
{
    // Only looks, without waiting. The status is not kept in driver_status_, since end_of_run()
    // would then take the facts as read already and skip them.
    const auto status = driver_status_ ? driver_status_ : wait_for_exit(std::chrono::seconds(0));
    std::string text = "\nthe driver " + (status ? "ended with " + status->describe()
                                                 : std::string("is still running"));
    for (const auto &[name, value] : facts_) {
        if (name == "problem" || name == "exception" || (name == "console" && !is_stderr(value))) {
            text += "\n" + name + " " + value;
        }
    }
    // The base's version is named on purpose: it gives the driver's own stderr, while the override
    // here gives the program's, taken from the console.
    const std::string errors = host::program_stderr();
    if (!errors.empty()) {
        text += "\nits stderr: " + errors;
    }
    return text;
}

void page_host::read_facts()
{
    facts_.clear();
    std::ifstream facts(directory_.file("facts"));
    for (std::string line; std::getline(facts, line);) {
        // Split at the first space only: "console error: no context" gives the name "console" and
        // the value "error: no context". A line without a space is all name, with an empty value.
        const auto space = line.find(' ');
        facts_.emplace_back(line.substr(0, space),
                            space == std::string::npos ? "" : line.substr(space + 1));
    }
}

std::string page_host::fact(const std::string &name) const
{
    return first_fact(facts_, name);
}

std::vector<std::string> page_host::facts_named(const std::string &name) const
{
    std::vector<std::string> found;
    for (const auto &[each, value] : facts_) {
        if (each == name) {
            found.push_back(value);
        }
    }
    return found;
}

std::vector<step_record> page_host::steps() const
{
    std::vector<step_record> steps;
    for (const auto &[name, value] : facts_) {
        if (name != "step") {
            continue;
        }
        step_record step;
        std::istringstream fields(value);
        // Six numbers, then the action as the rest of the line: "3 5 10 14 1 1 click 20 30" gives
        // events 3 to 5, calls 10 to 14, one timer set and one fired, and the action "click 20
        // 30". std::ws drops the blank before the action. If a number does not parse, the fields
        // after it keep their defaults, and the step is still added.
        fields >> step.events_before >> step.events_after >> step.calls_before >>
            step.calls_after >> step.timers_set >> step.timers_fired >> std::ws;
        std::getline(fields, step.action);
        steps.push_back(step);
    }
    return steps;
}

picture page_host::capture(const std::string &name) const
{
    // Throws when no such picture can be read, as read_png() does.
    return read_png(directory_.file(name + ".png"));
}

} // namespace harness
