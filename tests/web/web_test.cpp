// The page in Chromium and Firefox: the program built by emscripten, given real input through
// WebDriver BiDi by tests/web/driver.js. Its calls, caught where the WebAssembly module
// imports them, are read as the observer's trace and judged as a session judges a run, and
// its canvas with the harness's picture code; each run is a session on the page's host
// (harness/page.h). TRIANGLE_BROWSER names the browser.
#include "check.h"
#include "environment.h"
#include "input.h"
#include "observed_api.h"
#include "page.h"
#include "picture.h"
#include "process.h"
#include "session.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

// emscripten's SDL adds touch events to each press and release of a mouse button; SDL 1.2
// has no such type, and the trace keeps emscripten's number for them.
constexpr int finger_down = 0x700, finger_up = 0x701;

// The browser the page runs in: TRIANGLE_BROWSER, "chromium" (the default) or "firefox".
std::string browser_name()
{
    return harness::environment(harness::variable::browser);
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

// The page's run through a session, its host kept at hand for what the page showed: the
// driver takes `steps`, and the session's finish() ends the run and judges it.
struct page_session {
    explicit page_session(const std::vector<std::string> &steps, bool webgl = true)
        : page_session(steps, std::make_unique<harness::page_host>(harness::page_setup{
                                  TRIANGLE_NODE, TRIANGLE_WEB_DRIVER, TRIANGLE_WEB_PAGE,
                                  TRIANGLE_WEB_OBSERVED_CALLS, TRIANGLE_WEB_NODE_MODULES,
                                  browser_name(), browser_executable(browser_name()), webgl}))
    {
    }

    harness::page_host &page;
    harness::session session;

  private:
    page_session(const std::vector<std::string> &steps, std::unique_ptr<harness::page_host> host)
        : page(*host), session(std::move(host))
    {
        try {
            session.launch(steps);
        } catch (const std::exception &error) {
            throw harness::harness_error(harness::check::harness_failed(
                std::string("cannot run the driver: ") + error.what()));
        }
    }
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
    page_session run({});
    ASSERT_EQ(run.session.finish(), "");
    // With the page's focus emulated in Chromium, and no window manager to give Firefox the
    // focus, the browser sends the program nothing of its own at start-up: the only event is
    // the exposure it queues itself.
    EXPECT_EQ(named(run.session.log().events(), 0, run.session.log().events().size()),
              harness::event_name(harness::sdl_video_expose))
        << run.session.what_it_did();
    EXPECT_EQ(run.session.log().frames(), 1) << run.session.what_it_did();
}

// The driver has a wrapper for each call that harness/observed_api.h gives the page, and for
// no other.
TEST(page, wraps_the_observed_calls_of_the_table)
{
    page_session run({});
    ASSERT_EQ(run.session.finish(), "");
    std::set<std::string> wanted;
    for (const harness::observed_call &call : harness::observed_calls) {
        if (call.page) {
            wanted.insert(call.name);
        }
    }
    std::istringstream listed(run.page.fact("wraps"));
    const std::set<std::string> wraps{std::istream_iterator<std::string>(listed), {}};
    EXPECT_EQ(wraps, wanted) << "the driver wraps " << run.page.fact("wraps") << "; "
                             << run.session.what_it_did();
}

TEST(page, is_titled_with_the_caption)
{
    page_session run({});
    ASSERT_EQ(run.session.finish(), "");
    EXPECT_EQ(run.page.fact("title"), harness::caption) << run.session.what_it_did();
}

TEST(page, shows_the_triangle_in_a_640x480_canvas)
{
    page_session run({"capture first", "move 3", "key a", "click", "capture later"});
    ASSERT_EQ(run.session.finish(), "");
    EXPECT_EQ(run.page.fact("canvas"), "640 480") << "the canvas's drawing buffer";
    EXPECT_EQ(run.page.fact("shown"), "640 480") << "the canvas's size on the page";
    for (const char *name : {"first", "later"}) {
        EXPECT_EQ(harness::compare_and_keep(harness::triangle_of_size(640, 480),
                                            run.page.capture(name),
                                            evidence(std::string("picture-") + name)),
                  "")
            << "the " << name << " picture";
    }
}

TEST(page, says_what_it_is_beside_the_canvas)
{
    page_session run({});
    ASSERT_EQ(run.session.finish(), "");
    const std::string about = run.page.fact("about");
    EXPECT_EQ(about.rfind("triangle, ", 0), 0u) << "it says \"" << about << "\"";
    for (const char *words : {"SDL 1.2", "OpenGL", "browser"}) {
        EXPECT_NE(about.find(words), std::string::npos) << "it says \"" << about << "\"";
    }
}

TEST(page, says_in_words_when_webgl_cannot_start)
{
    page_session run({}, false);
    // The page's line is the run's failure, and the test's point.
    const harness::check finished = run.session.finish();
    EXPECT_NE(finished.problem().find("the page says \"This browser could not start WebGL"),
              std::string::npos)
        << finished;
    EXPECT_EQ(run.session.log().frames(), 0) << run.session.what_it_did();
}

TEST(page, idle_draws_nothing_and_runs_no_timer)
{
    // Idleness can only be seen over time: one quiet second.
    page_session run({"idle 1000"});
    ASSERT_EQ(run.session.finish(), "");
    const std::vector<harness::step_record> steps = run.page.steps();
    ASSERT_EQ(steps.size(), 1u) << run.session.what_it_did();
    EXPECT_EQ(steps[0].calls_after - steps[0].calls_before, 0u)
        << "calls while idle: " << run.session.what_it_did();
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
    page_session run(actions);
    ASSERT_EQ(run.session.finish(), "");
    const std::vector<harness::step_record> steps = run.page.steps();
    ASSERT_EQ(steps.size(), GetParam().steps.size()) << run.session.what_it_did();
    const std::vector<int> &events = run.session.log().events();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::vector<int> &expected = GetParam().steps[i].events;
        EXPECT_EQ(named(events, steps[i].events_before, steps[i].events_after),
                  named(expected, 0, expected.size()))
            << "the events of \"" << steps[i].action << "\"; " << run.session.what_it_did();
    }
}

INSTANTIATE_TEST_SUITE_P(inputs, page_input, ::testing::ValuesIn(inputs),
                         [](const auto &info) { return std::string(info.param.name); });

// The driver notes what each key, button and motion event held, from emscripten's SDL event
// itself, right after its record, as the observer does on the desktop: the trace reads every
// one of them.
TEST(page, notes_what_each_key_button_and_motion_event_holds)
{
    page_session run({"move 2", "key a", "click"});
    ASSERT_EQ(run.session.finish(), "");
    const std::vector<int> &events = run.session.log().events();
    const long noted_kinds = std::count_if(events.begin(), events.end(), [](int type) {
        return type == harness::sdl_key_down || type == harness::sdl_key_up ||
               type == harness::sdl_mouse_button_down || type == harness::sdl_mouse_button_up ||
               type == harness::sdl_mouse_motion;
    });
    std::string noted;
    for (const harness::input_event &event : run.session.log().inputs()) {
        noted += "\n  " + event.describe();
    }
    ASSERT_EQ(static_cast<long>(run.session.log().inputs().size()), noted_kinds)
        << "notes for the events " << named(events, 0, events.size()) << ":" << noted;
    std::vector<std::string> kinds;
    for (const harness::input_event &event : run.session.log().inputs()) {
        if (event.type == harness::sdl_mouse_motion) {
            // The driver's moves stay inside the canvas, away from its edges.
            EXPECT_TRUE(event.x > 0 && event.x < 639 && event.y > 0 && event.y < 479) << noted;
            continue;
        }
        kinds.push_back(
            harness::event_name(event.type) + " " + std::to_string(event.state) + " " +
            std::to_string(event.type == harness::sdl_key_down || event.type == harness::sdl_key_up
                               ? event.sym
                               : event.button));
    }
    // "a" is SDLK_a, 97; the left button is 1.
    const std::vector<std::string> expected = {
        harness::event_name(harness::sdl_key_down) + " 1 97",
        harness::event_name(harness::sdl_key_up) + " 0 97",
        harness::event_name(harness::sdl_mouse_button_down) + " 1 1",
        harness::event_name(harness::sdl_mouse_button_up) + " 0 1"};
    EXPECT_EQ(kinds, expected) << noted;
}

// Every input a user can give the page, in the shapes people give it, as the real-window suite
// gives a window (tests/input_test.cpp): single presses and releases of keys and buttons and
// single motions, so that keys are held together, chorded and rolled, buttons held two at a
// time and dragged, and the same key or button pressed again and again. What each action
// must bring comes from a probe, a page run of its own first, which finds out what each key
// and button gives pressed and released alone (harness/input.h's model). A run's actions go
// in batches, each ended with a move to a mark, a place in the canvas that no other action
// moves to: the driver waits for the page to have had it, so that no more than a batch is
// ever pending, far below the 128 events SDL keeps. What came is judged afterwards by
// content, every key and button event of the run against what the model says the actions
// bring (harness::match_inputs), never by when it came. After it all, as after every run of
// the page, every event got its frame, the program is idle in its wait and never ended, and
// it still draws the triangle.
namespace
{

using harness::expected_input;
using harness::input_action;
using harness::input_event;
using harness::keymap_key;

// The marks, in the canvas: the driver waits for the moves to them.
constexpr int mark_x = 630, mark_y = 470;

bool is_mark(int x, int y)
{
    return (x == mark_x || x == mark_x + 1) && y == mark_y;
}

// A key's name, as the driver's facts give it: a JSON string.
const std::string &name_of(const std::vector<keymap_key> &keys, int code)
{
    static const std::string none;
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const keymap_key &each) { return each.code == code; });
    return key == keys.end() ? none : key->name;
}

int code_of(const std::vector<keymap_key> &keys, const std::string &name)
{
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const keymap_key &each) { return each.name == name; });
    return key == keys.end() ? 0 : key->code;
}

// The buttons of single actions (see the driver's single_actions): left, middle and right,
// the wheel's four ways as 4 to 7, and back and forward.
const int wheel_and_buttons[] = {1, 2, 3, 4, 5, 6, 7};
const int back_and_forward[] = {8, 9};

bool named_from(const std::vector<keymap_key> &keys, int code,
                std::initializer_list<const char *> beginnings)
{
    const std::string &name = name_of(keys, code);
    return std::any_of(beginnings.begin(), beginnings.end(),
                       [&](const char *beginning) { return name.rfind(beginning, 0) == 0; });
}

// What a page can be given, besides what the model of every label allows
// (harness::input_model::allows), as both browsers deliver it:
// - a button is pressed over the canvas only: a press beyond it, with another button held
//   from a press over it, reaches neither browser's canvas, so emscripten's SDL never hears
//   it (X gives it to the window that has the pointer grabbed);
// - Shift is pressed and let go of only while no key but a modifier is held, and no key of
//   the keypad is pressed with Shift held: Firefox gives a key let go of under another Shift
//   than it was pressed under no release at all, and the keypad's keys with Shift as the
//   navigation keys, as X does with Num Lock off;
// - no two keys of one modifier are held together, as the left and the right Shift: WebDriver
//   keeps one state for each modifier, not for each key, and in Chromium the second key's
//   release then gives nothing.
// Each browser is held to all of it, so that a replay runs alike in both.
bool page_allows(const harness::input_model &model, const input_action &action,
                 const std::vector<keymap_key> &keys)
{
    if (action.what == input_action::kind::button) {
        return !action.down || model.pointer_inside();
    }
    if (action.what != input_action::kind::key) {
        return true;
    }
    const auto is_modifier = [&](int code) {
        return named_from(keys, code, {"\"Shift", "\"Control", "\"Alt", "\"Meta"});
    };
    const bool shift_held =
        std::any_of(model.keys_held().begin(), model.keys_held().end(),
                    [&](int code) { return named_from(keys, code, {"\"Shift"}); });
    for (const char *kind : {"\"Shift", "\"Control", "\"Alt", "\"Meta"}) {
        if (action.down && named_from(keys, action.code, {kind}) &&
            std::any_of(model.keys_held().begin(), model.keys_held().end(),
                        [&](int code) { return named_from(keys, code, {kind}); })) {
            return false;
        }
    }
    if (named_from(keys, action.code, {"\"Shift"})) {
        return std::all_of(model.keys_held().begin(), model.keys_held().end(), is_modifier);
    }
    return !action.down || !shift_held || !named_from(keys, action.code, {"\"Numpad"});
}

// Whether a user could give the page all of `actions`, one after another.
bool page_allows_all(harness::input_model model, const std::vector<input_action> &actions,
                     const std::vector<keymap_key> &keys)
{
    for (const input_action &action : actions) {
        if (!model.allows(action) || !page_allows(model, action, keys)) {
            return false;
        }
        model.take(action);
    }
    return true;
}

// `actions` made whole (harness::make_whole), with Shift let go of last among the releases
// that end them, as page_allows asks.
std::vector<input_action> page_whole(const std::vector<input_action> &actions,
                                     const harness::input_model &rules,
                                     const std::vector<keymap_key> &keys)
{
    std::vector<input_action> whole = harness::make_whole(actions, rules);
    auto releases = whole.end();
    while (releases != whole.begin() && std::prev(releases)->what != input_action::kind::motion &&
           !std::prev(releases)->down) {
        --releases;
    }
    std::stable_partition(releases, whole.end(), [&](const input_action &action) {
        return action.what != input_action::kind::key ||
               !named_from(keys, action.code, {"\"Shift"});
    });
    return whole;
}

// The page's keys and what each key and button gives, from the probe.
struct probed_page {
    std::vector<keymap_key> keys; // those that WebDriver can send
    harness::input_model model;
    std::string summary;
};

// Runs of actions written as the driver's steps: one batch a line, in a file of its own.
class batches
{
  public:
    // `actions` in batches of at least `size`, each ended with a move to a mark where the
    // pointer is in the canvas already, so that the mark changes nothing that the model
    // allows next; the last one ends with a mark in any case, once everything is let go.
    batches(const std::vector<input_action> &actions, harness::input_model model, std::size_t size)
    {
        std::ofstream file(file_name());
        // The pointer first where the model starts it, in the canvas's centre: until it
        // moves, WebDriver has it at the page's corner.
        std::vector<input_action> batch = {
            input_action::motion(harness::window_width / 2, harness::window_height / 2)};
        model.take(batch.front());
        const auto end_batch = [&]() {
            const input_action mark = input_action::motion(mark_x + marks_ % 2, mark_y);
            model.take(mark);
            batch.push_back(mark);
            ++marks_;
            file << harness::replay_text(batch) << "\n";
            sent_.insert(sent_.end(), batch.begin(), batch.end());
            batch.clear();
        };
        for (const input_action &action : actions) {
            model.take(action);
            batch.push_back(action);
            if (batch.size() >= size && model.pointer_inside()) {
                end_batch();
            }
        }
        end_batch();
    }
    std::string step() const
    {
        return "actions " + file_name();
    }
    // Every action sent, the marks among them.
    const std::vector<input_action> &sent() const
    {
        return sent_;
    }

  private:
    std::string file_name() const
    {
        return directory_.file("actions");
    }
    harness::temporary_directory directory_;
    std::vector<input_action> sent_;
    int marks_ = 0;
};

std::vector<keymap_key> keys_of(const harness::page_host &page)
{
    std::vector<keymap_key> keys;
    const std::vector<std::string> unsent = page.facts_named("unsent");
    for (const std::string &fact : page.facts_named("keycode")) {
        const auto space = fact.find(' ');
        const std::string code = fact.substr(0, space);
        if (std::find(unsent.begin(), unsent.end(), code) == unsent.end()) {
            keys.push_back({std::stoi(code), fact.substr(space + 1)});
        }
    }
    return keys;
}

// The probe: each key of puppeteer's keyboard pressed and released, and each button pressed
// and released twice, a batch each, so that what came before each mark is what the batch
// gave. The page has the events in the order the driver sent them, and so the program:
// the browser dispatches its input events one after another, and emscripten's SDL queues
// each as it comes, the mark's motion among them.
harness::check probe(probed_page &page)
{
    const int key_count = 255; // puppeteer's US keyboard
    // Each unit a batch of its own: each key's press and release, once; each button's press
    // and release, twice; and each way of the wheel's press, release, press and release, a
    // unit each, since the wheel's press gives its release too, and the ways share buttons.
    // So the probe holds nothing while the pointer moves to a mark, and no key is pressed
    // twice in a row: the keys go in a stride through puppeteer's list, where names of the
    // same key ("Enter", "\r" and "\n") stand side by side.
    struct unit {
        input_action::kind what;
        int code;
        std::vector<input_action> actions;
    };
    std::vector<unit> units;
    for (int i = 0; i < key_count; ++i) {
        const int code = 1 + (i * 7) % key_count;
        units.push_back({input_action::kind::key,
                         code,
                         {input_action::key(code, true), input_action::key(code, false)}});
    }
    for (const int button : {1, 2, 3, 8, 9}) {
        for (int i = 0; i < 2; ++i) {
            units.push_back(
                {input_action::kind::button,
                 button,
                 {input_action::button(button, true), input_action::button(button, false)}});
        }
    }
    for (const int wheel : {4, 5, 6, 7}) {
        for (int i = 0; i < 4; ++i) {
            units.push_back(
                {input_action::kind::motion, wheel, {input_action::button(wheel, i % 2 == 0)}});
        }
    }
    harness::temporary_directory directory;
    {
        std::ofstream file(directory.file("actions"));
        int marks = 0;
        for (unit each : units) {
            each.actions.push_back(input_action::motion(mark_x + marks++ % 2, mark_y));
            file << harness::replay_text(each.actions) << "\n";
        }
    }
    page_session run({"actions " + directory.file("actions")});
    const harness::check finished = run.session.finish();
    if (!finished.ok()) {
        return finished.worded("the probe: " + finished.problem());
    }
    page.keys = keys_of(run.page);
    // What came before each mark is what its batch gave; nothing comes after the last.
    std::vector<std::vector<input_event>> gave(1);
    for (const input_event &event : run.session.log().inputs()) {
        if (event.type == harness::sdl_mouse_motion && is_mark(event.x, event.y)) {
            gave.emplace_back();
        } else if (harness::is_ordered_input(event.type)) {
            gave.back().push_back(event);
        }
    }
    if (gave.size() != units.size() + 1 || !gave.back().empty()) {
        return "the probe's events do not part at its " + std::to_string(units.size()) +
               " marks: they make " + std::to_string(gave.size()) + " parts";
    }
    std::string silent, per_button;
    // A unit's presses, and its releases; a wheel's press gives its release too, which so
    // comes as the action's release gives it, in the same order.
    const auto split = [&](std::size_t i) {
        std::pair<std::vector<input_event>, std::vector<input_event>> parts;
        for (const input_event &event : gave[i]) {
            (event.type == harness::sdl_key_down || event.type == harness::sdl_mouse_button_down
                 ? parts.first
                 : parts.second)
                .push_back(event);
        }
        return parts;
    };
    for (std::size_t i = 0; i < units.size();) {
        const input_action::kind what = units[i].what;
        const int code = units[i].code;
        const auto [presses, releases] = split(i);
        if (what == input_action::kind::motion) { // a way of the wheel
            page.model.learn(input_action::kind::button, code,
                             {{gave[i], gave[i + 1], gave[i + 2], gave[i + 3]}});
            per_button += " " + std::to_string(code) + ":" + std::to_string(gave[i].size()) + "/" +
                          std::to_string(gave[i + 1].size());
            i += 4;
        } else if (what == input_action::kind::key) {
            page.model.learn(what, code, {{presses, releases, presses, releases}});
            if ((presses.size() != 1 || releases.size() != 1) &&
                !name_of(page.keys, code).empty()) {
                silent += " " + name_of(page.keys, code) + ":" + std::to_string(presses.size()) +
                          "/" + std::to_string(releases.size());
            }
            i += 1;
        } else {
            const auto [again_presses, again_releases] = split(i + 1);
            page.model.learn(what, code, {{presses, releases, again_presses, again_releases}});
            per_button += " " + std::to_string(code) + ":" + std::to_string(presses.size()) + "/" +
                          std::to_string(releases.size());
            i += 2;
        }
    }
    page.summary = "Keys that WebDriver can send: " + std::to_string(page.keys.size()) + " of " +
                   std::to_string(key_count) +
                   "\nKeys that gave other than a press and a release (press/release events):" +
                   (silent.empty() ? std::string(" none") : silent) +
                   "\nButton events per press/release:" + per_button;
    return "";
}

// What came and what the actions must bring, by content: "" when every key and button event
// that came is one expected, in each key's and button's order, and all of them came; else
// where they part, and around it what was sent, what was expected and what came.
harness::check judge(const harness::trace &log, const std::vector<input_action> &sent,
                     const probed_page &page)
{
    harness::input_model model = page.model;
    std::vector<expected_input> expected;
    std::vector<std::size_t> action_of; // for each expected, its action
    for (std::size_t i = 0; i < sent.size(); ++i) {
        for (const expected_input &each : model.take(sent[i], page.keys)) {
            expected.push_back(each);
            action_of.push_back(i);
        }
    }
    const std::vector<input_event> came = harness::ordered_inputs_since(log.inputs(), 0);
    const harness::input_progress progress = harness::match_inputs(expected, came);
    if (progress.problem.empty() && progress.matched == expected.size()) {
        return "";
    }
    // How many of each kind came, where that differs from how many were expected.
    std::map<std::string, std::pair<int, int>> counts;
    for (const expected_input &each : expected) {
        ++counts[expected_input::like(
                     input_event{0, each.type, 0, each.sym, each.scancode, 0, each.button})
                     .describe()]
              .first;
    }
    for (const input_event &each : came) {
        ++counts[expected_input::like(each).describe()].second;
    }
    std::string differ;
    for (const auto &[what, count] : counts) {
        if (count.first != count.second) {
            differ += "\n  " + what + ": " + std::to_string(count.first) + " expected, " +
                      std::to_string(count.second) + " came";
        }
    }
    // The first expected that did not come, and the actions around it.
    std::size_t missing = 0;
    while (missing < expected.size() && progress.came_for[missing]) {
        ++missing;
    }
    const std::size_t at = missing < expected.size() ? action_of[missing] : sent.size() - 1;
    const std::size_t from = at >= 12 ? at - 12 : 0, to = std::min(sent.size(), at + 12);
    const std::vector<input_action> around(sent.begin() + static_cast<std::ptrdiff_t>(from),
                                           sent.begin() + static_cast<std::ptrdiff_t>(to));
    std::string expected_around, came_around;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (action_of[i] >= from && action_of[i] < to) {
            expected_around +=
                "\n  " + expected[i].describe() + (progress.came_for[i] ? "" : " (did not come)");
        }
    }
    const std::size_t first_came = progress.matched >= 12 ? progress.matched - 12 : 0;
    for (std::size_t i = first_came; i < came.size() && i < progress.matched + 12; ++i) {
        came_around += "\n  " + std::to_string(i + 1) + ". " + came[i].describe();
    }
    return (progress.problem.empty()
                ? std::to_string(progress.matched) + " of the " + std::to_string(expected.size()) +
                      " key and button events expected came"
                : progress.problem) +
           ", of " + std::to_string(came.size()) + " that came; sent, the actions " +
           std::to_string(from + 1) + " to " + std::to_string(to) + " of " +
           std::to_string(sent.size()) + ":\n" + harness::describe(around, page.keys) +
           "expected of them:" + expected_around + "\ncame, from the " +
           std::to_string(first_came + 1) + ". on:" + came_around +
           (differ.empty() ? "" : "\nof the whole run:" + differ);
}

// A page run of `actions` in batches of `size`, judged: fine when all is well.
harness::check run_and_judge(const std::vector<input_action> &actions, const probed_page &page,
                             std::size_t size, const std::string &capture = "")
{
    const batches sent(actions, page.model, size);
    std::vector<std::string> steps = {sent.step()};
    if (!capture.empty()) {
        steps.push_back("capture " + capture);
    }
    page_session run(steps);
    harness::check finished = run.session.finish();
    if (!finished.ok()) {
        return finished;
    }
    std::size_t most = 0;
    for (const harness::step_record &step : run.page.steps()) {
        most = std::max(most, step.events_after - step.events_before);
    }
    std::cout << actions.size() << " actions gave the program " << run.session.log().events().size()
              << " events, at most " << most << " for a batch\n";
    harness::check judged = judge(run.session.log(), sent.sent(), page);
    if (!judged.ok() || capture.empty()) {
        return judged;
    }
    const harness::check pictured =
        harness::compare_and_keep(harness::triangle_of_size(640, 480), run.page.capture(capture),
                                  evidence("picture-" + capture));
    return pictured.ok() ? pictured
                         : pictured.worded("the picture after it is not the triangle (see "
                                           "evidence/web/picture-" +
                                           capture + ")");
}

bool is_letter_digit_or_function(const std::string &quoted)
{
    if (quoted.size() == 3) {
        return std::isalnum(static_cast<unsigned char>(quoted[1])) != 0;
    }
    for (int number = 1; number <= 12; ++number) {
        if (quoted == "\"F" + std::to_string(number) + "\"") {
            return true;
        }
    }
    return false;
}

// Every key tapped with `held` pressed first; then `held` let go of.
void sweep(std::vector<input_action> &actions, harness::input_model &model,
           const std::vector<int> &held, const std::vector<keymap_key> &keys, int taps)
{
    const auto act = [&](const input_action &action) {
        model.take(action);
        actions.push_back(action);
    };
    for (const int modifier : held) {
        act(input_action::key(modifier, true));
    }
    for (const keymap_key &key : keys) {
        if (!model.allows(input_action::key(key.code, true)) ||
            !page_allows(model, input_action::key(key.code, true), keys)) {
            continue; // held already, or one of its symbol is, or a keypad's key with Shift
        }
        for (int tap = 0; tap < taps; ++tap) {
            act(input_action::key(key.code, true));
            act(input_action::key(key.code, false));
        }
    }
    for (auto modifier = held.rbegin(); modifier != held.rend(); ++modifier) {
        act(input_action::key(*modifier, false));
    }
}

const char *const modifier_names[] = {"\"Shift\"", "\"Control\"", "\"Alt\"", "\"Meta\""};

} // namespace

// The keys of puppeteer's US keyboard, each tapped twice alone, then once with each of Shift,
// Control, Alt and Meta held and with every pair of them; and the letters, digits and F1 to
// F12 with every combination of the four. Left out: the keys that WebDriver has no code
// point for, which puppeteer cannot send through BiDi (AltGraph, CapsLock, NumLock, F13 to
// F24 and the media keys among them), so AltGr is never held and no key is typed with a
// lock on. No key is kept by the browsers for themselves: sent through BiDi, none is a
// browser's shortcut, and every key sent reaches the page.
TEST(page, every_key_alone_and_with_every_pair_of_modifiers_gets_its_frames)
{
    probed_page page;
    ASSERT_EQ(probe(page), "");
    std::cout << page.summary << "\n";
    for (const keymap_key &key : page.keys) {
        const auto &seen = page.model.learnt(input_action::kind::key, key.code);
        EXPECT_TRUE(!is_letter_digit_or_function(key.name) ||
                    (seen[0].size() == 1 && seen[1].size() == 1))
            << key.name << " gave other than a press and a release";
    }
    std::vector<int> modifiers;
    for (const char *name : modifier_names) {
        modifiers.push_back(code_of(page.keys, name));
        ASSERT_NE(modifiers.back(), 0) << "WebDriver cannot send " << name;
    }
    std::vector<keymap_key> typed;
    std::copy_if(page.keys.begin(), page.keys.end(), std::back_inserter(typed),
                 [](const keymap_key &key) { return is_letter_digit_or_function(key.name); });
    // Three page runs, each short of the driver's limit on a busy machine: the keys alone and
    // with each modifier, with every pair of them, and the combinations.
    harness::input_model model = page.model;
    std::vector<std::vector<input_action>> parts(3);
    sweep(parts[0], model, {}, page.keys, 2);
    for (std::size_t one = 0; one < modifiers.size(); ++one) {
        sweep(parts[0], model, {modifiers[one]}, page.keys, 1);
        for (std::size_t other = one + 1; other < modifiers.size(); ++other) {
            sweep(parts[1], model, {modifiers[one], modifiers[other]}, page.keys, 1);
        }
    }
    for (unsigned combination = 0; combination < 16; ++combination) {
        std::vector<int> held;
        for (std::size_t bit = 0; bit < 4; ++bit) {
            if ((combination >> bit) & 1U) {
                held.push_back(modifiers[bit]);
            }
        }
        sweep(parts[2], model, held, typed, 1);
    }
    const char *const part_names[] = {"alone and with each modifier", "with every pair of them",
                                      "the letters, digits and F1 to F12 with every combination"};
    for (std::size_t part = 0; part < parts.size(); ++part) {
        EXPECT_EQ(run_and_judge(parts[part], page, 40, part == 2 ? "after-every-key" : ""), "")
            << "the keys " << part_names[part];
    }
}

// Each of the buttons and the wheel's four ways pressed and released two and three times in
// a row, and back and forward so over the canvas; every two of the first held together, let
// go of in either order; and drags with one and with two buttons held, along the canvas's
// edge rows and columns, out of it and back, let go of outside once and inside once.
// emscripten's SDL gives each press and release of a button its touch event before it, and a
// step of the wheel as a press and a release and its own wheel event (SDL 1.2 has no such
// type: the trace keeps SDL's number); the probe shows what. Left out: back and forward
// held with other buttons or dragged, since outside the canvas the browser takes them to go
// back in its history, away from the page, as it would for a user (over the canvas,
// emscripten's SDL keeps them from it). The pointer goes at most 15 pixels beyond the
// canvas's left and top edges, where the page ends 16 pixels away.
TEST(page, every_mouse_button_held_dragged_and_the_wheels_get_their_frames)
{
    probed_page page;
    ASSERT_EQ(probe(page), "");
    std::cout << page.summary << "\n";
    for (const int button : {1, 2, 3}) {
        const auto &seen = page.model.learnt(input_action::kind::button, button);
        EXPECT_EQ(seen[0].size() + seen[1].size(), 2u) << "events of button " << button;
    }
    std::vector<input_action> actions;
    std::vector<int> all(std::begin(wheel_and_buttons), std::end(wheel_and_buttons));
    all.insert(all.end(), std::begin(back_and_forward), std::end(back_and_forward));
    for (const int button : all) {
        for (int clicks = 2; clicks <= 3; ++clicks) {
            for (int click = 0; click < clicks; ++click) {
                actions.push_back(input_action::button(button, true));
                actions.push_back(input_action::button(button, false));
            }
        }
    }
    for (const int one : wheel_and_buttons) {
        for (const int other : wheel_and_buttons) {
            if (other > one) {
                actions.push_back(input_action::button(one, true));
                actions.push_back(input_action::button(other, true));
                actions.push_back(input_action::button((one + other) % 2 ? one : other, false));
                actions.push_back(input_action::button((one + other) % 2 ? other : one, false));
            }
        }
    }
    const int right = harness::window_width - 1, bottom = harness::window_height - 1;
    const std::vector<std::pair<int, int>> path = {
        {0, 0},     {right, 0}, {right, bottom},   {0, bottom},        {0, 0},
        {-15, 200}, {320, 240}, {right + 40, 100}, {400, bottom + 30}, {320, -15}};
    for (const std::vector<int> &held : std::vector<std::vector<int>>{{1}, {3}, {1, 3}, {2, 1}}) {
        for (int release_inside = 0; release_inside < 2; ++release_inside) {
            actions.push_back(input_action::motion(320, 240));
            for (const int button : held) {
                actions.push_back(input_action::button(button, true));
            }
            for (const auto &[x, y] : path) {
                actions.push_back(input_action::motion(x, y));
            }
            if (release_inside) {
                actions.push_back(input_action::motion(100, 100));
            }
            for (const int button : held) {
                actions.push_back(input_action::button(button, false));
            }
        }
    }
    actions.push_back(input_action::motion(320, 240));
    EXPECT_EQ(
        run_and_judge(harness::make_whole(actions, page.model), page, 16, "after-every-button"),
        "");
}

namespace
{

// The random run's seed: TRIANGLE_INPUT_SEED's, to replay a run, as in the real-window suite,
// or else the page's fixed one, the next after those of the real-window labels.
std::uint32_t seed_of_the_run()
{
    const std::string chosen = harness::environment_or(harness::variable::input_seed, "");
    return chosen.empty() ? 20261231u : static_cast<std::uint32_t>(std::stoul(chosen, nullptr, 10));
}

// A replay given in TRIANGLE_INPUT_REPLAY: its words, or the name of a file that holds them.
std::optional<std::vector<input_action>> replay_asked()
{
    std::string text = harness::environment_or(harness::variable::input_replay, "");
    if (text.empty()) {
        return std::nullopt;
    }
    if (std::ifstream file{text}) {
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    auto actions = harness::read_replay(text);
    if (!actions) {
        throw std::invalid_argument("TRIANGLE_INPUT_REPLAY holds a word that is no action: " +
                                    text);
    }
    return actions;
}

// The page's random run (harness::random_actions): the wheel and the first three buttons, no
// back and forward (as in the sweep of the buttons), motion at most 15 pixels beyond the
// canvas's left and top edges, where the page ends 16 pixels away, none of the window's
// surroundings, and none of the marks' own places; then the pointer back to the centre.
std::vector<input_action> random_actions(std::uint32_t seed, int length,
                                         const std::vector<keymap_key> &keys,
                                         const harness::input_model &rules)
{
    harness::random_run_rules page;
    page.release_key = 14;
    page.press_key = 28;
    page.again = 38;
    page.release_button = 48;
    page.press_button = 58;
    page.motion = 80;
    page.edge = 100;
    page.covers = false;
    for (const char *name : modifier_names) {
        page.modifiers.push_back(code_of(keys, name));
    }
    page.buttons.assign(std::begin(wheel_and_buttons), std::end(wheel_and_buttons));
    page.beyond_left_and_top = 15;
    page.allows = [&](const harness::input_model &held, const input_action &action) {
        return !(action.what == input_action::kind::motion && is_mark(action.x, action.y)) &&
               page_allows(held, action, keys);
    };
    page.releases_at_the_end = false;
    std::vector<input_action> actions = harness::random_actions(seed, length, keys, rules, page);
    actions.push_back(input_action::motion(320, 240));
    return page_whole(actions, rules, keys);
}

} // namespace

// 400 single actions from a seed (TRIANGLE_INPUT_SEED), in batches of 12 or more. On failure
// the run is shrunk, each candidate a page run of its own with what the probe learnt, to a
// short sequence that still fails, printed as a replay that TRIANGLE_INPUT_REPLAY replays.
// Left out besides what the sweeps leave out: focus away and back, since in Chromium the
// page's focus is emulated and in Firefox, with no window manager, the page never has it;
// iconifying and covering, which a page cannot be; and motion across the canvas's edge with
// a key held, as the model keeps it from every label (harness/input.h).
TEST(page, a_random_run_of_single_presses_releases_and_motions_gets_its_frames)
{
    const std::uint32_t seed = seed_of_the_run();
    probed_page page;
    ASSERT_EQ(probe(page), "");
    const auto replay = replay_asked();
    const std::vector<input_action> actions =
        replay
            ? page_whole(*replay, page.model, page.keys)
            : random_actions(
                  seed, std::stoi(harness::environment_or(harness::variable::input_length, "400")),
                  page.keys, page.model);
    const std::string what = replay ? "the replay of TRIANGLE_INPUT_REPLAY"
                                    : "the random run of seed " + std::to_string(seed) +
                                          " (TRIANGLE_INPUT_SEED=" + std::to_string(seed) +
                                          " replays it)";
    std::cout << what << ": " << actions.size() << " actions\n";
    ASSERT_TRUE(page_allows_all(page.model, actions, page.keys))
        << what << " holds actions that no user could give the page now (see page_allows)";
    const harness::check failed = run_and_judge(actions, page, 12, "after-random-input");
    if (failed.ok()) {
        return;
    }
    ADD_FAILURE() << what << " failed: " << failed;
    if (replay || failed.kind() != harness::outcome::failed) {
        return;
    }
    int tried = 0;
    const std::vector<input_action> shortest = harness::shrink(
        actions,
        [&](const std::vector<input_action> &candidate) {
            // A run that no user could give the page tells nothing.
            const std::vector<input_action> whole = page_whole(candidate, page.model, page.keys);
            if (!page_allows_all(page.model, whole, page.keys)) {
                return false;
            }
            ++tried;
            // Only the program's failure is shrunk; the harness's tells nothing of it.
            return run_and_judge(whole, page, 12).kind() == harness::outcome::failed;
        },
        std::stoi(harness::environment(harness::variable::input_shrink_tries)), page.model);
    ADD_FAILURE() << what << " shrinks, in " << tried << " tries, to " << shortest.size()
                  << " actions:\n"
                  << harness::describe(shortest, page.keys) << "TRIANGLE_INPUT_REPLAY='"
                  << harness::replay_text(shortest) << "' replays them";
}
