// Every input a user can give, in the shapes people give it: every key of the display's keymap,
// alone, with every pair of modifiers, and the letters, digits and F1 to F12 with every
// combination of Shift, Control, Alt and Super; every pointer button and the wheels, clicked
// over and over and held two at a time, and dragged out of the window and back; seeded random
// runs of single presses, releases and motions, so that any keys and buttons are held at once
// and lock keys stay locked; and a long session. Every delivered event must get its frame, and
// none may end the program; after it all the program draws the right picture, is idle, and the
// close request still ends it. The Windows build under Wine runs these too.
//
// Input goes in batches. What each batch must bring is known from a probe at the start, which
// finds out what each key and button gives pressed and released alone, and from what is held
// (harness/input.h). A batch ends with a tap of a mark key, and the test waits until the key
// and button events that the batch must bring have all come, in order, by what they hold
// (which key or button, press or release), and the program is idle again. Motion, focus and
// exposure events may come anywhere among them, since SDL's Windows driver polls the pointer.
// So no event is counted by when it came, and no more than a batch is ever pending, far below
// the 128 events SDL 1.2 keeps.
#include "fixture.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using harness::expected_input;
using harness::input_action;
using harness::input_event;
using harness::keymap_key;

// The keys of the main block's two middle rows, by keycode (an X keycode, or an xkb one on
// Wayland: the same physical keys), from which the mark keys come: on every layout each is a
// letter, which every runtime gives a press and a release of.
const int mark_codes[] = {38, 39, 40, 41, 42, 43, 44, 45, 46, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Keys whose name says that they lock: the probe presses them twice, to see them locked and
// unlocked.
bool is_lock_name(const std::string &name)
{
    return name.find("Lock") != std::string::npos;
}

// The modifiers, where the keymap has them: AltGr is ISO_Level3_Shift.
const char *const modifier_names[] = {"Shift_L", "Control_L", "Alt_L", "Super_L",
                                      "ISO_Level3_Shift"};

std::vector<keymap_key> modifiers_of(const std::vector<keymap_key> &keys)
{
    std::vector<keymap_key> found;
    for (const char *name : modifier_names) {
        const auto key = std::find_if(keys.begin(), keys.end(),
                                      [&](const keymap_key &each) { return each.name == name; });
        if (key != keys.end()) {
            found.push_back(*key);
        }
    }
    return found;
}

// Letters, digits and F1 to F12, by their names in the keymap.
bool is_letter_digit_or_function(const keymap_key &key)
{
    const std::string &name = key.name;
    const bool function_key = name.size() >= 2 && name.size() <= 3 && name[0] == 'F' &&
                              std::isdigit(static_cast<unsigned char>(name[1])) &&
                              std::atoi(name.c_str() + 1) <= 12;
    return (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) || function_key;
}

// Sends actions through the session in batches, and waits at the end of each batch for what
// the model says it brings.
class input_driver
{
  public:
    input_driver(harness::session &run, std::vector<keymap_key> keys)
        : run_(run), keys_(std::move(keys))
    {
        first_ = events_now();
    }

    const std::vector<keymap_key> &keys() const
    {
        return keys_;
    }
    harness::input_model &model()
    {
        return model_;
    }
    // Every action sent so far, the marks among them.
    const std::vector<input_action> &sent() const
    {
        return sent_;
    }
    std::size_t events_now()
    {
        return run_.log().events().size();
    }
    std::size_t batch_size() const
    {
        return batch_.size();
    }

    // Sends one action, which the user could do now, and adds what it must bring to the batch.
    void act(const input_action &action)
    {
        const bool was_inside = model_.pointer_inside();
        const std::vector<expected_input> brings = model_.take(action, keys_);
        crossed_ = crossed_ || model_.pointer_inside() != was_inside;
        expected_.insert(expected_.end(), brings.begin(), brings.end());
        send(action);
        batch_.push_back(action);
    }
    void tap(int code)
    {
        act(input_action::key(code, true));
        act(input_action::key(code, false));
    }

    // Ends the batch with a tap of a mark key and waits until all the batch must bring has
    // come and the program is idle again.
    harness::check settle()
    {
        const auto mark = std::find_if(marks_.begin(), marks_.end(),
                                       [&](int code) { return !model_.keys_held().count(code); });
        if (mark == marks_.end()) {
            return "no mark key is free: all of them are held";
        }
        tap(*mark);
        const harness::check waited =
            run_.wait_for_input(first_, expected_, harness::describe(batch_, keys_));
        batch_.clear();
        expected_.clear();
        first_ = events_now();
        crossed_ = false;
        return waited;
    }

    // Whether the pointer has crossed the window's edge in this batch. The batch then ends:
    // when the pointer comes back in, the compatibility runtime on X looks at the keys held
    // then, and under load it was seen to give a held modifier's press and release ahead of
    // input sent before them. So no key goes with a crossing into one batch.
    bool crossed() const
    {
        return crossed_;
    }

    // The probe: what each key and button gives, pressed and released alone. First a mark
    // key, tapped twice with a click after it (keys and clicks keep their order); then every
    // other key and button, each press and release followed by a tap of the mark.
    harness::check probe()
    {
        run_.move_pointer(window_width_half, window_height_half);
        const int mark = find_mark();
        if (mark == 0) {
            return "the keymap has none of the letter keys that marks are made of";
        }
        for (int i = 0; i < 2; ++i) {
            send(input_action::key(mark, true));
            send(input_action::key(mark, false));
        }
        send(input_action::button(1, true));
        send(input_action::button(1, false));
        const std::size_t first = first_;
        harness::check waited =
            run_.wait_for("the mark's taps and a click", [&](const harness::trace &log) {
                const auto came = harness::ordered_inputs_since(log.inputs(), first);
                return std::count_if(came.begin(), came.end(),
                                     [](const input_event &event) {
                                         return event.type == harness::sdl_mouse_button_up;
                                     }) > 0 &&
                       log.idle();
            });
        if (!waited.ok()) {
            return waited;
        }
        const auto came = harness::ordered_inputs_since(run_.log().inputs(), first);
        if (came.size() != 6 || came[0].type != harness::sdl_key_down ||
            came[1].type != harness::sdl_key_up) {
            return "the mark key " + std::to_string(mark) +
                   ", tapped twice with a click after it, gave other than two presses, two "
                   "releases and the click: " +
                   describe_all(came);
        }
        model_.learn(input_action::kind::key, mark, {{{came[0]}, {came[1]}, {came[2]}, {came[3]}}});
        probe_mark_ = mark;
        mark_events_ = {expected_input::like(came[0]), expected_input::like(came[1])};
        first_ = events_now();

        // The other keys, a few at a time; a lock key pressed twice.
        std::vector<std::vector<input_action>> units;
        std::vector<int> codes;
        for (const keymap_key &key : keys_) {
            if (key.code == mark || model_.knows(input_action::key(key.code, true))) {
                continue;
            }
            codes.push_back(key.code);
            if (is_lock_name(key.name)) {
                for (int i = 0; i < 2; ++i) {
                    units.push_back({input_action::key(key.code, true)});
                    units.push_back({input_action::key(key.code, false)});
                }
            } else {
                units.push_back(
                    {input_action::key(key.code, true), input_action::key(key.code, false)});
            }
        }
        for (int button = 1; button <= 9; ++button) {
            for (int i = 0; i < 2; ++i) {
                units.push_back({input_action::button(button, true)});
                units.push_back({input_action::button(button, false)});
            }
        }
        std::vector<std::vector<input_event>> gave;
        const harness::check probed = between_marks(units, gave);
        if (!probed.ok()) {
            return probed;
        }
        // Each unit's events, in the order sent: a key's press and release (its presses and
        // its releases), or one press or release of a lock key or a button.
        std::size_t at = 0;
        for (const keymap_key &key : keys_) {
            if (std::find(codes.begin(), codes.end(), key.code) == codes.end()) {
                continue;
            }
            if (is_lock_name(key.name)) {
                model_.learn(input_action::kind::key, key.code,
                             {{gave[at], gave[at + 1], gave[at + 2], gave[at + 3]}});
                at += 4;
            } else {
                std::vector<input_event> presses, releases;
                for (const input_event &event : gave[at]) {
                    (event.type == harness::sdl_key_down ? presses : releases).push_back(event);
                }
                model_.learn(input_action::kind::key, key.code,
                             {{presses, releases, presses, releases}});
                at += 1;
            }
        }
        for (int button = 1; button <= 9; ++button, at += 4) {
            model_.learn(input_action::kind::button, button,
                         {{gave[at], gave[at + 1], gave[at + 2], gave[at + 3]}});
        }
        for (const int code : mark_codes) {
            const auto key = std::find_if(keys_.begin(), keys_.end(), [&](const keymap_key &each) {
                return each.code == code;
            });
            if (key != keys_.end() && gives_a_press_and_a_release(code)) {
                marks_.push_back(code);
            }
        }
        const harness::check switches = probe_server_keys();
        probed_ = model_;
        return switches;
    }

    // The model as the probe left it: what each key and button gives, with nothing taken yet.
    const harness::input_model &probed() const
    {
        return probed_;
    }

    // What another driver's probe found, on a program of the same runtime and display that
    // starts as that one's did: with the pointer in the window's centre and nothing held.
    void reuse_probe(const input_driver &other)
    {
        model_ = other.probed_;
        probed_ = other.probed_;
        marks_ = other.marks_;
        mark_events_ = other.mark_events_;
        probe_mark_ = other.probe_mark_;
        send(input_action::motion(window_width_half, window_height_half));
    }

    // The keys that X servers bind with Control and Alt held, pressed so: F1 to F12 switch
    // virtual terminals, the keypad's keys change video modes and break grabs, and BackSpace
    // may end the server. A server keeps some of them to itself, press and release alike.
    harness::check probe_server_keys()
    {
        const auto named = [&](std::initializer_list<const char *> names) {
            std::set<int> codes;
            for (const keymap_key &key : keys_) {
                if (std::find(names.begin(), names.end(), key.name) != names.end()) {
                    codes.insert(key.code);
                }
            }
            return codes;
        };
        const std::set<int> controls = named({"Control_L", "Control_R"}),
                            alts = named({"Alt_L", "Alt_R", "Meta_L", "Meta_R"});
        const std::vector<keymap_key> modifiers = modifiers_of(keys_);
        const auto control =
            std::find_if(modifiers.begin(), modifiers.end(),
                         [](const keymap_key &key) { return key.name == "Control_L"; });
        const auto alt = std::find_if(modifiers.begin(), modifiers.end(),
                                      [](const keymap_key &key) { return key.name == "Alt_L"; });
        if (control == modifiers.end() || alt == modifiers.end()) {
            return "";
        }
        std::vector<int> codes;
        std::vector<std::vector<input_action>> units;
        for (const keymap_key &key : keys_) {
            const bool function_key =
                is_letter_digit_or_function(key) && key.name[0] == 'F' && key.name.size() > 1;
            if (function_key || key.name.rfind("KP_", 0) == 0 || key.name == "BackSpace") {
                codes.push_back(key.code);
                units.push_back(
                    {input_action::key(control->code, true), input_action::key(alt->code, true),
                     input_action::key(key.code, true), input_action::key(key.code, false),
                     input_action::key(alt->code, false), input_action::key(control->code, false)});
            }
        }
        std::vector<std::vector<input_event>> gave;
        const harness::check probed = between_marks(units, gave);
        if (!probed.ok()) {
            return probed;
        }
        std::vector<expected_input> of_the_modifiers;
        for (const int code : {control->code, alt->code}) {
            for (const auto &events : model_.learnt(input_action::kind::key, code)) {
                for (const input_event &event : events) {
                    of_the_modifiers.push_back(expected_input::like(event));
                }
            }
        }
        std::set<int> kept;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            std::vector<input_event> gave_with;
            for (const input_event &event : gave[i]) {
                if (std::none_of(
                        of_the_modifiers.begin(), of_the_modifiers.end(),
                        [&](const expected_input &known) { return known.matches(event); })) {
                    gave_with.push_back(event);
                }
            }
            const auto &alone = model_.learnt(input_action::kind::key, codes[i]);
            std::vector<input_event> tap = alone[0];
            tap.insert(tap.end(), alone[1].begin(), alone[1].end());
            const bool same = std::equal(gave_with.begin(), gave_with.end(), tap.begin(), tap.end(),
                                         [](const input_event &one, const input_event &other) {
                                             return expected_input::like(one).matches(other);
                                         });
            if (!same) {
                kept.insert(codes[i]);
                server_keys_ += " " + key_name(codes[i]);
            }
        }
        if (!kept.empty()) {
            model_.reserve(kept, {controls, alts});
        }
        return "";
    }

    std::string key_name(int code) const
    {
        const auto key = std::find_if(keys_.begin(), keys_.end(),
                                      [&](const keymap_key &each) { return each.code == code; });
        return key != keys_.end() ? key->name : std::to_string(code);
    }

    // What the probe found, for the log: the keys that give other than a press and a release,
    // and what each button gives.
    std::string probe_summary()
    {
        std::string silent, buttons;
        for (const keymap_key &key : keys_) {
            if (!gives_a_press_and_a_release(key.code)) {
                const auto &seen = model_.learnt(input_action::kind::key, key.code);
                silent += " " + key.name + ":" + std::to_string(seen[0].size()) + "/" +
                          std::to_string(seen[1].size()) +
                          (model_.is_lock(key.code) ? "," + std::to_string(seen[2].size()) + "/" +
                                                          std::to_string(seen[3].size())
                                                    : "");
            }
        }
        for (int button = 1; button <= 9; ++button) {
            const auto &seen = model_.learnt(input_action::kind::button, button);
            buttons += " " + std::to_string(button) + ":" + std::to_string(seen[0].size()) + "/" +
                       std::to_string(seen[1].size());
        }
        return "Keys that gave other than a press and a release (press/release events):" +
               (silent.empty() ? std::string(" none") : silent) +
               "\nKeys that the display keeps to itself with Control and Alt held:" +
               (server_keys_.empty() ? std::string(" none") : server_keys_) +
               "\nButton events per press/release:" + buttons;
    }

    bool gives_a_press_and_a_release(int code) const
    {
        const auto &seen = model_.learnt(input_action::kind::key, code);
        return !model_.is_lock(code) && seen[0].size() == 1 && seen[1].size() == 1 &&
               seen[0][0].type == harness::sdl_key_down && seen[1][0].type == harness::sdl_key_up;
    }

  private:
    static constexpr int window_width_half = harness::window_width / 2;
    static constexpr int window_height_half = harness::window_height / 2;

    void send(const input_action &action)
    {
        sent_.push_back(action);
        switch (action.what) {
        case input_action::kind::key:
            run_.key(action.code, action.down);
            break;
        case input_action::kind::button:
            run_.button(action.code, action.down);
            break;
        case input_action::kind::motion:
            run_.move_pointer(action.x, action.y);
            break;
        case input_action::kind::focus:
            run_.take_focus();
            break;
        case input_action::kind::cover:
            run_.cover_and_uncover();
            break;
        case input_action::kind::iconify:
            run_.iconify_and_restore();
            break;
        }
    }

    int find_mark() const
    {
        for (const int code : mark_codes) {
            if (std::any_of(keys_.begin(), keys_.end(),
                            [&](const keymap_key &key) { return key.code == code; })) {
                return code;
            }
        }
        return 0;
    }

    static std::string describe_all(const std::vector<input_event> &events)
    {
        std::string text;
        for (const input_event &event : events) {
            text += "\n  " + event.describe();
        }
        return text.empty() ? " nothing" : text;
    }

    // Sends each unit's actions and a tap of the mark after it, a few units at a time, waits
    // for all the marks, and adds to `gave` what came before each mark.
    harness::check between_marks(const std::vector<std::vector<input_action>> &units,
                                 std::vector<std::vector<input_event>> &gave)
    {
        constexpr std::size_t units_a_batch = 10;
        for (std::size_t begin = 0; begin < units.size(); begin += units_a_batch) {
            const std::vector<std::vector<input_action>> part(
                units.begin() + static_cast<std::ptrdiff_t>(begin),
                units.begin() +
                    static_cast<std::ptrdiff_t>(std::min(begin + units_a_batch, units.size())));
            const harness::check probed = batch_between_marks(part, gave);
            if (!probed.ok()) {
                return probed;
            }
        }
        return "";
    }

    harness::check batch_between_marks(const std::vector<std::vector<input_action>> &units,
                                       std::vector<std::vector<input_event>> &gave)
    {
        const int mark = probe_mark_;
        std::string sent;
        for (const auto &unit : units) {
            for (const input_action &action : unit) {
                send(action);
                sent += "  " + action.describe(keys_) + "\n";
            }
            send(input_action::key(mark, true));
            send(input_action::key(mark, false));
            sent += "  the mark's tap\n";
        }
        const std::size_t first = first_;
        const auto marks_in = [&](const std::vector<input_event> &came) {
            return static_cast<std::size_t>(
                std::count_if(came.begin(), came.end(), [&](const input_event &event) {
                    return mark_events_[1].matches(event);
                }));
        };
        const harness::check waited = run_.wait_for(
            std::to_string(units.size()) + " taps of the mark", [&](const harness::trace &log) {
                return marks_in(harness::ordered_inputs_since(log.inputs(), first)) >=
                           units.size() &&
                       log.idle();
            });
        const auto came = harness::ordered_inputs_since(run_.log().inputs(), first);
        first_ = events_now();
        if (!waited.ok()) {
            return harness::check(waited.problem() + "\nsent:\n" + sent +
                                  "came:" + describe_all(came));
        }
        std::vector<input_event> unit;
        for (std::size_t i = 0; i < came.size(); ++i) {
            if (mark_events_[0].matches(came[i]) && i + 1 < came.size() &&
                mark_events_[1].matches(came[i + 1])) {
                gave.push_back(unit);
                unit.clear();
                ++i;
            } else {
                unit.push_back(came[i]);
            }
        }
        if (!unit.empty() || marks_in(came) != units.size()) {
            return "the probe's events do not part at the marks:\nsent:\n" + sent +
                   "came:" + describe_all(came);
        }
        return "";
    }

    harness::session &run_;
    std::vector<keymap_key> keys_;
    harness::input_model model_, probed_;
    std::vector<input_action> sent_, batch_;
    std::vector<expected_input> expected_, mark_events_;
    std::vector<int> marks_;
    int probe_mark_ = 0;
    bool crossed_ = false;
    std::string server_keys_;
    std::size_t first_ = 0;
};

// The checks after a long run of input: the right picture, idle (back in its wait, every
// event given its frame, nothing it queued for itself pending), and the close request
// ending it with its last frame and exit status 0. The picture can be right while the last
// events' frames are still being drawn, as under emulation, so idleness is waited for.
void expect_still_right(harness::session &run, const std::string &after)
{
    EXPECT_EQ(run.picture_problem(), "") << after;
    EXPECT_EQ(run.wait_for("every event's frame and the next wait",
                           [](const harness::trace &log) { return log.idle(); }),
              "")
        << after;
    EXPECT_EQ(run.close(), "") << after;
}

std::string names_of(const std::vector<keymap_key> &held)
{
    std::string names;
    for (const keymap_key &key : held) {
        names += (names.empty() ? "" : "+") + key.name;
    }
    return names.empty() ? "no modifier" : names;
}

// Every key tapped with `held` pressed first, in batches; then `held` released.
harness::check sweep(input_driver &input, const std::vector<keymap_key> &held,
                     const std::vector<keymap_key> &keys)
{
    for (const keymap_key &modifier : held) {
        input.act(input_action::key(modifier.code, true));
    }
    for (const keymap_key &key : keys) {
        if (std::any_of(held.begin(), held.end(),
                        [&](const keymap_key &each) { return each.code == key.code; })) {
            continue;
        }
        if (!input.model().allows(input_action::key(key.code, true))) {
            continue; // the display's, with these modifiers (see input_model::reserve)
        }
        input.tap(key.code);
        if (input.batch_size() >= 32) {
            const harness::check settled = input.settle();
            if (!settled.ok()) {
                return "with " + names_of(held) + " held: " + settled.problem();
            }
        }
    }
    for (const keymap_key &modifier : held) {
        input.act(input_action::key(modifier.code, false));
    }
    const harness::check settled = input.settle();
    return settled.ok() ? settled
                        : harness::check("with " + names_of(held) + " held: " + settled.problem());
}

} // namespace

TEST_F(triangle_run, every_key_alone_and_with_every_pair_of_modifiers_gets_its_frames)
{
    ASSERT_NO_FATAL_FAILURE(start());
    input_driver input(*run_, run_->keys());
    ASSERT_GE(input.keys().size(), 100u) << "the keymap gives too few keys a keysym";
    ASSERT_EQ(input.probe(), "");
    std::cout << input.probe_summary() << "\n";
    // Letters, digits and F1 to F12 give a press and a release on every runtime.
    for (const keymap_key &key : input.keys()) {
        EXPECT_TRUE(!is_letter_digit_or_function(key) ||
                    input.gives_a_press_and_a_release(key.code))
            << key.name << " gave other than a press and a release";
    }

    const std::vector<keymap_key> modifiers = modifiers_of(input.keys());
    ASSERT_GE(modifiers.size(), 4u) << "the keymap lacks Shift, Control, Alt or Super";
    // Every key with each modifier, and with every pair of them.
    for (std::size_t one = 0; one < modifiers.size(); ++one) {
        ASSERT_EQ(sweep(input, {modifiers[one]}, input.keys()), "");
        for (std::size_t other = one + 1; other < modifiers.size(); ++other) {
            ASSERT_EQ(sweep(input, {modifiers[one], modifiers[other]}, input.keys()), "");
        }
    }
    // The letters, digits and F1 to F12 with every combination of the first four: Shift,
    // Control, Alt and Super.
    std::vector<keymap_key> typed;
    std::copy_if(input.keys().begin(), input.keys().end(), std::back_inserter(typed),
                 is_letter_digit_or_function);
    for (unsigned combination = 0; combination < 16; ++combination) {
        std::vector<keymap_key> held;
        for (std::size_t bit = 0; bit < 4; ++bit) {
            if ((combination >> bit) & 1U) {
                held.push_back(modifiers[bit]);
            }
        }
        ASSERT_EQ(sweep(input, held, typed), "");
    }
    expect_still_right(*run_, "after every key with every pair of modifiers");
}

TEST_F(triangle_run, every_pointer_button_clicked_held_and_dragged_gets_its_frames)
{
    ASSERT_NO_FATAL_FAILURE(start());
    input_driver input(*run_, run_->keys());
    ASSERT_EQ(input.probe(), "");
    std::cout << input.probe_summary() << "\n";
    // Buttons 1 to 3 and the wheel (4 and 5) reach the program on every runtime; what the
    // rest give is the runtime's SDL's choice.
    for (int button = 1; button <= 5; ++button) {
        const auto &seen = input.model().learnt(input_action::kind::button, button);
        EXPECT_EQ(seen[0].size() + seen[1].size(), 2u) << "events of button " << button;
    }

    // Each button clicked two and three times in a row.
    for (int button = 1; button <= 9; ++button) {
        for (int clicks = 2; clicks <= 3; ++clicks) {
            for (int click = 0; click < clicks; ++click) {
                input.act(input_action::button(button, true));
                input.act(input_action::button(button, false));
            }
            ASSERT_EQ(input.settle(), "");
        }
    }
    // Every two buttons held together, let go of in either order.
    for (int one = 1; one <= 9; ++one) {
        for (int other = one + 1; other <= 9; ++other) {
            input.act(input_action::button(one, true));
            input.act(input_action::button(other, true));
            input.act(input_action::button((one + other) % 2 ? one : other, false));
            input.act(input_action::button((one + other) % 2 ? other : one, false));
        }
        ASSERT_EQ(input.settle(), "");
    }
    // Drags, with one button and with two held: along every edge row and column of the
    // window, out of it and back, let go of outside once and inside once.
    const int right = harness::window_width - 1, bottom = harness::window_height - 1;
    const std::vector<std::pair<int, int>> path = {
        {0, 0},     {right, 0}, {right, bottom},   {0, bottom},        {0, 0},
        {-40, 200}, {320, 240}, {right + 40, 100}, {400, bottom + 30}, {320, -20}};
    for (const std::vector<int> &held : std::vector<std::vector<int>>{{1}, {3}, {1, 3}, {2, 1}}) {
        for (int release_inside = 0; release_inside < 2; ++release_inside) {
            input.act(input_action::motion(320, 240));
            for (const int button : held) {
                input.act(input_action::button(button, true));
            }
            for (const auto &[x, y] : path) {
                input.act(input_action::motion(x, y));
            }
            if (release_inside) {
                input.act(input_action::motion(100, 100));
            }
            for (const int button : held) {
                input.act(input_action::button(button, false));
            }
            ASSERT_EQ(input.settle(), "");
        }
    }
    expect_still_right(*run_, "after every button");
}

namespace
{

// The random run's seed: TRIANGLE_INPUT_SEED's, to replay a run, or else a fixed one for each
// label, so that CI's runs on the labels take different sequences, and the same ones each time.
std::uint32_t seed_of_the_run()
{
    const char *chosen = std::getenv("TRIANGLE_INPUT_SEED");
    if (chosen != nullptr && *chosen != '\0') {
        return static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10));
    }
    const char *label = std::getenv("TRIANGLE_LABEL");
    const std::string name = label != nullptr ? label : "";
    const char *const labels[] = {"compat", "sdl3", "classic", "sanitized", "wayland", "windows"};
    for (std::uint32_t i = 0; i < std::size(labels); ++i) {
        if (name == labels[i]) {
            return 20261225 + i;
        }
    }
    return 20261225;
}

// How many single actions the random run takes: TRIANGLE_INPUT_LENGTH, or `usual`.
int length_of_the_run(int usual)
{
    const char *chosen = std::getenv("TRIANGLE_INPUT_LENGTH");
    return chosen != nullptr && *chosen != '\0' ? std::atoi(chosen) : usual;
}

// A replay given in TRIANGLE_INPUT_REPLAY: its words, or the name of a file that holds them.
std::optional<std::vector<input_action>> replay_asked()
{
    const char *given = std::getenv("TRIANGLE_INPUT_REPLAY");
    if (given == nullptr || *given == '\0') {
        return std::nullopt;
    }
    std::string text = given;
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

// A random run of single actions from `seed`: any key or button pressed or released, motion
// anywhere in the window, on its edge rows and columns and beyond them, and, while nothing is
// held, the keyboard taken away and the window covered or iconified (on X). Keys and buttons
// stay held across actions, so that modifiers combine, keys chord and roll, buttons drag and
// lock keys stay locked; a key or button is often pressed again right after its release.
std::vector<input_action> random_actions(std::uint32_t seed, int length,
                                         const std::vector<keymap_key> &keys,
                                         const harness::input_model &rules, bool on_x)
{
    const std::vector<keymap_key> modifiers = modifiers_of(keys);
    // std::mt19937's sequence is the same everywhere; the choices are made from it by hand,
    // since the standard's distributions may differ between libraries.
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    harness::input_model held = rules;
    std::vector<input_action> actions;
    input_action last_release = input_action::key(keys[0].code, false);
    const int right = harness::window_width - 1, bottom = harness::window_height - 1;
    while (static_cast<int>(actions.size()) < length) {
        input_action action;
        const std::size_t roll = pick(100);
        if (roll < 12 && !held.keys_held().empty()) {
            const auto &keys_held = held.keys_held();
            action = input_action::key(
                *std::next(keys_held.begin(), static_cast<long>(pick(keys_held.size()))), false);
        } else if (roll < 24) {
            const bool modifier = !modifiers.empty() && pick(2) == 0;
            action = input_action::key(modifier ? modifiers[pick(modifiers.size())].code
                                                : keys[pick(keys.size())].code,
                                       true);
        } else if (roll < 32) {
            action = last_release;
            action.down = true; // the same again
        } else if (roll < 40 && !held.buttons_held().empty()) {
            const auto &buttons = held.buttons_held();
            action = input_action::button(
                *std::next(buttons.begin(), static_cast<long>(pick(buttons.size()))), false);
        } else if (roll < 48) {
            action = input_action::button(1 + static_cast<int>(pick(9)), true);
        } else if (roll < 70) {
            action = input_action::motion(static_cast<int>(pick(harness::window_width)),
                                          static_cast<int>(pick(harness::window_height)));
        } else if (roll < 85) {
            // An edge row or column, or beyond it.
            const int along =
                static_cast<int>(pick(std::max(harness::window_width, harness::window_height)));
            const int beyond = pick(3) == 0 ? 1 + static_cast<int>(pick(60)) : 0;
            switch (pick(4)) {
            case 0:
                action = input_action::motion(-beyond, along % harness::window_height);
                break;
            case 1:
                action = input_action::motion(right + beyond, along % harness::window_height);
                break;
            case 2:
                action = input_action::motion(along % harness::window_width, -beyond);
                break;
            default:
                action = input_action::motion(along % harness::window_width, bottom + beyond);
                break;
            }
        } else if (roll < 90) {
            action = input_action::other(input_action::kind::focus);
        } else if (roll < 95 && on_x) {
            action = input_action::other(input_action::kind::cover);
        } else if (on_x) {
            action = input_action::other(input_action::kind::iconify);
        } else {
            continue;
        }
        if (!held.knows(action) || !held.allows(action)) {
            continue;
        }
        held.take(action);
        actions.push_back(action);
        if (!action.down &&
            (action.what == input_action::kind::key || action.what == input_action::kind::button)) {
            last_release = action;
        }
    }
    const std::vector<input_action> releases = held.releases();
    actions.insert(actions.end(), releases.begin(), releases.end());
    return actions;
}

// Sends `actions` in batches of a random size from `seed`, each waited for; fine when all is
// well, else what went wrong.
harness::check send_all(input_driver &input, const std::vector<input_action> &actions,
                        std::uint32_t seed)
{
    std::mt19937 random(seed ^ 0x5eedU);
    std::size_t batch = 1 + random() % 24;
    for (const input_action &action : actions) {
        if (!input.model().knows(action)) {
            return "the probe learnt nothing of " + action.describe(input.keys());
        }
        if (!input.model().allows(action)) {
            return "the run is not one a user could give: " + action.describe(input.keys()) +
                   " cannot come now";
        }
        input.act(action);
        if (input.batch_size() >= batch || input.crossed()) {
            const harness::check settled = input.settle();
            if (!settled.ok()) {
                return settled;
            }
            batch = 1 + random() % 24;
        }
    }
    return input.settle();
}

} // namespace

TEST_F(triangle_run, a_random_run_of_single_presses_releases_and_motions_gets_its_frames)
{
    const std::uint32_t seed = seed_of_the_run();
    ASSERT_NO_FATAL_FAILURE(start());
    input_driver input(*run_, run_->keys());
    ASSERT_EQ(input.probe(), "");
    const auto replay = replay_asked();
    const std::vector<input_action> actions =
        replay
            ? *replay
            : random_actions(seed,
                             length_of_the_run(run_->program_runtime().is_emulated() ? 600 : 1500),
                             input.keys(), input.probed(), run_->on_x());
    const std::string what = replay ? "the replay of TRIANGLE_INPUT_REPLAY"
                                    : "the random run of seed " + std::to_string(seed) +
                                          " (TRIANGLE_INPUT_SEED=" + std::to_string(seed) +
                                          " replays it)";
    std::cout << what << ": " << actions.size() << " actions\n";
    const std::size_t first = input.events_now();
    harness::check failed = send_all(input, actions, seed);
    if (failed.ok()) {
        std::cout << "The program was given " << input.events_now() - first << " events\n";
        expect_still_right(*run_, "after " + what);
        return;
    }
    ADD_FAILURE() << what << " failed: " << failed;
    if (replay) {
        return;
    }
    // Shrunk: each candidate runs on a program of its own, with what this probe learnt.
    const std::vector<keymap_key> keys = input.keys();
    run_->finish().ok(); // this run has failed already
    int tried = 0;
    const std::vector<input_action> shortest = harness::shrink(
        actions,
        [&](const std::vector<input_action> &candidate) {
            ++tried;
            run_ = std::make_unique<harness::session>(runtime_);
            if (!run_->start().ok()) {
                return false; // it tells nothing
            }
            input_driver again(*run_, keys);
            again.reuse_probe(input);
            const bool fails = !send_all(again, candidate, seed).ok() ||
                               !run_->picture_problem().ok() || !run_->close().ok();
            run_->finish().ok();
            return fails;
        },
        60, input.probed());
    ADD_FAILURE() << what << " shrinks, in " << tried << " tries, to " << shortest.size()
                  << " actions:\n"
                  << harness::describe(shortest, keys) << "TRIANGLE_INPUT_REPLAY='"
                  << harness::replay_text(shortest) << "' replays them";
}
