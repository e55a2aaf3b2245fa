// The input tests' own judge (harness/input.cpp), on made-up runs: the replay's words, the
// reading of the input notes, the matching of what came with what was expected, the model of
// what each action must bring, and the shrinking of a failing run.
#include "input.h"
#include "process.h"
#include "runs.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace
{

using harness::expected_input;
using harness::input_action;
using harness::input_event;
using harness::input_model;

// The state is set from the type, so a press always holds 1 and a release 0. The modifiers keep
// their default, as a case that cares about them would have to set them itself.
input_event key_event(int type, int sym, int scancode = 0)
{
    input_event event;
    event.type = type;
    event.state = type == harness::sdl_key_down ? 1 : 0;
    event.sym = sym;
    event.scancode = scancode;
    return event;
}

// As with keys, the state follows from the type. The pointer's position is left at its default, so
// events built here differ only in type, state and button.
input_event button_event(int type, int button)
{
    input_event event;
    event.type = type;
    event.state = type == harness::sdl_mouse_button_down ? 1 : 0;
    event.button = button;
    return event;
}

// The scancodes 38 and 56 are also the codes under which made_up_model() learns these two keys, so
// the same events serve the matching tests and the model's.
const input_event a_down = key_event(harness::sdl_key_down, 97, 38),
                  a_up = key_event(harness::sdl_key_up, 97, 38),
                  b_down = key_event(harness::sdl_key_down, 98, 56),
                  b_up = key_event(harness::sdl_key_up, 98, 56),
                  left_down = button_event(harness::sdl_mouse_button_down, 1),
                  left_up = button_event(harness::sdl_mouse_button_up, 1);

// What a key or button gave pressed and released alone, twice: its first press and release,
// then its second.
input_model::probed twice(const std::vector<input_event> &press,
                          const std::vector<input_event> &release,
                          const std::vector<input_event> &second_press,
                          const std::vector<input_event> &second_release)
{
    input_model::probed seen;
    // The order of the slots matters: the input driver too reads slot 0 as the first press and
    // slot 1 as the first release. The second tap is what shows a lock, whose two presses give
    // different events.
    seen[0] = press;
    seen[1] = release;
    seen[2] = second_press;
    seen[3] = second_release;
    return seen;
}

// Keeps the order of the events, which the matching relies on: each key's and button's events are
// looked for in the order given here.
std::vector<expected_input> expecting(const std::vector<input_event> &events)
{
    std::vector<expected_input> expected;
    for (const input_event &event : events) {
        expected.push_back(expected_input::like(event));
    }
    return expected;
}

// A model of a display where the key 38 gives a, 56 gives b, 66 is a lock key that gives a
// press when it locks and a release when it unlocks (as SDL 1.2's Caps Lock), 200 gives
// nothing, 201 gives a as 38 does, and button 1 gives its press and release.
input_model made_up_model()
{
    // Each call builds a fresh model with nothing held or locked, so what one test takes from it
    // cannot reach another.
    input_model model;
    model.learn(input_action::kind::key, 38, twice({a_down}, {a_up}, {a_down}, {a_up}));
    model.learn(input_action::kind::key, 56, twice({b_down}, {b_up}, {b_down}, {b_up}));
    const input_event caps_down = key_event(harness::sdl_key_down, 301, 66),
                      caps_up = key_event(harness::sdl_key_up, 301, 66);
    // Both events stand in the press slots, 0 and 2, and both release slots are empty: letting go
    // of the lock key gives nothing, whether it has just locked or unlocked.
    model.learn(input_action::kind::key, 66, twice({caps_down}, {}, {caps_up}, {}));
    // An empty finding still counts as learnt. The model can take this key's press and release,
    // and answers each with no events.
    model.learn(input_action::kind::key, 200, {});
    // The events are the very ones that 38 gives, scancode included, so nothing that comes could
    // tell which of the two keys was pressed. That is why the model must refuse one while the
    // other is held.
    model.learn(input_action::kind::key, 201, twice({a_down}, {a_up}, {a_down}, {a_up}));
    // The wheel's 4 and 5 are taught the same pattern as the rest, so the cases below that treat a
    // held wheel unlike a held button rest on its number, not on its events.
    for (int button = 1; button <= 9; ++button) {
        const input_event down = button_event(harness::sdl_mouse_button_down, button),
                          up = button_event(harness::sdl_mouse_button_up, button);
        model.learn(input_action::kind::button, button, twice({down}, {up}, {down}, {up}));
    }
    return model;
}

} // namespace

TEST(input_replay, writes_every_kind_of_action_as_a_word_and_reads_it_back)
{
    const std::vector<input_action> actions = {input_action::key(38, true),
                                               input_action::key(38, false),
                                               input_action::button(9, true),
                                               input_action::button(9, false),
                                               input_action::motion(-40, 479),
                                               input_action::other(input_action::kind::focus),
                                               input_action::other(input_action::kind::cover),
                                               input_action::other(input_action::kind::iconify)};
    const std::string text = harness::replay_text(actions);
    // The exact text is pinned because a reported replay is read back from it: a letter for key or
    // button, a sign for press or release, then the code; a motion has its two coordinates, of
    // which either may be negative.
    EXPECT_EQ(text, "k+38 k-38 b+9 b-9 m-40,479 focus cover iconify");
    EXPECT_EQ(harness::read_replay(text), actions);
    // Spaces, tabs and line breaks all part words, also at both ends, so a replay kept in a file
    // may be wrapped.
    EXPECT_EQ(
        harness::read_replay("  k+1\n\tb-2  "),
        (std::vector<input_action>{input_action::key(1, true), input_action::button(2, false)}));
}

TEST(input_replay, refuses_a_word_that_is_no_action)
{
    // Each word is wrong in its own way: no sign, no code, an unknown letter, something after the
    // code, one coordinate or three, a sign that is none, a second sign, and a known word with
    // more after it.
    for (const char *text :
         {"k38", "k+", "x+1", "k+1x", "m1", "m1,2,3", "b*1", "k+-1", "focused"}) {
        EXPECT_FALSE(harness::read_replay(text)) << text;
    }
}

TEST(input_notes, are_read_with_the_event_they_follow_and_refused_after_any_other)
{
    using runs::operator+;
    // A run that drew its first frame, then took a key's press, a motion and a button's
    // release, each event's note right after it.
    const runs::run opened =
        runs::start_up() + runs::exposure() + runs::turn(harness::sdl_video_expose);
    const auto noted_turn = [](int type, const char *note) {
        runs::run turn = runs::turn(type);
        // The note goes in after the turn's first two records. The run written out further down
        // shows the same order: the wait's call, its return with an event, then the note.
        turn.insert(turn.begin() + 2, runs::record(note));
        return turn;
    };
    harness::temporary_directory directory;
    const std::string path = directory.file("calls.log");
    // The stream is a temporary, closed at the end of this statement, so the whole log is on disk
    // before the trace reads it.
    std::ofstream(path) << runs::logged(
        opened + noted_turn(harness::sdl_key_down, "note key 1 97 38 4097") +
        noted_turn(harness::sdl_mouse_motion, "note motion 0 479 1") +
        noted_turn(harness::sdl_mouse_button_up, "note button 0 3 12 34"));
    harness::trace read(path, harness::call_source::browser_page);
    read.refresh();
    // An assertion, not an expectation, since the lines below index three inputs and would read
    // past the end if fewer had been found.
    ASSERT_EQ(read.inputs().size(), 3U) << read.problem();
    EXPECT_EQ(read.inputs()[0].describe(),
              "the press of the key of symbol 97 and scancode 38 (modifiers 4097)");
    EXPECT_EQ(read.inputs()[1].describe(), "a motion to 0,479 with the buttons of mask 1 held");
    EXPECT_EQ(read.inputs()[2].describe(), "the release of button 3 at 12,34");
    // An input also carries the number of the event that its note followed, which ties it to the
    // turn it came in.
    EXPECT_EQ(read.inputs()[2].event, 3U);

    // The log's last event is a motion that already has its own note. The key's or button's note
    // added after it therefore has no event of its kind to belong to.
    for (const char *wrong : {"note key 0 97 38 0", "note button 1 1 0 0"}) {
        harness::temporary_directory other;
        std::ofstream(other.file("calls.log")) << runs::logged(
            opened +
            runs::calls({"SDL_WaitEvent", "SDL_WaitEvent = 1 type 4", "note motion 1 1 0"}) +
            runs::run{runs::record(wrong)});
        harness::trace misread(other.file("calls.log"), harness::call_source::browser_page);
        misread.refresh();
        // A misplaced note is reported as the harness's failure, so that it is not taken for a
        // fault of the program under test.
        EXPECT_EQ(misread.problem().kind(), harness::outcome::harness_failed) << misread.problem();
        EXPECT_NE(misread.problem().problem().find("follows no event of its kind"),
                  std::string::npos)
            << wrong << misread.problem();
    }
}

namespace
{

struct match_case {
    const char *name;
    std::vector<input_event> expected, came;
    // Counts the expected events that have come, not all that came: in `one_more_than_sent` three
    // events come and two are matched.
    std::size_t matched;
    const char *problem; // a part of it; empty when there is none
};

// GoogleTest finds this through the argument's type and prints a case by its name; without it a
// failing case would be shown as raw bytes.
void PrintTo(const match_case &each, std::ostream *out)
{
    *out << each.name;
}

// Order binds only the events of one key or button. In `other_keys_and_buttons_between` the click
// comes first and b before a, yet all 4 match; a release of a before its press matches 0 and is a
// problem. Events still missing are no problem, since they may yet come, but one that no expected
// event is left for is, even if it matched earlier.
const match_case match_cases[] = {
    {"all_in_order", {a_down, a_up, left_down, left_up}, {a_down, a_up, left_down, left_up}, 4, ""},
    {"the_first_of_them_so_far", {a_down, a_up, b_down}, {a_down}, 1, ""},
    {"other_keys_and_buttons_between",
     {a_down, b_down, a_up, left_down},
     {left_down, b_down, a_down, a_up},
     4,
     ""},
    {"a_keys_release_before_its_press", {a_down, a_up}, {a_up}, 0, "expected the press of the key"},
    {"an_event_nothing_sent_gives",
     {a_down, a_up},
     {a_down, b_down},
     1,
     "none of the input sent gives"},
    {"one_more_than_sent",
     {left_down, left_up},
     {left_down, left_up, left_down},
     2,
     "none of the input sent gives"},
    {"the_same_symbol_from_another_scancode",
     {a_down},
     {key_event(harness::sdl_key_down, 97, 39)},
     0,
     "none of the input sent gives"},
};

class input_match : public ::testing::TestWithParam<match_case>
{
};

} // namespace

TEST_P(input_match, follows_each_key_and_button_in_its_own_order)
{
    const match_case &each = GetParam();
    const harness::input_progress progress =
        harness::match_inputs(expecting(each.expected), each.came);
    EXPECT_EQ(progress.matched, each.matched);
    // A search for an empty part succeeds in any text, so a case without a problem has to compare
    // the whole string, or an unexpected problem would pass.
    if (*each.problem == '\0') {
        EXPECT_EQ(progress.problem, "");
    } else {
        EXPECT_NE(progress.problem.find(each.problem), std::string::npos) << progress.problem;
    }
}

// The case's name becomes part of the test's name, so names must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(inputs, input_match, ::testing::ValuesIn(match_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(input_match, reports_what_was_sent_expected_and_came)
{
    const std::string report = harness::input_report("  1. the press of the key 38 (a)\n",
                                                     expecting({a_down, a_up}), {a_down});
    EXPECT_NE(report.find("sent:\n  1. the press of the key 38 (a)\n"), std::string::npos)
        << report;
    // Of the two expected events only the press came: its line bears a star and a number, while
    // the release, still awaited, is indented without either.
    EXPECT_NE(report.find("  * 1. the press of the key of symbol 97"), std::string::npos) << report;
    EXPECT_NE(report.find("      the release of the key of symbol 97"), std::string::npos)
        << report;
    EXPECT_NE(report.find("1 of the 2 expected came"), std::string::npos) << report;
}

namespace
{

// The model is taken by reference and keeps what is held and locked, so successive calls on one
// model continue the same run.
std::vector<expected_input> after(input_model &model, const std::vector<input_action> &actions)
{
    std::vector<expected_input> all;
    for (const input_action &action : actions) {
        const auto brings = model.take(action);
        all.insert(all.end(), brings.begin(), brings.end());
    }
    return all;
}

// Reduces the events to their types, which is enough to check presses against releases; which key
// each belongs to is not compared.
std::vector<int> types_of(const std::vector<expected_input> &expected)
{
    std::vector<int> types;
    for (const expected_input &each : expected) {
        types.push_back(each.type);
    }
    return types;
}

} // namespace

TEST(input_model, expects_what_each_press_and_release_gave_alone_and_follows_a_lock)
{
    input_model model = made_up_model();
    // Being a lock is known from the findings alone, before any action is taken; whether it is
    // locked now changes with each press.
    EXPECT_TRUE(model.is_lock(66));
    EXPECT_FALSE(model.is_lock(38));
    // a held while b is typed: a chord, in the order of the actions.
    EXPECT_EQ(types_of(after(model, {input_action::key(38, true), input_action::key(56, true),
                                     input_action::key(38, false), input_action::key(56, false)})),
              (std::vector<int>{harness::sdl_key_down, harness::sdl_key_down, harness::sdl_key_up,
                                harness::sdl_key_up}));
    // The lock: its first press locks it and gives a press; its second gives the release.
    EXPECT_EQ(types_of(after(model, {input_action::key(66, true), input_action::key(66, false)})),
              std::vector<int>{harness::sdl_key_down});
    EXPECT_TRUE(model.locked(66));
    EXPECT_EQ(types_of(after(model, {input_action::key(66, true), input_action::key(66, false)})),
              std::vector<int>{harness::sdl_key_up});
    EXPECT_FALSE(model.locked(66));
    EXPECT_TRUE(
        after(model, {input_action::key(200, true), input_action::key(200, false)}).empty());
    // Key 38 was let go of in the chord above, so this release is one no user could give. take()
    // throws on it, so callers ask allows() first.
    EXPECT_THROW(model.take(input_action::key(38, false)), std::logic_error);
}

namespace
{

struct allow_case {
    const char *name;
    std::vector<input_action> before;
    input_action action;
    bool allowed;
};

void PrintTo(const allow_case &each, std::ostream *out)
{
    *out << each.name;
}

// The pointer's cases mark out the window as 0 to 639 by 0 to 479: 639,479 is still inside, while
// 640, 480 and -1 are out. A held key forbids crossing the edge and a held button does not; a
// press outside needs a true button held, for which the wheel's 4 does not count.
const allow_case allow_cases[] = {
    {"a_press_of_a_key_not_held", {}, input_action::key(38, true), true},
    {"a_press_of_a_held_key", {input_action::key(38, true)}, input_action::key(38, true), false},
    {"a_release_of_a_key_not_held", {}, input_action::key(38, false), false},
    {"a_key_of_a_held_keys_symbol",
     {input_action::key(38, true)},
     input_action::key(201, true),
     false},
    {"a_button_in_the_window", {}, input_action::button(1, true), true},
    {"a_button_out_of_the_window",
     {input_action::motion(640, 10)},
     input_action::button(1, true),
     false},
    {"a_release_out_of_the_window",
     {input_action::button(1, true), input_action::motion(-1, 0)},
     input_action::button(1, false),
     true},
    {"a_button_out_of_the_window_with_a_wheel_held",
     {input_action::button(4, true), input_action::motion(640, 10)},
     input_action::button(1, true),
     false},
    {"a_button_out_of_the_window_with_a_button_held",
     {input_action::button(3, true), input_action::motion(640, 10)},
     input_action::button(1, true),
     true},
    {"the_edge_with_a_key_held",
     {input_action::key(38, true)},
     input_action::motion(10, 480),
     false},
    {"along_the_edge_with_a_key_held",
     {input_action::key(38, true)},
     input_action::motion(639, 479),
     true},
    {"the_edge_with_a_button_held",
     {input_action::button(1, true)},
     input_action::motion(-5, 200),
     true},
    {"the_focus_with_nothing_held", {}, input_action::other(input_action::kind::focus), true},
    {"the_focus_with_a_button_held",
     {input_action::button(1, true)},
     input_action::other(input_action::kind::focus),
     false},
    {"a_reserved_key_with_its_modifiers",
     {input_action::key(56, true)},
     input_action::key(200, true),
     false},
    {"a_reserved_key_without_them", {}, input_action::key(200, true), true},
};

class input_allowed : public ::testing::TestWithParam<allow_case>
{
};

} // namespace

TEST_P(input_allowed, only_as_a_user_could_give_it_here)
{
    input_model model = made_up_model();
    // Key 56 stands for a modifier here: while it is held, 200 may not be pressed. The rule is set
    // for every case, but only the two that press 200 can meet it.
    model.reserve({200}, {{56}});
    for (const input_action &action : GetParam().before) {
        // The steps that lead up to a case must be allowed themselves, or the verdict below would
        // be on a state that no user can reach.
        ASSERT_TRUE(model.allows(action)) << action.describe();
        model.take(action);
    }
    EXPECT_EQ(model.allows(GetParam().action), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(inputs, input_allowed, ::testing::ValuesIn(allow_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(input_make_whole, leaves_out_what_no_user_could_do_and_lets_go_of_what_is_held)
{
    // Each action is judged by what was kept before it. The first release and the second press of
    // 38 go, and so does the motion to 700,0, which would cross the edge with a key held. The
    // pointer thus stays inside and b+1 is kept; the repeated b+1 goes, and releases of both are
    // added at the end.
    const std::vector<input_action> whole = harness::make_whole(
        {input_action::key(38, false), input_action::key(38, true), input_action::key(38, true),
         input_action::motion(700, 0), input_action::button(1, true), input_action::motion(5, 5),
         input_action::button(1, true)},
        made_up_model());
    EXPECT_EQ(harness::replay_text(whole), "k+38 b+1 m5,5 k-38 b-1");
}

TEST(input_shrink, keeps_a_short_run_that_still_fails)
{
    // A run fails when the key 56 is pressed while the button is held.
    const auto fails = [](const std::vector<input_action> &run) {
        bool held = false;
        return std::any_of(run.begin(), run.end(), [&](const input_action &action) {
            // Only button actions change `held`; keys and motions leave it as it was, so the state
            // carries over whatever lies between the press and the key.
            held = action.what == input_action::kind::button ? action.down : held;
            return held && action == input_action::key(56, true);
        });
    };
    // The two actions that matter are buried among others: 120 before them, their own releases,
    // and 40 motions after, 164 actions in all.
    std::vector<input_action> run;
    for (int i = 0; i < 40; ++i) {
        run.push_back(input_action::motion(i, i));
        run.push_back(input_action::key(38, true));
        run.push_back(input_action::key(38, false));
    }
    run.push_back(input_action::button(1, true));
    run.push_back(input_action::key(56, true));
    run.push_back(input_action::key(56, false));
    run.push_back(input_action::button(1, false));
    for (int i = 0; i < 40; ++i) {
        run.push_back(input_action::motion(200 - i, 100));
    }
    int tries = 0;
    const auto counted = [&](const std::vector<input_action> &candidate) {
        ++tries;
        return fails(candidate);
    };
    const std::vector<input_action> shortest = harness::shrink(run, counted, 200, made_up_model());
    EXPECT_TRUE(fails(shortest));
    // The failure needs only the first two words. The releases remain because a whole run lets go
    // of everything it holds.
    EXPECT_EQ(harness::replay_text(shortest), "b+1 k+56 k-56 b-1");
    EXPECT_LE(tries, 200);

    tries = 0;
    harness::shrink(run, counted, 5, made_up_model());
    // The limit on tries is kept exactly, even though the run could be shrunk further. It matters
    // because in a real random run each try starts a program of its own.
    EXPECT_EQ(tries, 5);
}

// The random run that the desktop's and the page's tests share: the same run from the same
// seed; only what the model and the platform allow, at the point where it comes; everything
// held let go of at the end; and none of the window's surroundings where it has none.
TEST(input_random_run, gives_the_same_run_of_a_seed_and_only_what_the_rules_allow)
{
    const std::vector<harness::keymap_key> keys = {
        {38, "a"}, {56, "b"}, {66, "Caps_Lock"}, {200, "XF86Sleep"}, {201, "A"}};
    harness::random_run_rules desktop;
    desktop.modifiers = {200};
    harness::random_run_rules page = desktop;
    page.covers = false;
    // With `focus` equal to `edge` the run brings no focus action at all, which the count of kinds
    // below checks.
    page.focus = page.edge;
    page.buttons = {1, 2};
    // An arbitrary extra rule, no motion to column 7, which shows that the generator asks `allows`
    // about the actions it picks.
    page.allows = [](const input_model &, const input_action &action) {
        return action.what != input_action::kind::motion || action.x != 7;
    };
    for (const harness::random_run_rules &rules : {desktop, page}) {
        const auto run = harness::random_actions(2027, 3000, keys, made_up_model(), rules);
        EXPECT_EQ(harness::replay_text(run), harness::replay_text(harness::random_actions(
                                                 2027, 3000, keys, made_up_model(), rules)));
        // make_whole() drops what is not allowed and adds releases for what is still held, so a
        // run that it leaves unchanged had neither fault.
        EXPECT_EQ(harness::replay_text(harness::make_whole(run, made_up_model())),
                  harness::replay_text(run))
            << "a run that holds what no user could do, or ends with something held";
        std::set<input_action::kind> kinds;
        std::set<int> buttons;
        for (const input_action &action : run) {
            kinds.insert(action.what);
            if (action.what == input_action::kind::button) {
                buttons.insert(action.code);
            }
            // The desktop's rules are given no `allows` here, so it is tested before it is called.
            EXPECT_TRUE(!rules.allows || rules.allows(made_up_model(), action))
                << action.describe();
        }
        const bool on_the_page = !rules.covers;
        EXPECT_EQ(kinds.count(input_action::kind::cover), on_the_page ? 0u : 1u);
        EXPECT_EQ(kinds.count(input_action::kind::iconify), on_the_page ? 0u : 1u);
        EXPECT_EQ(kinds.count(input_action::kind::focus), on_the_page ? 0u : 1u);
        // Every button that the rules name must turn up among the 3000 actions; the page's run has
        // to use both of its two.
        EXPECT_EQ(buttons.size(), rules.buttons.size());
    }
    // A generator that ignored its seed would pass all the checks above, so two neighbouring seeds
    // must give different runs.
    EXPECT_NE(
        harness::replay_text(harness::random_actions(2027, 600, keys, made_up_model(), desktop)),
        harness::replay_text(harness::random_actions(2028, 600, keys, made_up_model(), desktop)));
}
