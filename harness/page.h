// The page as one more host of a session: the program built by emscripten, run in Chromium or
// Firefox by tests/web/driver.js (node, WebDriver BiDi), which takes the steps of the run, all
// given at its launch, and keeps what the program did there. Its calls, caught where the
// WebAssembly module imports them, are written where the session's trace reads them
// (call_source::browser_page); what the page showed and said besides (its title, its two lines,
// its console and exceptions, the steps taken) goes into the host's facts, and a capture step's
// picture beside them. No one asks a page to end: the driver's end is the run's. So a page's
// session launches the driver with its steps (session::launch), and its finish() waits for the
// driver's end and judges the run; the page has no window on the session's display to start
// and close.
#ifndef TRIANGLE_HARNESS_PAGE_H
#define TRIANGLE_HARNESS_PAGE_H

#include "check.h"
#include "host.h"
#include "picture.h"
#include "process.h"
#include "trace.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace harness
{

// What the page host runs, as the build found it.
struct page_setup {
    std::string node;         // node, to run the driver
    std::string driver;       // driver.js
    std::string page;         // the page built by emscripten
    std::string calls;        // the observed calls and their wrappers, for the driver
    std::string node_modules; // the driver's packages
    std::string browser;      // "chromium" or "firefox"
    std::string executable;   // the browser's
    bool webgl = true;        // false starts the browser with WebGL turned off
};

// One step the driver took, and what the program did meanwhile.
struct step_record {
    std::size_t events_before = 0, events_after = 0; // events delivered to the program
    std::size_t calls_before = 0, calls_after = 0;   // calls it made
    int timers_set = 0, timers_fired = 0;            // timers the page asked for, and ran
    std::string action;
};

// The console's lines that emscripten writes the program's stderr as.
bool is_stderr(const std::string &console);

// What the page's facts say against the run of `log`, the driver having ended with `status`:
// a driver that did not take every step (the harness that could not do its part, unless the
// program ended, threw or broke its trace, when the driver stopped for the program's fault,
// which a random run shrinks), an exception, the trace's own problem, the program ended (no
// one asks a page to end) or not idle as trace::idle() has it, and the page's "message" line
// said. Each problem apart, without what the program did.
std::vector<check> page_problems(const std::vector<std::pair<std::string, std::string>> &facts,
                                 const exit_status &status, const trace &log);

class page_host : public host
{
  public:
    explicit page_host(page_setup setup);

    // The driver's environment: its packages, and the browser's profile, settings and caches
    // in the host's own folder rather than in the home folder; the calls go to `log`.
    environment_changes environment(const std::string &log,
                                    const std::string &runtime_dir) const override;
    // The driver, with `steps` as its steps.
    std::vector<std::string> command(const std::vector<std::string> &steps) const override;
    call_source source() const override
    {
        return call_source::browser_page;
    }
    // A page maps no libraries of its own: the driver has checked that it caught every
    // observed import.
    check loaded_problem(const std::set<std::string> &) const override
    {
        return "";
    }
    // What emscripten handed to the console as the program's stderr.
    std::string program_stderr() const override;
    std::optional<std::vector<check>> end_of_run(trace &log) override;
    std::string stands(const trace &log) override;
    std::string more_of_the_run() override;

    // The first fact of this name, or "".
    std::string fact(const std::string &name) const;
    // Every fact of this name, in order.
    std::vector<std::string> facts_named(const std::string &name) const;
    std::vector<step_record> steps() const;
    // The canvas as a capture step saved it.
    picture capture(const std::string &name) const;

  private:
    // Reads the facts once the driver has ended.
    void read_facts();

    page_setup setup_;
    temporary_directory directory_;
    std::vector<std::pair<std::string, std::string>> facts_;
    std::optional<exit_status> driver_status_;
};

} // namespace harness

#endif
