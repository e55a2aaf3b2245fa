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
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iostream>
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
    // Every fact of this name, in order.
    std::vector<std::string> facts_named(const std::string &name) const
    {
        std::vector<std::string> found;
        for (const auto &[each, value] : facts_) {
            if (each == name) {
                found.push_back(value);
            }
        }
        return found;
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

// Every input a user can give the page, as the real-window suite gives a window
// (tests/input_test.cpp): the whole keyboard alone and with each modifier held, every mouse
// button and both wheels, and a seeded random run of them all mixed with motion in the canvas
// and out of it. The driver ends each step of these with a move to a mark and waits for the
// page to have had it: input comes in the order sent, so by then all the step gave is
// delivered, and no more than a step is ever pending (43 events at most, in the sweep of the
// keyboard), far below the 128 that SDL keeps. After it all, as after every run of the page,
// every event got its frame, the program is idle in its wait and never ended; and it still
// draws the triangle. A page has no close to ask for: that the page still answers stands for
// it, since the driver's last step is taken in it.
namespace
{

// The events of a step but the mark's motion that ends it.
std::vector<int> step_events(const page_run &run, const step_record &step)
{
    const std::vector<int> &events = run.log().events();
    const std::size_t last = std::min(step.events_after, events.size());
    std::vector<int> given(events.begin() + static_cast<std::ptrdiff_t>(step.events_before),
                           events.begin() + static_cast<std::ptrdiff_t>(last));
    if (!given.empty() && given.back() == harness::sdl_mouse_motion) {
        given.pop_back();
    }
    return given;
}

long count_of(const std::vector<int> &events, std::initializer_list<int> types)
{
    return std::count_if(events.begin(), events.end(), [&](int type) {
        return std::find(types.begin(), types.end(), type) != types.end();
    });
}

long key_events(const std::vector<int> &events)
{
    return count_of(events, {harness::sdl_key_down, harness::sdl_key_up});
}

long button_events(const std::vector<int> &events)
{
    return count_of(events, {harness::sdl_mouse_button_down, harness::sdl_mouse_button_up});
}

// The key names of a step's text, as the driver writes them, as JSON strings: "KeyA" "\r"...
std::vector<std::string> quoted_names(const std::string &text)
{
    std::vector<std::string> names;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
            names.push_back(word);
        }
    }
    return names;
}

// The text of the step that failed, or "".
std::string failed_step(const page_run &run)
{
    const std::string failed = run.fact("failed");
    const auto space = failed.find(' ');
    return space == std::string::npos ? failed : failed.substr(space + 1);
}

// What a failed step of the keyboard's sweep was: the key whose events were the last the
// program had, by what each key gave alone, and the modifier held.
std::string failed_key(const page_run &run, const std::map<std::string, long> &alone)
{
    const std::string failed = run.fact("failed");
    if (failed.empty()) {
        return "no step failed";
    }
    std::istringstream fields(failed);
    std::size_t before = 0;
    std::string text;
    fields >> before >> std::ws;
    std::getline(fields, text);
    const std::vector<int> &events = run.log().events();
    const long delivered = key_events(std::vector<int>(
        events.begin() + static_cast<std::ptrdiff_t>(std::min(before, events.size())),
        events.end()));
    const auto colon = text.find(':');
    const bool held = text.rfind("keys ", 0) == 0 && colon != std::string::npos;
    const std::string modifier = held ? text.substr(5, colon - 5) : "";
    // The modifier's press came first.
    long so_far = held ? 1 : 0;
    for (const std::string &key : quoted_names(held ? text.substr(colon) : text)) {
        const auto found = alone.find(key);
        const long given = found == alone.end() ? 2 : found->second;
        so_far += given;
        if (delivered <= so_far && given > 0) {
            return "the key " + key + " with " +
                   (held ? modifier + " held" : std::string("no modifier held"));
        }
    }
    return "the step \"" + text + "\" (" + std::to_string(delivered) + " key events)";
}

bool is_modifier(const std::string &key)
{
    for (const char *name : {"Shift", "Control", "Alt", "Meta"}) {
        if (key.rfind(std::string("\"") + name, 0) == 0) {
            return true;
        }
    }
    return false;
}

const char *const modifiers_held[] = {"Shift", "Control", "Alt", "Meta"};

} // namespace

// The keys of puppeteer's US keyboard, 255 names, each pressed and released alone (the
// probe: what emscripten's SDL delivers for each), then again, 20 to a step, with Shift,
// Control, Alt and Meta held in turn. Left out: the keys that WebDriver has no code point
// for, which puppeteer cannot send through BiDi (the driver lists them; AltGraph, CapsLock,
// NumLock, F13 to F24 and the media keys among them), so AltGr is never held. No key is kept
// by the browsers for themselves: sent through BiDi, none is a browser's shortcut, and every
// key sent reaches the page.
TEST(page, every_key_alone_and_with_each_modifier_gets_its_frames)
{
    const page_run run({"keys", "capture after"});
    std::map<std::string, long> alone;
    for (const step_record &step : run.steps()) {
        if (step.action.rfind("key ", 0) == 0) {
            alone[quoted_names(step.action).at(0)] = key_events(step_events(run, step));
        }
    }
    ASSERT_EQ(run.finish(), "") << "at " << failed_key(run, alone);
    const std::vector<std::string> unsent_keys = run.facts_named("unsent");
    const std::set<std::string> unsent(unsent_keys.begin(), unsent_keys.end());
    std::string given;
    std::size_t sent = 0;
    for (const step_record &step : run.steps()) {
        const std::vector<int> events = step_events(run, step);
        if (step.action.rfind("key ", 0) == 0) {
            const std::string key = quoted_names(step.action).at(0);
            if (unsent.count(key) > 0) {
                given += " " + key;
                EXPECT_EQ(named(events, 0, events.size()), "(none)") << "the unsent key " << key;
                continue;
            }
            ++sent;
            EXPECT_EQ(named(events, 0, events.size()),
                      named({harness::sdl_key_down, harness::sdl_key_up}, 0, 2))
                << "the key " << key << " with no modifier held";
        } else if (step.action.rfind("keys ", 0) == 0) {
            const std::string modifier = step.action.substr(5, step.action.find(':') - 5);
            long least = 0;
            for (const std::string &key : quoted_names(step.action.substr(step.action.find(':')))) {
                least += is_modifier(key) ? 0 : alone[key];
            }
            EXPECT_GE(key_events(events), least)
                << "key events with " << modifier << " held, of " << step.action;
            EXPECT_EQ(count_of(events, {harness::sdl_mouse_motion}), 0) << step.action;
        }
    }
    std::cout << "Keys left out, which WebDriver cannot send:" << given << "\n";
    std::size_t most = 0;
    for (const step_record &step : run.steps()) {
        most = std::max(most, step.events_after - step.events_before);
    }
    std::cout << "At most " << most << " events for a step\n";
    EXPECT_GE(sent, 200u) << "keys that reached the program";
    for (const char *modifier : modifiers_held) {
        const std::vector<step_record> steps = run.steps();
        EXPECT_TRUE(std::any_of(steps.begin(), steps.end(),
                                [&](const step_record &step) {
                                    return step.action.rfind(std::string("keys ") + modifier + ":",
                                                             0) == 0;
                                }))
            << "no step held " << modifier;
    }
    EXPECT_EQ(harness::compare_and_keep(harness::triangle_of_size(640, 480), run.capture("after"),
                                        evidence("picture-after-every-key")),
              "");
}

// Each of puppeteer's buttons, left, middle, right, back and forward, clicked once, twice and
// three times; the wheel a step down, up, right and left; and motion out of the canvas and
// back. emscripten's SDL gives each press and release its touch event before it, and the
// wheel, either way, as a press and a release and its own wheel event (SDL 1.2 has no such
// type: the trace keeps SDL's number).
TEST(page, every_mouse_button_and_the_wheels_get_their_frames)
{
    const page_run run({"buttons", "capture after"});
    ASSERT_EQ(run.finish(), "");
    std::map<std::string, std::vector<int>> once;
    std::size_t wheels = 0, clicks = 0;
    for (const step_record &step : run.steps()) {
        std::vector<int> events = step_events(run, step);
        std::istringstream words(step.action);
        std::string kind, button;
        int count = 0;
        words >> kind >> button >> count;
        if (kind == "button") {
            // A click is sent where the pointer is, so the first one moves it there.
            events.erase(std::remove(events.begin(), events.end(), harness::sdl_mouse_motion),
                         events.end());
            ++clicks;
            if (count == 1) {
                once[button] = events;
                EXPECT_EQ(named(events, 0, events.size()),
                          named({finger_down, harness::sdl_mouse_button_down, finger_up,
                                 harness::sdl_mouse_button_up},
                                0, 4))
                    << "the events of the " << button << " button";
                continue;
            }
            std::vector<int> expected;
            for (int click = 0; click < count; ++click) {
                expected.insert(expected.end(), once[button].begin(), once[button].end());
            }
            EXPECT_EQ(named(events, 0, events.size()), named(expected, 0, expected.size()))
                << "the events of " << count << " clicks of the " << button << " button";
        } else if (kind == "wheel") {
            ++wheels;
            EXPECT_EQ(button_events(events), 2) << "the events of \"" << step.action << "\"";
        } else if (kind == "out") {
            // The move into the canvas and the one back into it; the one out gives nothing,
            // since emscripten's SDL listens for motion on the canvas only.
            EXPECT_EQ(named(events, 0, events.size()),
                      named({harness::sdl_mouse_motion, harness::sdl_mouse_motion}, 0, 2))
                << "motion into the canvas, out of it and back";
        }
    }
    EXPECT_EQ(clicks, 15u);
    EXPECT_EQ(wheels, 4u);
    EXPECT_EQ(harness::compare_and_keep(harness::triangle_of_size(640, 480), run.capture("after"),
                                        evidence("picture-after-every-button")),
              "");
}

namespace
{

// The random run's seed: TRIANGLE_INPUT_SEED's, to replay a run, as in the real-window suite,
// or else the page's fixed one, the next after those of the real-window labels.
std::uint32_t seed_of_the_run()
{
    const std::string chosen = harness::environment_or("TRIANGLE_INPUT_SEED", "");
    return chosen.empty() ? 20261231u : static_cast<std::uint32_t>(std::stoul(chosen, nullptr, 10));
}

} // namespace

// 300 actions from a seed, in steps of 1 to 12: keys of the whole keyboard, alone or with a
// modifier held, buttons clicked one to three times, the wheels, and motion in the canvas and
// out of it. Left out: focus away and back, since in Chromium the page's focus is emulated
// and in Firefox, with no window manager, the page never has it; iconifying, since a page
// cannot be iconified; and back and forward outside the canvas, where the browser takes them
// to go back in its history, away from the page (over the canvas, emscripten's SDL keeps
// them from it).
TEST(page, a_random_run_of_every_input_gets_its_frames_and_never_ends_the_program)
{
    const std::uint32_t seed = seed_of_the_run();
    const std::string replay = "seed " + std::to_string(seed) +
                               " (TRIANGLE_INPUT_SEED=" + std::to_string(seed) + " replays it)";
    std::cout << "Random input from " << replay << "\n";
    SCOPED_TRACE(replay);
    const page_run run({"random " + std::to_string(seed) + " 300", "capture after"});
    ASSERT_EQ(run.finish(), "") << "with " << replay << ", at the step " << failed_step(run);
    const std::vector<int> &events = run.log().events();
    std::size_t most = 0;
    for (const step_record &step : run.steps()) {
        most = std::max(most, step.events_after - step.events_before);
    }
    std::cout << "The program was given " << events.size() << " events, at most " << most
              << " for a step\n";
    EXPECT_GT(key_events(events), 0) << replay;
    EXPECT_GT(button_events(events), 0) << replay;
    EXPECT_EQ(harness::compare_and_keep(harness::triangle_of_size(640, 480), run.capture("after"),
                                        evidence("picture-after-random-input")),
              "")
        << replay;
}
