// Every key of the keymap under the keyboard layouts people type on besides the US one: the
// French, German and Russian layouts, and the US international one, whose apostrophe and grave
// keys are dead keys. The layout is the display's (Xvfb's XKB keymap, or the virtual
// keyboard's on Wayland), set before the program starts, since SDL and Wine read it then
// (session::use_layout). Under each, the input driver (tests/input_driver.h) probes what each
// key gives alone, sends every key with AltGr and AltGr and Shift held, and then a seeded
// random run of single actions. Every delivered event must get its frame and none may end the
// program; after it all, the program draws the right picture, is idle, and the close request
// still ends it.
//
// What the runtimes make of it, as the probe shows: each key gives the press and the release
// it gives under the US layout, with a key symbol that follows the layout, but for dead keys
// on Wayland: there SDL2 composes them itself and gives no event for a dead key that starts a
// sequence, so those keys are sent in the probe only.
#include "environment.h"
#include "fixture.h"
#include "input_driver.h"
#include "skip.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace input_tests;

namespace
{

struct keyboard_layout {
    const char *name;
    const char *variant;
    // What the layout gives the key that is q on the US layout (keycode 24: AD01, on X and on
    // Wayland alike), as its first keysym: proof that the display has the layout.
    const char *q_key;
    // A keysym of the layout that the US one lacks, typed by its name (press_key).
    const char *own;
};

// The US layout itself is the other input tests' (tests/input_test.cpp).
const keyboard_layout layouts[] = {
    {"fr", "", "a", "eacute"},
    {"de", "", "q", "ssharp"},
    {"ru", "", "Cyrillic_shorti", "Cyrillic_ef"},
    {"us", "intl", "q", "dead_acute"},
};

// As a failure names the case.
void PrintTo(const keyboard_layout &layout, std::ostream *out)
{
    *out << layout.name << (*layout.variant ? "(" : "") << layout.variant
         << (*layout.variant ? ")" : "");
}

class layout_run : public triangle_run, public ::testing::WithParamInterface<keyboard_layout>
{
};

std::string layout_name(const ::testing::TestParamInfo<keyboard_layout> &info)
{
    return std::string(info.param.name) + (*info.param.variant ? "_" : "") + info.param.variant;
}

} // namespace

TEST_P(layout_run, every_key_alone_and_with_altgr_and_a_random_run_get_their_frames)
{
    const keyboard_layout &layout = GetParam();
    // What a layout gives is the runtime's and the display's: the sanitized program runs on
    // the compat label's runtime, and under emulation on the same runtime built for arm64,
    // where every frame costs a hundred times the CPU.
    const char *label = harness::environment(harness::variable::label);
    if ((label != nullptr && std::string(label) == "sanitized") || run_->host().traits().emulated) {
        SKIP_BECAUSE("the layouts run on the runtimes' own labels (compat, sdl3, classic, "
                     "wayland, windows), not under the sanitizers nor under emulation, "
                     "where the runtime and the display are those of compat and wayland");
    }
    const std::string under = std::string("under the layout ") + layout.name +
                              (*layout.variant ? std::string(" (") + layout.variant + ")" : "");
    run_->use_layout(layout.name, layout.variant);
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<keymap_key> keys = run_->keys();
    ASSERT_GE(keys.size(), 100u) << "the keymap gives too few keys a keysym " << under;
    const auto q_key = std::find_if(keys.begin(), keys.end(),
                                    [](const keymap_key &key) { return key.code == 24; });
    ASSERT_NE(q_key, keys.end()) << "no key of keycode 24 " << under;
    EXPECT_EQ(q_key->name, layout.q_key) << "the first keysym of keycode 24 " << under;
    const auto own = std::find_if(keys.begin(), keys.end(),
                                  [&](const keymap_key &key) { return key.name == layout.own; });
    ASSERT_NE(own, keys.end()) << "no key gives " << layout.own << " first " << under;

    input_driver input(*run_, keys);
    ASSERT_EQ(input.probe(), "") << under;
    std::cout << input.probe_summary() << "\n";
    // The layout's own symbol: on X every runtime gives it a press and a release (a dead key
    // too, which X's SDL does not compose).
    EXPECT_TRUE(!run_->on_x() || run_->host().traits().composes_dead_keys ||
                input.gives_a_press_and_a_release(own->code))
        << layout.own << " gave other than a press and a release " << under;

    // Every key alone is the probe's. AltGr, and AltGr with Shift, reach the layouts' third
    // and fourth levels; SDL names a key by its first, so Shift alone adds nothing that the US
    // sweeps lack.
    std::vector<keymap_key> held_sets[2];
    for (const keymap_key &modifier : modifiers_of(keys)) {
        if (modifier.name == "ISO_Level3_Shift") {
            held_sets[0].push_back(modifier);
            held_sets[1].push_back(modifier);
        } else if (modifier.name == "Shift_L") {
            held_sets[1].push_back(modifier);
        }
    }
    for (const auto &held : held_sets) {
        ASSERT_EQ(sweep(input, held, keys), "") << under;
    }
    random_run(
        run_, input,
        [&] {
            auto again = std::make_unique<harness::session>(runtime_);
            again->use_layout(layout.name, layout.variant);
            again->start().ok();
            return again;
        },
        seed_of_the_run(std::string(layout.name) + layout.variant), length_of_the_run(400),
        "Under the layout " + std::string(layout.name) +
            (*layout.variant ? std::string(" (") + layout.variant + ")" : ""));
}

INSTANTIATE_TEST_SUITE_P(layouts, layout_run, ::testing::ValuesIn(layouts), layout_name);
