// The page in Chromium and Firefox: the program built by emscripten, given real input through
// WebDriver BiDi by tests/web/driver.js. Its calls, caught where the WebAssembly module
// imports them, are read as the observer's trace and judged as a session judges a run, and
// its canvas with the harness's picture code. TRIANGLE_BROWSER names the browser.
#include "observed_api.h"
#include "picture.h"
#include "process.h"
#include "session.h"
#include "trace.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

const std::string caption = "Mon premier programme OpenGL !";

// emscripten's SDL adds touch events to each press and release of a mouse button; SDL 1.2
// has no such type, and the trace keeps emscripten's number for them.
constexpr int finger_down = 0x700, finger_up = 0x701;

// The browser the page runs in: TRIANGLE_BROWSER, "chromium" (the default) or "firefox".
std::string browser_name()
{
    return harness::environment_or("TRIANGLE_BROWSER", "chromium");
}

// The executable of that browser, as CMake found it.
std::string browser_executable(const std::string &browser)
{
    const std::map<std::string, std::string> executables = {{"chromium", TRIANGLE_CHROMIUM},
                                                            {"firefox", TRIANGLE_FIREFOX}};
    const auto found = executables.find(browser);
    if (found == executables.end()) {
        throw std::invalid_argument("TRIANGLE_BROWSER names no browser of the suite: " + browser);
    }
    return found->second;
}

// The console's lines that emscripten writes the program's stderr as.
bool is_stderr(const std::string &console)
{
    for (const char *type : {"warning: ", "warn: ", "error: "}) {
        if (console.rfind(type, 0) == 0) {
            return true;
        }
    }
    return false;
}

// One step the driver took, and what the program did meanwhile.
struct step_record {
    std::size_t events_before = 0, events_after = 0; // events delivered to the program
    std::size_t calls_before = 0, calls_after = 0;   // calls it made
    int timers_set = 0, timers_fired = 0;            // timers the page asked for, and ran
    std::string action;
};

// One run of the page by the driver, from its load to the last step; the browser is gone
// when the constructor returns.
class page_run
{
  public:
    explicit page_run(const std::vector<std::string> &steps, bool webgl = true)
        : log_(directory_.file("calls.log"), harness::call_source::browser_page)
    {
        const std::string browser = browser_name();
        std::vector<std::string> arguments = {
            TRIANGLE_WEB_DRIVER,         "--browser", browser,           "--executable",
            browser_executable(browser), "--page",    TRIANGLE_WEB_PAGE, "--calls",
            TRIANGLE_WEB_OBSERVED_CALLS, "--out",     directory_.path()};
        if (!webgl) {
            arguments.emplace_back("--no-webgl");
        }
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        harness::environment_changes environment = {{"NODE_PATH", TRIANGLE_WEB_NODE_MODULES}};
        // Firefox runs on a private Xvfb, as the real-window suite's programs do.
        if (browser == "firefox") {
            display_ = std::make_unique<harness::x_display>(directory_.path());
            for (const auto &[name, value] : display_->client_environment()) {
                environment[name] = value;
            }
        }
        result_ =
            harness::run_command(TRIANGLE_NODE, arguments, environment, std::chrono::seconds(90));
        display_.reset();
        std::ifstream facts(directory_.file("facts"));
        for (std::string line; std::getline(facts, line);) {
            const auto space = line.find(' ');
            facts_.emplace_back(line.substr(0, space),
                                space == std::string::npos ? "" : line.substr(space + 1));
        }
        log_.refresh();
    }

    // The program called SDL_Quit, which a page never asks for.
    bool ended() const
    {
        const std::vector<harness::call> &calls = log_.calls();
        return std::any_of(calls.begin(), calls.end(), [](const harness::call &logged) {
            return logged.is(harness::sdl_quit_record);
        });
    }
    const harness::trace &log() const
    {
        return log_;
    }
    // The first fact of this name, or "".
    std::string fact(const std::string &name) const
    {
        const auto found = std::find_if(facts_.begin(), facts_.end(),
                                        [&](const auto &fact) { return fact.first == name; });
        return found == facts_.end() ? "" : found->second;
    }
    std::vector<step_record> steps() const
    {
        std::vector<step_record> steps;
        for (const auto &[name, value] : facts_) {
            if (name != "step") {
                continue;
            }
            step_record step;
            std::istringstream fields(value);
            fields >> step.events_before >> step.events_after >> step.calls_before >>
                step.calls_after >> step.timers_set >> step.timers_fired >> std::ws;
            std::getline(fields, step.action);
            steps.push_back(step);
        }
        return steps;
    }
    // The canvas as a capture step saved it.
    harness::picture capture(const std::string &name) const
    {
        return harness::read_png(directory_.file(name + ".png"));
    }

    // What the program did, in the words of a session's reports: how it stands in the page,
    // its last calls and what it wrote on stderr (which emscripten hands to the console), and
    // then how the driver ended and what the page said besides.
    std::string what_it_did() const
    {
        std::string errors, page;
        for (const auto &[name, value] : facts_) {
            if (name == "console" && is_stderr(value)) {
                errors += value.substr(value.find(": ") + 2) + "\n";
            } else if (name == "problem" || name == "exception" || name == "console") {
                page += "\n" + name + " " + value;
            }
        }
        std::string text = harness::account(
            ended() ? "ended: it called SDL_Quit" : "is still running in the page", log_, errors);
        text += "\nthe driver ended with " + result_.status.describe() + page;
        if (!result_.errors.empty()) {
            text += "\nits stderr: " + result_.errors;
        }
        return text;
    }
    // The end of every run of the page, judged as a session judges the end of a run: the
    // run's shape (the trace's, for a page), the program idle as trace::idle() has it (every
    // event with its frame, back in its wait, nothing it queued for itself pending), and
    // never ended, since no one asks a page to end; besides, every step taken, no exception
    // and nothing said against WebGL. Each problem is reported as a session reports it.
    std::string finish() const
    {
        std::vector<std::string> problems;
        if (result_.status != harness::exited_with(0) || !fact("problem").empty()) {
            problems.push_back("the driver did not take every step: " + fact("problem"));
        }
        if (!fact("exception").empty()) {
            problems.push_back("the page threw " + fact("exception"));
        }
        if (!log_.problem().empty()) {
            problems.push_back(log_.problem());
        }
        if (ended()) {
            problems.push_back("the program ended by itself, when no one asked it to");
        } else if (log_.problem().empty() && !log_.idle()) {
            problems.push_back("the program is not idle: " + std::to_string(log_.events().size()) +
                               " events got " + std::to_string(log_.frames()) + " frames, " +
                               (log_.waiting() ? "and it waits" : "and it is not in its wait"));
        }
        if (!fact("message").empty()) {
            problems.push_back("the page says \"" + fact("message") + "\"");
        }
        std::string text;
        for (const std::string &problem : problems) {
            text += (text.empty() ? "" : "\n") + problem + "; " + what_it_did();
        }
        return text;
    }

  private:
    harness::temporary_directory directory_;
    std::unique_ptr<harness::x_display> display_;
    harness::command_result result_;
    harness::trace log_;
    std::vector<std::pair<std::string, std::string>> facts_;
};

// Where a picture that does not match is kept, as in the real-window suite.
std::string evidence(const std::string &name)
{
    return "evidence/web/" + name;
}

// The event types delivered in [first, last), by name.
std::string named(const std::vector<int> &events, std::size_t first, std::size_t last)
{
    std::string names;
    for (std::size_t i = first; i < last && i < events.size(); ++i) {
        names += (names.empty() ? "" : " ") + harness::event_name(events[i]);
    }
    return names.empty() ? "(none)" : names;
}

} // namespace

TEST(page, draws_its_first_frame_without_input)
{
    const page_run run({});
    ASSERT_EQ(run.finish(), "");
    // With the page's focus emulated in Chromium, and no window manager to give Firefox the
    // focus, the browser sends the program nothing of its own at start-up: the only event is
    // the exposure it queues itself.
    EXPECT_EQ(named(run.log().events(), 0, run.log().events().size()),
              harness::event_name(harness::sdl_video_expose))
        << run.what_it_did();
    EXPECT_EQ(run.log().frames(), 1) << run.what_it_did();
}

// The driver has a wrapper for each call that harness/observed_api.h gives the page, and for
// no other.
TEST(page, wraps_the_observed_calls_of_the_table)
{
    page_run run({});
    std::set<std::string> wanted;
    for (const harness::observed_call &call : harness::observed_calls) {
        if (call.page) {
            wanted.insert(call.name);
        }
    }
    std::istringstream listed(run.fact("wraps"));
    const std::set<std::string> wraps{std::istream_iterator<std::string>(listed), {}};
    EXPECT_EQ(wraps, wanted) << "the driver wraps " << run.fact("wraps") << "; "
                             << run.what_it_did();
}

TEST(page, is_titled_with_the_caption)
{
    const page_run run({});
    EXPECT_EQ(run.fact("title"), caption) << run.what_it_did();
    EXPECT_EQ(run.finish(), "");
}

TEST(page, shows_the_triangle_in_a_640x480_canvas)
{
    const page_run run({"capture first", "move 3", "key a", "click", "capture later"});
    ASSERT_EQ(run.finish(), "");
    EXPECT_EQ(run.fact("canvas"), "640 480") << "the canvas's drawing buffer";
    EXPECT_EQ(run.fact("shown"), "640 480") << "the canvas's size on the page";
    for (const char *name : {"first", "later"}) {
        EXPECT_EQ(harness::compare_and_keep(harness::triangle_of_size(640, 480), run.capture(name),
                                            evidence(std::string("picture-") + name)),
                  "")
            << "the " << name << " picture";
    }
}

TEST(page, says_what_it_is_beside_the_canvas)
{
    const page_run run({});
    const std::string about = run.fact("about");
    EXPECT_EQ(about.rfind("triangle, ", 0), 0u) << "it says \"" << about << "\"";
    for (const char *words : {"SDL 1.2", "OpenGL", "browser"}) {
        EXPECT_NE(about.find(words), std::string::npos) << "it says \"" << about << "\"";
    }
    EXPECT_EQ(run.finish(), "");
}

TEST(page, says_in_words_when_webgl_cannot_start)
{
    const page_run run({}, false);
    EXPECT_EQ(run.fact("message").rfind("This browser could not start WebGL", 0), 0u)
        << "the page says \"" << run.fact("message") << "\"; " << run.what_it_did();
    EXPECT_EQ(run.log().frames(), 0) << run.what_it_did();
}

TEST(page, idle_draws_nothing_and_runs_no_timer)
{
    // Idleness can only be seen over time: one quiet second.
    const page_run run({"idle 1000"});
    ASSERT_EQ(run.finish(), "");
    const std::vector<step_record> steps = run.steps();
    ASSERT_EQ(steps.size(), 1u) << run.what_it_did();
    EXPECT_EQ(steps[0].calls_after - steps[0].calls_before, 0u)
        << "calls while idle: " << run.what_it_did();
    EXPECT_EQ(steps[0].timers_set, 0) << "timers asked for while idle";
    EXPECT_EQ(steps[0].timers_fired, 0) << "timers run while idle";
}

namespace
{

// Input steps, each with the events SDL must deliver for it, in order.
struct input_step {
    const char *action;
    std::vector<int> events;
};

struct input_case {
    const char *name;
    std::vector<input_step> steps;
};

void PrintTo(const input_case &input, std::ostream *out)
{
    *out << input.name;
}

const input_case inputs[] = {
    {"pointer_motion", {{"move 10", std::vector<int>(10, harness::sdl_mouse_motion)}}},
    {"letter_key", {{"key a", {harness::sdl_key_down, harness::sdl_key_up}}}},
    // Neither ends the program: the motion after it still gets its frame.
    {"escape_key",
     {{"key Escape", {harness::sdl_key_down, harness::sdl_key_up}},
      {"move 1", {harness::sdl_mouse_motion}}}},
    {"return_key",
     {{"key Enter", {harness::sdl_key_down, harness::sdl_key_up}},
      {"move 1", {harness::sdl_mouse_motion}}}},
    {"click",
     {{"move 1", {harness::sdl_mouse_motion}},
      {"click",
       {finger_down, harness::sdl_mouse_button_down, finger_up, harness::sdl_mouse_button_up}}}},
};

class page_input : public ::testing::TestWithParam<input_case>
{
};

} // namespace

// Each event the input brings gets its frame, and no other event comes.
TEST_P(page_input, gets_one_frame_per_event)
{
    std::vector<std::string> actions;
    for (const input_step &step : GetParam().steps) {
        actions.emplace_back(step.action);
    }
    const page_run run(actions);
    ASSERT_EQ(run.finish(), "");
    const std::vector<step_record> steps = run.steps();
    ASSERT_EQ(steps.size(), GetParam().steps.size()) << run.what_it_did();
    const std::vector<int> &events = run.log().events();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::vector<int> &expected = GetParam().steps[i].events;
        EXPECT_EQ(named(events, steps[i].events_before, steps[i].events_after),
                  named(expected, 0, expected.size()))
            << "the events of \"" << steps[i].action << "\"; " << run.what_it_did();
    }
}

INSTANTIATE_TEST_SUITE_P(inputs, page_input, ::testing::ValuesIn(inputs),
                         [](const auto &info) { return std::string(info.param.name); });
