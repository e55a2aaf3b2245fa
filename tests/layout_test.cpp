// Every key of the keymap under the keyboard layouts people type on besides the US one: the
// French, German and Russian layouts, and the US international one, whose apostrophe and grave
// keys are dead keys. The layout is the display's (Xvfb's XKB keymap, or the virtual
// keyboard's on Wayland), set before the program starts, since SDL and Wine read it then
// (session::use_layout). Each key is pressed and released, a lock key twice so that the locks
// end as they began, and each batch of keys is followed by a motion whose frame it waits for.
// Every delivered event must get its frame and none may end the program; after it all, the
// program draws the right picture, is idle, and the close request still ends it.
//
// What the runtimes make of it, as a probe showed by hand: each key gives the press and the
// release it gives under the US layout, with a key symbol that follows the layout, but for
// dead keys on Wayland: there SDL2 gives no event at all for a dead key that starts a compose
// sequence. So no count of key events is expected here; every one that comes is judged.
#include "fixture.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using harness::keymap_key;

struct keyboard_layout {
    const char *name;
    const char *variant;
    // What the layout gives the key that is q on the US layout (keycode 24: AD01, on X and on
    // Wayland alike), as its first keysym: proof that the display has the layout.
    const char *q_key;
    // A keysym of the layout that the US one lacks, typed by its name (press_key).
    const char *own;
};

const keyboard_layout layouts[] = {
    {"us", "", "q", "apostrophe"},     {"fr", "", "a", "eacute"},
    {"de", "", "q", "ssharp"},         {"ru", "", "Cyrillic_shorti", "Cyrillic_ef"},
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

bool is_lock(const std::string &name)
{
    return name == "Caps_Lock" || name == "Num_Lock" || name == "Scroll_Lock" ||
           name == "Shift_Lock";
}

std::string names_of(const std::vector<keymap_key> &keys)
{
    std::string names;
    for (const keymap_key &key : keys) {
        names += (names.empty() ? "" : " ") + key.name;
    }
    return names;
}

} // namespace

TEST_P(layout_run, every_key_gets_its_frames_and_never_ends_the_program)
{
    const keyboard_layout &layout = GetParam();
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
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                            [&](const keymap_key &key) { return key.name == layout.own; }))
        << "no key gives " << layout.own << " first " << under << ": " << names_of(keys);

    run_->press_key(layout.own);
    ASSERT_EQ(run_->nudge(), "") << "after typing " << layout.own << " " << under;

    // At most 20 keys, 2 events each (a lock key's 4 at most), and the motion are pending at a
    // time, far below the 128 events SDL 1.2 keeps.
    constexpr std::size_t batch_size = 20;
    for (std::size_t first = 0; first < keys.size(); first += batch_size) {
        const std::vector<keymap_key> batch(
            keys.begin() + static_cast<std::ptrdiff_t>(first),
            keys.begin() + static_cast<std::ptrdiff_t>(std::min(first + batch_size, keys.size())));
        for (const keymap_key &key : batch) {
            for (int times = is_lock(key.name) ? 2 : 1; times > 0; --times) {
                run_->key(key.code, true);
                run_->key(key.code, false);
            }
        }
        ASSERT_EQ(run_->nudge(), "") << "after the keys " << names_of(batch) << " " << under;
    }

    const std::string after = "after every key " + under;
    EXPECT_EQ(run_->picture_problem(), "") << after;
    EXPECT_EQ(run_->wait_for("every event's frame and the next wait",
                             [](const harness::trace &log) { return log.idle(); }),
              "")
        << after;
    EXPECT_EQ(run_->close(), "") << after;
}

INSTANTIATE_TEST_SUITE_P(layouts, layout_run, ::testing::ValuesIn(layouts), layout_name);
