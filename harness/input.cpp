/*
 * Makes, words, predicts and judges runs of user input. A run comes from `random_actions` or from
 * the text that `read_replay` parses; `input_model::take` checks an action against what is held,
 * moves the model on and returns the key and button events it must bring. `match_inputs` compares
 * such a list with the events that came, and `input_report` puts the result in words. `make_whole`
 * and `shrink` cut a failing run down, replaying candidates on copies of the model so that they
 * stay runs a user could do. The model must `learn` a key or button before it can take an action
 * on it.
 */
#include "input.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace harness
{

namespace
{

// A code that `keys` does not list gives its bare number, so an empty list still makes a usable
// message: "38 (a)" becomes "38".
std::string key_name(int code, const std::vector<keymap_key> &keys)
{
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const keymap_key &each) { return each.code == code; });
    return std::to_string(code) + (key != keys.end() ? " (" + key->name + ")" : "");
}

// The upper bounds are exclusive: 639,479 is the last place inside, while 640,479 and -1,0 are
// out.
bool inside(int x, int y)
{
    return x >= 0 && x < window_width && y >= 0 && y < window_height;
}

// The two arrays are read by the same index, one to write a replay and the other to read it, so a
// new word needs its kind at the same place.
const char *const other_words[] = {"focus", "cover", "iconify"};
const input_action::kind other_kinds[] = {input_action::kind::focus, input_action::kind::cover,
                                          input_action::kind::iconify};

} // namespace

// `down` gives the wording for keys and buttons alone; the other kinds are built with it false and
// do not mention it.
std::string input_action::describe(const std::vector<keymap_key> &keys) const
{
    const std::string action = down ? "the press of " : "the release of ";
    switch (what) {
    case kind::key:
        return action + "the key " + key_name(code, keys);
    case kind::button:
        return action + "button " + std::to_string(code);
    case kind::motion:
        return "a motion to " + std::to_string(x) + "," + std::to_string(y) +
               (inside(x, y) ? "" : ", out of the window");
    case kind::focus:
        return "the keyboard taken away";
    case kind::cover:
        return "the window covered and uncovered";
    case kind::iconify:
        return "the window iconified and restored";
    }
    return "";
}

// The words are those `read_replay` takes: pressing key 38, moving to 0,479 and releasing the key
// gives "k+38 m0,479 k-38". A change to the form of one needs the same change in the other.
std::string replay_text(const std::vector<input_action> &actions)
{
    std::string text;
    for (const input_action &action : actions) {
        text += text.empty() ? "" : " ";
        const auto other = std::find(std::begin(other_kinds), std::end(other_kinds), action.what);
        if (other != std::end(other_kinds)) {
            text += other_words[other - std::begin(other_kinds)];
        } else if (action.what == input_action::kind::motion) {
            text += "m" + std::to_string(action.x) + "," + std::to_string(action.y);
        } else {
            text += action.what == input_action::kind::key ? "k" : "b";
            text += (action.down ? "+" : "-") + std::to_string(action.code);
        }
    }
    return text;
}

// Blank text is a replay of no actions, an empty list and not nothing. One bad word refuses the
// whole text, so a mistyped replay never runs in part.
std::optional<std::vector<input_action>> read_replay(const std::string &text)
{
    std::vector<input_action> actions;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        int first = 0, second = 0;
        char sign = 0, end = 0;
        // The list holds C strings, but `word` is a std::string, so the comparison is by content
        // and not by pointer.
        const auto other = std::find(std::begin(other_words), std::end(other_words), word);
        if (other != std::end(other_words)) {
            // The `%c` at the end of this pattern and the next catches anything left over: "m3,4"
            // fills two fields and is taken, "m3,4x" fills three and is refused.
            actions.push_back(input_action::other(other_kinds[other - std::begin(other_words)]));
        } else if (std::sscanf(word.c_str(), "m%d,%d%c", &first, &second, &end) == 2) {
            // For "k+38" the scan starts at the second character and reads '+' and 38; the letter
            // is checked apart. Extraction gives no empty word, so skipping one character reaches
            // the terminator at worst. The test for a negative number refuses "k+-5", which the
            // pattern alone would accept.
            actions.push_back(input_action::motion(first, second));
        } else if (std::sscanf(word.c_str() + 1, "%c%d%c", &sign, &first, &end) == 2 &&
                   (word[0] == 'k' || word[0] == 'b') && (sign == '+' || sign == '-') &&
                   first >= 0) {
            actions.push_back(word[0] == 'k' ? input_action::key(first, sign == '+')
                                             : input_action::button(first, sign == '+'));
        } else {
            return std::nullopt;
        }
    }
    return actions;
}

std::string describe(const std::vector<input_action> &actions, const std::vector<keymap_key> &keys)
{
    std::string text;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        text += "  " + std::to_string(i + 1) + ". " + actions[i].describe(keys) + "\n";
    }
    return text;
}

bool is_ordered_input(int type)
{
    return type == sdl_key_down || type == sdl_key_up || type == sdl_mouse_button_down ||
           type == sdl_mouse_button_up;
}

// Keeps only what identifies an event. Whatever else `came` holds, such as its event number, is
// dropped, so an event the probe saw can stand for a later one that comes in other circumstances.
expected_input expected_input::like(const input_event &came, std::string sent)
{
    expected_input expected;
    expected.type = came.type;
    expected.sym = came.sym;
    expected.scancode = came.scancode;
    expected.button = came.button;
    expected.sent = std::move(sent);
    return expected;
}

// A key is compared by symbol and scancode and a button by its number; the fields of the other
// sort are ignored.
bool expected_input::matches(const input_event &came) const
{
    if (came.type != type) {
        return false;
    }
    if (type == sdl_key_down || type == sdl_key_up) {
        return came.sym == sym && came.scancode == scancode;
    }
    return came.button == button;
}

// Borrows the event's own wording, so that expected and came read alike in a report. If the text
// to cut at is not found, `find` gives the largest size there is, and the minimum keeps the text
// whole.
std::string expected_input::describe() const
{
    input_event shown;
    shown.type = type;
    shown.state = type == sdl_key_down || type == sdl_mouse_button_down ? 1 : 0;
    shown.sym = sym;
    shown.scancode = scancode;
    shown.button = button;
    std::string text = shown.describe();
    // What the event held besides, which does not tell it apart, is left out.
    text.resize(
        std::min(text.size(),
                 text.find(type == sdl_key_down || type == sdl_key_up ? " (modifiers" : " at ")));
    return text + (sent.empty() ? "" : ", for " + sent);
}

// The events keep the order they have in `inputs`, which `match_inputs` relies on.
std::vector<input_event> ordered_inputs_since(const std::vector<input_event> &inputs,
                                              std::size_t first)
{
    std::vector<input_event> found;
    for (const input_event &came : inputs) {
        if (came.event >= first && is_ordered_input(came.type)) {
            found.push_back(came);
        }
    }
    return found;
}

namespace
{

// What the runtime tells a key or button by, whether pressed or released.
std::pair<int, std::pair<int, int>> source_of(int type, int sym, int scancode, int button)
{
    // The leading 0 or 1 keeps keys and buttons apart: a key with symbol 1 and scancode 0 is {0,
    // {1, 0}}, button 1 is {1, {1, 0}}.
    return type == sdl_key_down || type == sdl_key_up ? std::pair{0, std::pair{sym, scancode}}
                                                      : std::pair{1, std::pair{button, 0}};
}

} // namespace

// Stops at the first event that does not fit. Events still missing are no problem, as they may yet
// come: `problem` stays empty and `matched` is less than the number expected.
input_progress match_inputs(const std::vector<expected_input> &expected,
                            const std::vector<input_event> &came)
{
    input_progress progress;
    progress.came_for.resize(expected.size());
    std::map<std::pair<int, std::pair<int, int>>, std::vector<std::size_t>> due; // by source
    // Goes backwards so that the earliest index of each source ends up last in its list, where it
    // is cheap to take off. With a's press, b's press and a's release expected as 0, 1 and 2, a's
    // list is {2, 0} and its back is 0; b's press may then come first without harm.
    for (std::size_t i = expected.size(); i-- > 0;) {
        const expected_input &each = expected[i];
        due[source_of(each.type, each.sym, each.scancode, each.button)].push_back(i);
    }
    for (std::size_t place = 0; place < came.size(); ++place) {
        const input_event &event = came[place];
        // A source that was never expected gets an empty list here, and one whose expected events
        // have all come has an empty list too, so the next test catches both.
        auto &next = due[source_of(event.type, event.sym, event.scancode, event.button)];
        if (next.empty()) {
            progress.problem = "came " + event.describe() + ", which none of the input sent gives";
            break;
        }
        // The source is already the same, so what differs here is the type: a release came where a
        // press was due, or the reverse.
        if (!expected[next.back()].matches(event)) {
            progress.problem =
                "expected " + expected[next.back()].describe() + ", but came " + event.describe();
            break;
        }
        progress.came_for[next.back()] = place;
        next.pop_back();
        ++progress.matched;
    }
    return progress;
}

// Runs the match itself, so it can be asked about any two lists. Places are stored from 0 and
// shown from 1, to agree with the numbered list of what came.
std::string input_report(const std::string &sent, const std::vector<expected_input> &expected,
                         const std::vector<input_event> &came)
{
    const input_progress progress = match_inputs(expected, came);
    std::string text = "sent:\n" + sent +
                       "expected, of the key and button events (* came, with its place among "
                       "those that came):\n";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &place = progress.came_for[i];
        text += (place ? "  * " + std::to_string(*place + 1) + ". " : "      ") +
                expected[i].describe() + "\n";
    }
    text += expected.empty() ? "    (none)\n" : "";
    text += "came, of the key and button events:\n";
    for (std::size_t i = 0; i < came.size(); ++i) {
        text += "    " + std::to_string(i + 1) + ". " + came[i].describe() + "\n";
    }
    text += came.empty() ? "    (none)\n" : "";
    return text + (progress.problem.empty()
                       ? std::to_string(progress.matched) + " of the " +
                             std::to_string(expected.size()) + " expected came\n"
                       : progress.problem + "\n");
}

// The kind is part of the map's key, so key 1 and button 1 are learnt apart. Learning the same one
// again replaces what was there.
void input_model::learn(input_action::kind what, int code, const probed &seen)
{
    learnt_[{static_cast<int>(what), code}] = seen;
}

// Each call adds a rule beside the earlier ones, and a press must pass them all.
void input_model::reserve(const std::set<int> &keys, const std::vector<std::set<int>> &groups)
{
    reserved_.push_back({keys, groups});
}

// Motion, focus, cover and iconify bring no events to match, so there is nothing to learn about
// them.
bool input_model::knows(const input_action &action) const
{
    return (action.what != input_action::kind::key && action.what != input_action::kind::button) ||
           learnt_.count({static_cast<int>(action.what), action.code}) > 0;
}

const input_model::probed &input_model::learnt(input_action::kind what, int code) const
{
    const auto found = learnt_.find({static_cast<int>(what), code});
    if (found == learnt_.end()) {
        throw std::logic_error("the probe did not learn what " +
                               input_action{what, code, true, 0, 0}.describe() + " gives");
    }
    return found->second;
}

// Compares the first press with the second and the first release with the second, by what
// `matches` looks at. The lists must also be equally long, so a key whose second press gives
// nothing after a first that gave an event counts as a lock.
bool input_model::is_lock(int code) const
{
    const probed &seen = learnt(input_action::kind::key, code);
    const auto same = [](const std::vector<input_event> &a, const std::vector<input_event> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const input_event &one, const input_event &other) {
                              return expected_input::like(one).matches(other);
                          });
    };
    return !same(seen[0], seen[2]) || !same(seen[1], seen[3]);
}

// Counts presses and not releases, so a lock key is locked from the moment of its first press
// until its second. Throws, through `learnt`, for a key that was not learnt.
bool input_model::locked(int code) const
{
    const auto presses = presses_.find({static_cast<int>(input_action::kind::key), code});
    return is_lock(code) && presses != presses_.end() && presses->second % 2 == 1;
}

bool input_model::pointer_inside() const
{
    return inside(x_, y_);
}

// `allows` asks this only for a press of a key that is not held, so the key is never compared with
// itself. Held keys have passed `knows`, so `learnt` finds them.
bool input_model::shares_a_state_with_a_held_key(int code) const
{
    // The symbols, and the scancodes other than 0, that a key's events carry.
    const auto names = [&](int key) {
        std::set<std::pair<int, int>> found;
        for (const auto &events : learnt(input_action::kind::key, key)) {
            for (const input_event &event : events) {
                // The tags 0 and 1 keep a symbol and a scancode of the same number from looking
                // shared. Symbol 0 is kept on purpose, unlike scancode 0: two keys without a
                // symbol count as sharing one.
                found.insert({0, event.sym});
                if (event.scancode != 0) {
                    found.insert({1, event.scancode});
                }
            }
        }
        return found;
    };
    const auto own = names(code);
    return std::any_of(keys_held_.begin(), keys_held_.end(), [&](int held) {
        const auto other = names(held);
        return std::any_of(own.begin(), own.end(),
                           [&](const auto &name) { return other.count(name) > 0; });
    });
}

// Changes nothing, so callers can try an action before they `take` it. An unknown key or button is
// refused first, since looking up its events further down would throw.
bool input_model::allows(const input_action &action) const
{
    if (!knows(action)) {
        return false;
    }
    switch (action.what) {
    case input_action::kind::key:
        // The first test covers both directions: a press needs the key up, a release needs it
        // down. The others bind presses alone, so a held key can always be released.
        return action.down != (keys_held_.count(action.code) > 0) &&
               (!action.down || !shares_a_state_with_a_held_key(action.code)) &&
               (!action.down ||
                std::none_of(reserved_.begin(), reserved_.end(), [&](const reserved &keys) {
                    // A rule blocks its keys only when every group has a key held. With the groups
                    // {37, 105} and {64}, holding 37 alone blocks nothing; holding 37 and 64, or
                    // 105 and 64, does. A rule without groups blocks its keys at all times.
                    return keys.keys.count(action.code) > 0 &&
                           std::all_of(keys.groups.begin(), keys.groups.end(),
                                       [&](const std::set<int> &group) {
                                           return std::any_of(group.begin(), group.end(),
                                                              [&](int code) {
                                                                  return keys_held_.count(code) > 0;
                                                              });
                                       });
                }));
    case input_action::kind::button:
        if (!action.down) {
            return buttons_held_.count(action.code) > 0;
        }
        // With the pointer at 700,100, button 3 can be pressed while 1 is held but not while only
        // 4 is. As the first such button has to be pressed inside, one held out of the window
        // shows that a drag began there.
        return buttons_held_.count(action.code) == 0 &&
               (pointer_inside() ||
                std::any_of(buttons_held_.begin(), buttons_held_.end(), [](int held) {
                    return held < 4 || held > 7; // the wheels' "buttons" hold no grab
                }));
    case input_action::kind::motion:
        // A motion that stays on its side of the edge is allowed whatever is held. Held buttons do
        // not stop a crossing, so drags can leave the window.
        return inside(action.x, action.y) == pointer_inside() || keys_held_.empty();
    default:
        return keys_held_.empty() && buttons_held_.empty();
    }
}

// Checks before it changes anything, so a refused action throws and leaves the model as it was.
std::vector<expected_input> input_model::take(const input_action &action,
                                              const std::vector<keymap_key> &keys)
{
    if (!allows(action)) {
        throw std::logic_error("no user can do " + action.describe(keys) + " now");
    }
    if (action.what == input_action::kind::motion) {
        x_ = action.x;
        y_ = action.y;
    }
    // The other kinds end here with no events expected; `learnt` would throw for them.
    if (action.what != input_action::kind::key && action.what != input_action::kind::button) {
        return {};
    }
    const probed &seen = learnt(action.what, action.code);
    int &presses = presses_[{static_cast<int>(action.what), action.code}];
    // Pressed an even number of times before, a lock key is unlocked: its press is its first
    // press's, and the release after it its first release's.
    const std::size_t which = action.down ? (presses % 2 == 0 ? 0 : 2) : (presses % 2 == 1 ? 1 : 3);
    std::set<int> &held = action.what == input_action::kind::key ? keys_held_ : buttons_held_;
    if (action.down) {
        ++presses;
        held.insert(action.code);
    } else {
        held.erase(action.code);
    }
    std::vector<expected_input> expected;
    for (const input_event &event : seen[which]) {
        expected.push_back(expected_input::like(event, action.describe(keys)));
    }
    return expected;
}

// Only lists the releases; the model still holds everything until they are taken. They come in
// ascending order, keys before buttons, and each is allowed when its turn comes.
std::vector<input_action> input_model::releases() const
{
    std::vector<input_action> actions;
    for (const int code : keys_held_) {
        actions.push_back(input_action::key(code, false));
    }
    for (const int number : buttons_held_) {
        actions.push_back(input_action::button(number, false));
    }
    return actions;
}

// `held` is the function's own copy, so the caller's model is not moved on. `keys` must not be
// empty, nor may `rules.buttons`, as a choice among none would divide by zero.
std::vector<input_action> random_actions(std::uint32_t seed, int length,
                                         const std::vector<keymap_key> &keys, input_model held,
                                         const random_run_rules &rules)
{
    // std::mt19937's sequence is the same everywhere; the choices are made from it by hand,
    // since the standard's distributions may differ between libraries.
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    const std::vector<int> &modifiers = rules.modifiers;
    std::vector<input_action> actions;
    input_action last_release = input_action::key(keys[0].code, false);
    const int right = window_width - 1, bottom = window_height - 1;
    while (static_cast<int>(actions.size()) < length) {
        input_action action;
        const int roll = static_cast<int>(pick(100));
        // With no key held, a low roll falls through to the next branch. By the default rules,
        // rolls 0 to 11 release and 12 to 23 press while a key is held, and 0 to 23 all press when
        // none is. The button branches below work the same way.
        if (roll < rules.release_key && !held.keys_held().empty()) {
            const auto &keys_held = held.keys_held();
            action = input_action::key(
                *std::next(keys_held.begin(), static_cast<long>(pick(keys_held.size()))), false);
        } else if (roll < rules.press_key) {
            const bool modifier = !modifiers.empty() && pick(2) == 0;
            action = input_action::key(
                modifier ? modifiers[pick(modifiers.size())] : keys[pick(keys.size())].code, true);
        } else if (roll < rules.again) {
            // Before the run's first release this is the first key of `keys`, so there is always
            // something to press.
            action = last_release;
            action.down = true; // the same again
        } else if (roll < rules.release_button && !held.buttons_held().empty()) {
            const auto &buttons = held.buttons_held();
            action = input_action::button(
                *std::next(buttons.begin(), static_cast<long>(pick(buttons.size()))), false);
        } else if (roll < rules.press_button) {
            action = input_action::button(rules.buttons[pick(rules.buttons.size())], true);
        } else if (roll < rules.motion) {
            action = input_action::motion(static_cast<int>(pick(window_width)),
                                          static_cast<int>(pick(window_height)));
        } else if (roll < rules.edge) {
            // An edge row or column, or beyond it.
            const int along = static_cast<int>(pick(std::max(window_width, window_height)));
            // Two times in three this is 0, which gives the edge row or column itself; otherwise
            // it is 1 to 60. With 10 here and a limit of 4 on the left and top, the motion goes to
            // x -4 on the left, or 649 on the right.
            const int beyond = pick(3) == 0 ? 1 + static_cast<int>(pick(60)) : 0;
            const int before = std::min(beyond, rules.beyond_left_and_top);
            switch (pick(4)) {
            case 0:
                action = input_action::motion(-before, along % window_height);
                break;
            case 1:
                action = input_action::motion(right + beyond, along % window_height);
                break;
            case 2:
                action = input_action::motion(along % window_width, -before);
                break;
            default:
                action = input_action::motion(along % window_width, bottom + beyond);
                break;
            }
        } else if (roll < rules.focus) {
            action = input_action::other(input_action::kind::focus);
        } else if (roll < rules.cover && rules.covers) {
            action = input_action::other(input_action::kind::cover);
        } else if (rules.covers) {
            action = input_action::other(input_action::kind::iconify);
        } else {
            // Without `covers`, the rolls past `focus` choose nothing and are made again.
            continue;
        }
        // A refused action is dropped and rolled anew without counting towards `length`, so
        // `rules.allows` must leave something possible or the loop does not end. It sees the model
        // as it is before the action.
        if (!held.knows(action) || !held.allows(action) ||
            (rules.allows && !rules.allows(held, action))) {
            continue;
        }
        // Called for the change of state alone; the next rolls depend on what is held now.
        held.take(action);
        actions.push_back(action);
        if (!action.down &&
            (action.what == input_action::kind::key || action.what == input_action::kind::button)) {
            last_release = action;
        }
    }
    if (rules.releases_at_the_end) {
        // These come on top of `length`, so a run can be longer than was asked for.
        const std::vector<input_action> releases = held.releases();
        actions.insert(actions.end(), releases.begin(), releases.end());
    }
    return actions;
}

// Leaving actions out can orphan others: a release whose press is gone is dropped, and a press
// whose release is gone gets one at the end. So "k-38 b+1" becomes "b+1 b-1".
std::vector<input_action> make_whole(const std::vector<input_action> &actions,
                                     const input_model &rules)
{
    input_model held = rules;
    const input_model::probed nothing;
    std::vector<input_action> whole;
    for (const input_action &action : actions) {
        if (!held.knows(action)) {
            // Given no events, an unknown key or button can be pressed and released, and such a
            // key shares no state with another. Only the copy learns this.
            held.learn(action.what, action.code, nothing); // only what is held matters here
        }
        if (held.allows(action)) {
            held.take(action);
            whole.push_back(action);
        }
    }
    const std::vector<input_action> releases = held.releases();
    whole.insert(whole.end(), releases.begin(), releases.end());
    return whole;
}

std::vector<input_action>
shrink(std::vector<input_action> failing,
       const std::function<bool(const std::vector<input_action> &)> &fails, int attempts,
       const input_model &rules)
{
    // `fails` is not called on this run, only on shorter ones; if none of those fails, this is
    // what the caller gets back.
    failing = make_whole(failing, rules);
    // The run is cut into `parts`; each try leaves one part out, and a try that still fails
    // becomes the run. When no part can go, the parts are halved, down to single actions.
    std::size_t parts = 2;
    while (attempts > 0 && failing.size() > 1) {
        const std::size_t size = failing.size();
        // The run may have shrunk below the number of parts; with no more parts than actions, none
        // is empty.
        parts = std::min(parts, size);
        bool smaller = false;
        for (std::size_t part = 0; part < parts && attempts > 0; ++part) {
            // Multiplying before dividing spreads the remainder: 5 actions in 2 parts are cut as 0
            // to 2 and 2 to 5, with no gap or overlap.
            const std::size_t begin = size * part / parts, end = size * (part + 1) / parts;
            std::vector<input_action> candidate(failing.begin(),
                                                failing.begin() + static_cast<long>(begin));
            candidate.insert(candidate.end(), failing.begin() + static_cast<long>(end),
                             failing.end());
            candidate = make_whole(candidate, rules);
            // Leaving "k-38" out of "k+38 k-38" gives the same two actions again. Skipping that
            // spends no attempt, and since a kept run is strictly shorter, the search cannot go
            // round in circles.
            if (candidate.size() >= size) {
                continue; // leaving the part out added its releases back: no smaller
            }
            --attempts;
            if (fails(candidate)) {
                failing = std::move(candidate);
                // One part is gone, so one fewer keeps the cuts about as fine: 8 actions in 4
                // parts become, at best, 6 in 3, still 2 each. The pass then starts over on the
                // new run.
                parts = std::max<std::size_t>(parts - 1, 2);
                smaller = true;
                break;
            }
        }
        if (!smaller) {
            // The parts were single actions already and none could go, so finer cuts do not exist.
            if (parts >= size) {
                break;
            }
            parts = std::min(parts * 2, size);
        }
    }
    return failing;
}

} // namespace harness
