// Every input a user can give: every key of the display's keymap, alone and with each modifier
// held; every pointer button and both wheels; and seeded random runs of all of them mixed with
// motion, covering, focus and iconifying. Every delivered event must get its frame, and none
// may end the program; after it all the program draws the right picture, is idle, and the
// close request still ends it. The Windows build under Wine runs these too.
//
// Input is sent in batches with a motion after each, and each batch waits for the motion's
// frame: events come in the order they are sent, so by then all the batch gave is delivered,
// whatever the runtime makes of it (some keys give no SDL event), and no more than a batch
// is ever pending, far below the 128 events SDL 1.2 keeps.
#include "fixture.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using harness::keymap_key;

// The SDL events of these types that the program was given after its first `first` ones.
long count_since(harness::session &run, std::size_t first, const std::vector<int> &types)
{
    const std::vector<int> &events = run.log().events();
    return std::count_if(
        events.begin() + static_cast<std::ptrdiff_t>(std::min(first, events.size())), events.end(),
        [&](int type) { return std::find(types.begin(), types.end(), type) != types.end(); });
}

long keys_since(harness::session &run, std::size_t first)
{
    return count_since(run, first, {harness::sdl_key_down, harness::sdl_key_up});
}

long buttons_since(harness::session &run, std::size_t first)
{
    return count_since(run, first, {harness::sdl_mouse_button_down, harness::sdl_mouse_button_up});
}

std::size_t events_now(harness::session &run)
{
    return run.log().events().size();
}

// A lock key locks on one press and unlocks on the next, and the runtimes report that each
// in its own way (the probe shows how). So it is pressed twice, and each batch ends with the
// locks as they began.
bool is_lock(const std::string &name)
{
    return name == "Caps_Lock" || name == "Num_Lock" || name == "Scroll_Lock" ||
           name == "Shift_Lock";
}

void tap(harness::session &run, const keymap_key &key)
{
    for (int times = is_lock(key.name) ? 2 : 1; times > 0; --times) {
        run.key(key.code, true);
        run.key(key.code, false);
    }
}

// The modifiers each pass holds, where the keymap has them: AltGr is ISO_Level3_Shift.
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

std::string held(const std::string &modifier)
{
    return modifier.empty() ? "no modifier held" : modifier + " held";
}

// Which key of `batch` gave the last of the `delivered` key events, by what each gave alone.
std::string key_at(const std::vector<keymap_key> &batch, const std::map<int, long> &alone,
                   long delivered)
{
    long so_far = 0;
    for (const keymap_key &key : batch) {
        so_far += alone.at(key.code);
        if (delivered <= so_far && alone.at(key.code) > 0) {
            return key.name + " (keycode " + std::to_string(key.code) + ")";
        }
    }
    return "none of them (" + std::to_string(delivered) + " key events)";
}

// Letters, digits, F1 to F12, Escape, Return and space: what SDL 1.2 gives a key of its own
// on every runtime, so each gives a press and a release, whatever modifier is held.
bool named_everywhere(const keymap_key &key)
{
    const std::string &name = key.name;
    const bool function_key = name.size() >= 2 && name.size() <= 3 && name[0] == 'F' &&
                              std::isdigit(static_cast<unsigned char>(name[1])) &&
                              std::atoi(name.c_str() + 1) <= 12;
    return (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) ||
           function_key || name == "Escape" || name == "Return" || name == "space";
}

std::string names_of(const std::vector<keymap_key> &batch)
{
    std::string names;
    for (const keymap_key &key : batch) {
        names += (names.empty() ? "" : " ") + key.name;
    }
    return names;
}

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

} // namespace

TEST_F(triangle_run, every_key_alone_and_with_each_modifier_gets_its_frames)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<keymap_key> keys = run_->keys();
    ASSERT_GE(keys.size(), 100u) << "the keymap gives too few keys a keysym";

    // The probe: each key alone, and what the runtime's SDL delivers for it.
    std::map<int, long> alone;
    std::string silent;
    for (const keymap_key &key : keys) {
        const std::size_t before = events_now(*run_);
        tap(*run_, key);
        ASSERT_EQ(run_->nudge(), "") << "after the key " << key.name << " (keycode " << key.code
                                     << ") with no modifier held";
        alone[key.code] = keys_since(*run_, before);
        // A press and a release at most each; the classic runtime gives some keys one event
        // only.
        ASSERT_LE(alone[key.code], is_lock(key.name) ? 4 : 2)
            << key.name << " gave " << alone[key.code] << " key events";
        if (alone[key.code] != 2) {
            silent += " " + key.name + ":" + std::to_string(alone[key.code]);
        }
    }
    std::cout << "Keys that gave other than a press and a release:"
              << (silent.empty() ? " none" : silent) << "\n";
    // Those that SDL 1.2 names on every runtime must have come through.
    for (const keymap_key &key : keys) {
        EXPECT_TRUE(!named_everywhere(key) || alone[key.code] == 2)
            << key.name << " gave " << alone[key.code] << " key events";
    }

    // Then all of them again with each modifier held, a batch at a time: the same events.
    const std::vector<keymap_key> modifiers = modifiers_of(keys);
    ASSERT_GE(modifiers.size(), 4u) << "the keymap lacks Shift, Control, Alt or Super";
    for (const keymap_key &modifier : modifiers) {
        run_->key(modifier.code, true);
        ASSERT_EQ(run_->nudge(), "") << "after pressing " << modifier.name;
        std::vector<keymap_key> rest;
        for (const keymap_key &key : keys) {
            if (key.code != modifier.code) {
                rest.push_back(key);
            }
        }
        constexpr std::size_t batch_size = 20;
        for (std::size_t first = 0; first < rest.size(); first += batch_size) {
            const std::vector<keymap_key> batch(
                rest.begin() + static_cast<std::ptrdiff_t>(first),
                rest.begin() +
                    static_cast<std::ptrdiff_t>(std::min(first + batch_size, rest.size())));
            const std::size_t before = events_now(*run_);
            long expected = 0;
            for (const keymap_key &key : batch) {
                tap(*run_, key);
                expected += named_everywhere(key) ? 2 : 0;
            }
            const harness::check problem = run_->nudge();
            const long delivered = keys_since(*run_, before);
            ASSERT_EQ(problem, "")
                << "after the key " << key_at(batch, alone, delivered) << " with "
                << held(modifier.name) << ", of the keys " << names_of(batch);
            EXPECT_GE(delivered, expected)
                << "key events for " << names_of(batch) << " with " << held(modifier.name);
        }
        run_->key(modifier.code, false);
        ASSERT_EQ(run_->nudge(), "") << "after releasing " << modifier.name;
    }
    expect_still_right(*run_, "after every key with every modifier");
}

TEST_F(triangle_run, every_pointer_button_and_the_wheels_get_their_frames)
{
    ASSERT_NO_FATAL_FAILURE(start());
    run_->move_pointer(320, 240);
    // The probe: each button alone. Buttons 1 to 3 and the wheel (4 and 5) reach the program
    // on every runtime; what the rest give is the runtime's SDL's choice.
    std::map<int, long> alone;
    std::string given;
    for (int button = 1; button <= 9; ++button) {
        const std::size_t before = events_now(*run_);
        run_->button(button, true);
        run_->button(button, false);
        ASSERT_EQ(run_->nudge(), "") << "after button " << button;
        alone[button] = buttons_since(*run_, before);
        given += " " + std::to_string(button) + ":" + std::to_string(alone[button]);
        if (button <= 5) {
            EXPECT_EQ(alone[button], 2) << "events of button " << button;
        } else {
            EXPECT_TRUE(alone[button] == 0 || alone[button] == 2)
                << "button " << button << " gave " << alone[button] << " events";
        }
    }
    std::cout << "Button events per button:" << given << "\n";

    // Double and triple clicks of each, in one batch per button.
    for (int button = 1; button <= 9; ++button) {
        for (int clicks = 2; clicks <= 3; ++clicks) {
            const std::size_t before = events_now(*run_);
            for (int click = 0; click < clicks; ++click) {
                run_->button(button, true);
                run_->button(button, false);
            }
            ASSERT_EQ(run_->nudge(), "") << "after " << clicks << " clicks of button " << button;
            EXPECT_EQ(buttons_since(*run_, before), clicks * alone[button])
                << "events of " << clicks << " clicks of button " << button;
        }
    }

    // Out of the window and back: the program is told the pointer left, and came back. Wine
    // merges fast motion, so the moves out and back in reach the program as one move within
    // the window, and it never learns the pointer left.
    if (!runtime_.is_windows()) {
        const std::size_t before = events_now(*run_);
        run_->move_pointer(320, 240);
        run_->move_pointer(700, 520);
        run_->move_pointer(100, 100);
        ASSERT_EQ(run_->wait_until_handled(before,
                                           {harness::sdl_active_event, harness::sdl_mouse_motion}),
                  "")
            << "after motion out of the window and back";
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

} // namespace

TEST_F(triangle_run, a_random_run_of_every_input_gets_its_frames_and_never_ends_the_program)
{
    const std::uint32_t seed = seed_of_the_run();
    const std::string replay = "seed " + std::to_string(seed) +
                               " (TRIANGLE_INPUT_SEED=" + std::to_string(seed) + " replays it)";
    std::cout << "Random input from " << replay << "\n";
    SCOPED_TRACE(replay);
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<keymap_key> keys = run_->keys();
    const std::vector<keymap_key> modifiers = modifiers_of(keys);
    ASSERT_FALSE(keys.empty());
    const bool on_x = run_->on_x();
    // std::mt19937's sequence is the same everywhere; the choices are made from it by hand,
    // since the standard's distributions may differ between libraries.
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };

    enum kind { key, button, clicks, inside, outside, cover, focus, iconify, kinds };
    constexpr int actions = 1000;
    const std::size_t first = events_now(*run_);
    int done = 0;
    std::size_t most = 0; // the most events a batch gave, its motion's among them
    while (done < actions) {
        std::string batch;
        const std::size_t before = events_now(*run_);
        // At most 12 actions of at most 6 events each before the program catches up.
        for (std::size_t count = 1 + pick(12); count > 0 && done < actions; --count, ++done) {
            std::ostringstream action;
            action << "#" << done << " ";
            const kind chosen_kind = static_cast<kind>(pick(kinds));
            switch (chosen_kind) {
            case key: {
                const keymap_key &chosen = keys[pick(keys.size())];
                const keymap_key *modifier = pick(3) == 0 && !modifiers.empty()
                                                 ? &modifiers[pick(modifiers.size())]
                                                 : nullptr;
                if (modifier != nullptr && modifier->code == chosen.code) {
                    modifier = nullptr;
                }
                action << "the key " << chosen.name << " with "
                       << held(modifier != nullptr ? modifier->name : "");
                if (modifier != nullptr) {
                    run_->key(modifier->code, true);
                }
                tap(*run_, chosen);
                if (modifier != nullptr) {
                    run_->key(modifier->code, false);
                }
                break;
            }
            case button:
            case clicks: {
                const int number = 1 + static_cast<int>(pick(9));
                const int times = chosen_kind == clicks ? 2 + static_cast<int>(pick(2)) : 1;
                action << times << " clicks of button " << number;
                for (int click = 0; click < times; ++click) {
                    run_->button(number, true);
                    run_->button(number, false);
                }
                break;
            }
            case inside: {
                const int x = 1 + static_cast<int>(pick(638)), y = 1 + static_cast<int>(pick(478));
                action << "motion to " << x << "," << y;
                run_->move_pointer(x, y);
                break;
            }
            case outside: {
                const int x = 645 + static_cast<int>(pick(200)), y = static_cast<int>(pick(600));
                action << "motion out of the window to " << x << "," << y;
                run_->move_pointer(x, y);
                break;
            }
            case cover:
                action << (on_x ? "the window covered and uncovered" : "nothing (no cover)");
                if (on_x) {
                    run_->cover_and_uncover();
                }
                break;
            case focus:
                action << "the keyboard taken away";
                run_->take_focus();
                break;
            case iconify:
                action << (on_x ? "the window iconified and restored" : "nothing (no iconify)");
                if (on_x) {
                    run_->iconify_and_restore();
                }
                break;
            case kinds:
                break;
            }
            batch += "\n  " + action.str();
        }
        ASSERT_EQ(run_->nudge(), "") << "with " << replay << ", after the actions" << batch;
        most = std::max(most, events_now(*run_) - before);
    }
    std::cout << "The program was given " << events_now(*run_) - first << " events, at most "
              << most << " for a batch\n";
    EXPECT_GT(keys_since(*run_, first), 0) << replay;
    EXPECT_GT(buttons_since(*run_, first), 0) << replay;
    expect_still_right(*run_, "after the random run of " + replay);
}
