// Input as a user gives it, one press, release or motion at a time, and what the program must
// be given for it:
// - the actions a test sends, in words for its messages and as a replay that sends them again;
// - the model of a display and a runtime: what a press or a release of each key and button
//   gave alone (the probe finds it out), and from that and what is held, which key and button
//   events each action must bring;
// - the judge, which matches what came with what is expected, by content and in order;
// - the shrinking of a failing run to a short one that still fails.
#ifndef TRIANGLE_HARNESS_INPUT_H
#define TRIANGLE_HARNESS_INPUT_H

#include "check.h"
#include "display.h"
#include "trace.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace harness
{

// The window's size, inside which a button press reaches the program.
inline constexpr int window_width = 640, window_height = 480;

// One thing a user does: a press or release of a key or a button, a motion of the pointer, or
// one of the things that the window's surroundings do to it: the keyboard taken away, the
// window covered and uncovered, or iconified and restored (on X).
struct input_action {
    enum class kind { key, button, motion, focus, cover, iconify };
    kind what = kind::motion;
    int code = 0;      // the key's keycode, or the button's number
    bool down = false; // a press, or a release
    int x = 0, y = 0;  // where a motion takes the pointer, relative to the window

    static input_action key(int code, bool down)
    {
        return {kind::key, code, down, 0, 0};
    }
    static input_action button(int number, bool down)
    {
        return {kind::button, number, down, 0, 0};
    }
    static input_action motion(int x, int y)
    {
        return {kind::motion, 0, false, x, y};
    }
    static input_action other(kind what)
    {
        return {what, 0, false, 0, 0};
    }
    bool operator==(const input_action &other) const
    {
        return what == other.what && code == other.code && down == other.down && x == other.x &&
               y == other.y;
    }
    // "the press of the key 38 (a)", "the release of button 3", "a motion to 0,479".
    std::string describe(const std::vector<keymap_key> &keys = {}) const;
};

// A replay: one word an action, "k+38" and "k-38" a key's press and release, "b+1" and "b-1"
// a button's, "m0,479" a motion, "focus", "cover" and "iconify" the others, with spaces
// between.
std::string replay_text(const std::vector<input_action> &actions);
// The actions of a replay; nothing when it holds a word that is none.
std::optional<std::vector<input_action>> read_replay(const std::string &text);
// The actions one a line, numbered, for a failure's message.
std::string describe(const std::vector<input_action> &actions,
                     const std::vector<keymap_key> &keys = {});

// The key and button events are the ones matched, each key's and each button's in its own
// order. That is the order every runtime keeps; the order between different keys and buttons
// it does not always keep, nor motion's:
// - SDL 1.2's Windows driver makes its motion events by polling the cursor's place after it
//   has read the queue, so under Wine a motion can come before keys and clicks sent earlier;
// - on X, the compatibility runtime on SDL2 has been seen to give a key's press before that
//   of another key pressed just before it, and to let go of a held key itself, ahead of
//   input sent before, when the pointer comes back into the window.
// So motion, focus and exposure events may come anywhere, and different keys and buttons may
// interleave otherwise than they were sent; but no event may come that was not expected,
// and each key and button must give its own in the order expected.
bool is_ordered_input(int type);

// One key or button event that the program must be given, by what it holds.
struct expected_input {
    int type = 0;
    int sym = 0, scancode = 0; // a key's
    int button = 0;            // a button's
    std::string sent;          // the action it answers, for messages

    static expected_input like(const input_event &came, std::string sent = "");
    bool matches(const input_event &came) const;
    std::string describe() const;
};

// The key and button events among `inputs`, from the program's event number `first` on.
std::vector<input_event> ordered_inputs_since(const std::vector<input_event> &inputs,
                                              std::size_t first);

// How far what came follows what is expected: `matched` of the expected came, each key's and
// button's in its order (`came_for` gives for each of the expected the place among `came` of
// the event that matched it, or nothing yet); `problem` names the first that came other than
// expected.
struct input_progress {
    std::size_t matched = 0;
    std::vector<std::optional<std::size_t>> came_for;
    std::string problem;
};
input_progress match_inputs(const std::vector<expected_input> &expected,
                            const std::vector<input_event> &came);
// What a test says when what came is not what it expected: what was sent, what was expected
// and what came, one a line, and where they part.
std::string input_report(const std::string &sent, const std::vector<expected_input> &expected,
                         const std::vector<input_event> &came);

// What each key and button gives, and what is held: from this, the events each action must
// bring.
class input_model
{
  public:
    // What the probe saw a key or button give, pressed and released alone, twice: its first
    // press, first release, second press and second release. A lock key differs between the
    // two; any other gives the same twice.
    using probed = std::array<std::vector<input_event>, 4>;
    void learn(input_action::kind what, int code, const probed &seen);
    // Keys that the test does not press while one key of each of `groups` is held: the
    // display decides what comes of them then, as an X server keeps Control, Alt and F1 to
    // F12, which switch virtual terminals, to itself, or not, by the other modifiers and locks.
    void reserve(const std::set<int> &keys, const std::vector<std::set<int>> &groups);
    bool knows(const input_action &action) const;
    // What it learnt of a key or button; a logic error if it learnt nothing.
    const probed &learnt(input_action::kind what, int code) const;

    // Whether a user could do this now: press what is not held, release what is, and press a
    // button only where the program gets it, in the window or with another button held that
    // was pressed there. A wheel's "button" (4 to 7) does not count: SDL2 keeps no grab for
    // it, so a press out of the window with only a wheel held does not reach the program.
    // The window's surroundings act only while nothing is held: SDL releases held keys itself
    // when the window loses the keyboard. For the same reason the pointer crosses the window's
    // edge only while no key is held: on X, the compatibility runtime can let go of a held key
    // itself when the pointer comes back in, ahead of input sent before it. And two keys that
    // give the same symbol or the same scancode are not held at once, as AltGr and the right
    // Alt, two keys that SDL 1.2 has no symbol for, or Page Down and the keypad's 3 under
    // Windows: whether they share one state is the runtime's choice (the classic runtime
    // keeps one state for each symbol, the compatibility runtime one for each of SDL2's
    // scancodes, which SDL 1.2's events do not show, and Windows one for each virtual key).
    bool allows(const input_action &action) const;
    // The events `action` must bring now, then the state after it. Each names the action.
    std::vector<expected_input> take(const input_action &action,
                                     const std::vector<keymap_key> &keys = {});
    // What lets go of everything held: a release of each key and button.
    std::vector<input_action> releases() const;
    const std::set<int> &keys_held() const
    {
        return keys_held_;
    }
    const std::set<int> &buttons_held() const
    {
        return buttons_held_;
    }
    // Whether the key is a lock key that is locked now.
    bool locked(int code) const;
    bool is_lock(int code) const;
    bool pointer_inside() const;

  private:
    bool shares_a_state_with_a_held_key(int code) const;
    std::map<std::pair<int, int>, probed> learnt_; // by kind and code
    struct reserved {
        std::set<int> keys;
        std::vector<std::set<int>> groups;
    };
    std::vector<reserved> reserved_;
    std::map<std::pair<int, int>, int> presses_; // how often each was pressed
    std::set<int> keys_held_, buttons_held_;
    int x_ = window_width / 2, y_ = window_height / 2; // where a replay starts the pointer
};

// The actions as a user could do them, from the start of `rules` (a model that has taken
// nothing yet): whatever it does not allow left out, and everything still held released at
// the end.
std::vector<input_action> make_whole(const std::vector<input_action> &actions,
                                     const input_model &rules = {});

// What a platform lets a random run do (random_actions): how often each kind of action is
// tried, in hundredths, as the upper ends of the rolls of 0 to 99 that choose it, in this
// order; which modifiers and buttons it presses; how far beyond the window's left and top
// edges the pointer may go (right and bottom: 60); and what else it keeps from the run.
struct random_run_rules {
    int release_key = 12, press_key = 24, again = 32, release_button = 40, press_button = 48,
        motion = 70, edge = 85, focus = 90, cover = 95;
    // iconify: the rest, where `covers`.
    bool covers = true; // the window can be covered and iconified (on X)
    std::vector<int> modifiers;
    std::vector<int> buttons = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    int beyond_left_and_top = 60;
    std::function<bool(const input_model &, const input_action &)> allows;
    bool releases_at_the_end = true; // what is still held let go of at the end
};

// A random run of single actions from `seed`, `length` of them at least, as the model `held`
// (what the probe learnt, with nothing taken yet) and the platform's `rules` allow them: any
// key or button pressed or released, motion anywhere in the window, on its edge rows and
// columns and beyond them, and, while nothing is held, the keyboard taken away and the window
// covered or iconified. Keys and buttons stay held across actions, so that modifiers combine,
// keys chord and roll, buttons drag and lock keys stay locked; a key or button is often
// pressed again right after its release. The same seed gives the same run everywhere.
std::vector<input_action> random_actions(std::uint32_t seed, int length,
                                         const std::vector<keymap_key> &keys, input_model held,
                                         const random_run_rules &rules);

// A failing run of actions made as short as it can be while it still fails, as property-based
// testing tools shrink a failing case: it tries the run without each of its halves, then each
// of its quarters and so on down to single actions (ddmin), each candidate made whole, and
// keeps whichever still fails. `fails` runs a candidate; it is called at most `attempts` times.
std::vector<input_action>
shrink(std::vector<input_action> failing,
       const std::function<bool(const std::vector<input_action> &)> &fails, int attempts,
       const input_model &rules = {});

} // namespace harness

#endif
