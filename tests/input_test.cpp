// Every input a user can give, in the shapes people give it: every key of the display's keymap,
// alone, with every pair of modifiers, and the letters, digits and F1 to F12 with every
// combination of Shift, Control, Alt and Super; every pointer button and the wheels, clicked
// over and over and held two at a time, and dragged out of the window and back; seeded random
// runs of single presses, releases and motions, so that any keys and buttons are held at once
// and lock keys stay locked; and a long session. Every delivered event must get its frame, and
// none may end the program; after it all the program draws the right picture, is idle, and the
// close request still ends it. The Windows build under Wine runs these too.
//
// Input goes in batches (tests/input_driver.h). What each batch must bring is known from a
// probe at the start, which finds out what each key and button gives pressed and released
// alone, and from what is held (harness/input.h); the test waits until the key and button
// events that the batch must bring have all come, by what they hold (which key or button,
// press or release), and the program is idle again. So no event is counted by when it came.
#include "environment.h"
#include "fixture.h"
#include "input_driver.h"
#include "skip.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/types.h>

using namespace input_tests;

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
    // The sets of modifiers that every key has been sent with; the probe sent each alone.
    std::vector<std::vector<keymap_key>> swept = {{}};
    const auto sweep_every_key = [&](const std::vector<keymap_key> &held) {
        swept.push_back(held);
        return sweep(input, held, input.keys());
    };
    // Every key with each modifier alone, then with four triples of them in which every pair
    // meets: Shift, Control and Alt; Shift, Super and AltGr; Control, Super and Alt; Control,
    // Alt and AltGr. So every key meets every pair of modifiers. Under emulation, where a frame
    // costs a hundred times the CPU, every key with all five held at once instead, in which
    // every pair meets too.
    for (const keymap_key &modifier : modifiers) {
        if (!run_->host().traits().emulated) {
            ASSERT_EQ(sweep_every_key({modifier}), "");
        }
    }
    if (run_->host().traits().emulated) {
        ASSERT_EQ(sweep_every_key(modifiers), "");
    } else if (modifiers.size() == 5) {
        for (const auto &triple :
             {std::vector<std::size_t>{0, 1, 2}, {0, 3, 4}, {1, 3, 2}, {1, 2, 4}}) {
            ASSERT_EQ(
                sweep_every_key({modifiers[triple[0]], modifiers[triple[1]], modifiers[triple[2]]}),
                "");
        }
    } else {
        for (std::size_t one = 0; one < modifiers.size(); ++one) {
            for (std::size_t other = one + 1; other < modifiers.size(); ++other) {
                ASSERT_EQ(sweep_every_key({modifiers[one], modifiers[other]}), "");
            }
        }
    }
    // The letters, digits and F1 to F12 with every combination of the first four: Shift,
    // Control, Alt and Super, but those that every key was sent with already.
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
        const bool sent_so =
            std::any_of(swept.begin(), swept.end(), [&](const std::vector<keymap_key> &each) {
                return std::equal(each.begin(), each.end(), held.begin(), held.end(),
                                  [](const keymap_key &one, const keymap_key &other) {
                                      return one.code == other.code;
                                  });
            });
        if (!sent_so) {
            ASSERT_EQ(sweep(input, held, typed), "");
        }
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
    // Every two buttons held together, the pointer moved a little between the presses, let go
    // of in either order.
    for (int one = 1; one <= 9; ++one) {
        for (int other = one + 1; other <= 9; ++other) {
            input.act(input_action::button(one, true));
            input.act(input_action::motion(300 + 4 * one, 200 + 4 * other)); // moved a little
            input.act(input_action::button(other, true));
            input.act(input_action::button((one + other) % 2 ? one : other, false));
            input.act(input_action::button((one + other) % 2 ? other : one, false));
        }
        ASSERT_EQ(input.settle(), "");
    }
    // Drags, with one button and with two held: along every edge row and column of the
    // window, out of it and back, let go of outside once and inside once. Each crossing of the
    // edge ends the batch, as in the random runs (input_driver::ends_batch). SDL2's X11 driver
    // ungrabs the pointer when it reads the pointer's entry into the window, which ends the grab
    // that a held button holds; only its own grab of the pointer, which it takes when it reads
    // the press and which hides the crossings from it, keeps that from happening. So a program
    // that reads the press only after the pointer has left the window and come back, as one
    // that runs behind a batch sent at once does under load, loses the release outside the
    // window (measured with SDL 2.26). No hand drags out and back before the program has read
    // the press, and each batch's wait makes sure it has.
    const int right = harness::window_width - 1, bottom = harness::window_height - 1;
    const std::vector<std::pair<int, int>> path = {
        {0, 0},     {right, 0}, {right, bottom},   {0, bottom},        {0, 0},
        {-40, 200}, {320, 240}, {right + 40, 100}, {400, bottom + 30}, {320, -20}};
    const auto move = [&](int x, int y) {
        input.act(input_action::motion(x, y));
        return input.ends_batch() ? input.settle() : harness::check{};
    };
    for (const std::vector<int> &held : std::vector<std::vector<int>>{{1}, {3}, {1, 3}, {2, 1}}) {
        for (int release_inside = 0; release_inside < 2; ++release_inside) {
            ASSERT_EQ(move(320, 240), "");
            for (const int button : held) {
                input.act(input_action::button(button, true));
            }
            for (const auto &[x, y] : path) {
                ASSERT_EQ(move(x, y), "");
            }
            if (release_inside) {
                ASSERT_EQ(move(100, 100), "");
            }
            for (const int button : held) {
                input.act(input_action::button(button, false));
            }
            ASSERT_EQ(input.settle(), "");
        }
    }
    expect_still_right(*run_, "after every button");
}

TEST_F(triangle_run, a_random_run_of_single_presses_releases_and_motions_gets_its_frames)
{
    ASSERT_NO_FATAL_FAILURE(start());
    input_driver input(*run_, run_->keys());
    ASSERT_EQ(input.probe(), "");
    random_run(
        run_, input,
        [&] {
            auto again = std::make_unique<harness::session>(runtime_);
            again->start().ok();
            return again;
        },
        seed_of_the_run(), length_of_the_run(run_->host().traits().emulated ? 600 : 1500),
        "On the US layout");
}

namespace
{

// What the program holds of the system, from /proc: its resident memory in KiB and its open
// descriptors.
struct holdings {
    long resident_kib = -1;
    long descriptors = -1;
};

holdings holdings_of(pid_t pid)
{
    holdings held;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            held.resident_kib = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    std::error_code error;
    held.descriptors = std::distance(
        std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error),
        std::filesystem::directory_iterator());
    return held;
}

} // namespace

// A long session: at least 20,000 events of every kind from a seed (TRIANGLE_INPUT_LENGTH
// actions, 20,000 by default). The program must hold as much memory and as many descriptors at
// the end as after its first 1,000 events: its memory may grow by at most 4 MiB, for what Mesa
// and the runtime keep (about 1 MiB over 20,000 events on compat, 2027-01-01), and its
// descriptors not at all. A program that kept a kilobyte an event would grow by 20 MiB. It runs on
// the labels whose program is the plain build on Linux (compat and classic in CI); under the
// sanitizers and emulation the memory is theirs.
TEST_F(triangle_run, a_long_session_keeps_its_memory_and_its_descriptors)
{
    const char *label = harness::environment(harness::variable::label);
    const std::string name = label != nullptr ? label : "";
    if (name != "compat" && name != "classic" && name != "sdl3" &&
        harness::environment(harness::variable::input_length) == nullptr) {
        SKIP_BECAUSE("the long session runs on the compat, sdl3 and classic labels only, "
                     "where the program's memory is its own");
    }
    ASSERT_NO_FATAL_FAILURE(start());
    input_driver input(*run_, run_->keys());
    ASSERT_EQ(input.probe(), "");
    const std::uint32_t seed = seed_of_the_run("long");
    const std::vector<input_action> actions =
        random_actions(seed, length_of_the_run(20000), input.keys(), input.probed(), run_->on_x());
    const std::string named = "the long session of seed " + std::to_string(seed) +
                              " (TRIANGLE_INPUT_SEED=" + std::to_string(seed) + " replays it)";
    const std::size_t first = input.events_now();
    std::size_t sent = 0;
    while (input.events_now() - first < 1000 && sent < actions.size()) {
        const std::vector<input_action> part(
            actions.begin() + static_cast<std::ptrdiff_t>(sent),
            actions.begin() + static_cast<std::ptrdiff_t>(std::min(sent + 100, actions.size())));
        ASSERT_EQ(send_all(input, part, seed + static_cast<std::uint32_t>(sent)), "") << named;
        sent += part.size();
    }
    const holdings early = holdings_of(run_->pid());
    const std::vector<input_action> rest(actions.begin() + static_cast<std::ptrdiff_t>(sent),
                                         actions.end());
    ASSERT_EQ(send_all(input, rest, seed), "")
        << named << "; the last actions sent: "
        << harness::replay_text(std::vector<input_action>(
               input.sent().end() -
                   static_cast<std::ptrdiff_t>(std::min<std::size_t>(input.sent().size(), 80)),
               input.sent().end()));
    const holdings late = holdings_of(run_->pid());
    const std::size_t given = input.events_now() - first;
    std::cout << named << ": " << given << " events; resident memory " << early.resident_kib
              << " KiB after " << 1000 << " events, " << late.resident_kib << " KiB at the end; "
              << early.descriptors << " and " << late.descriptors << " descriptors\n";
    EXPECT_GE(given, 20000U) << named;
    EXPECT_GT(early.resident_kib, 0);
    EXPECT_LE(late.resident_kib, early.resident_kib + 4096) << named;
    EXPECT_EQ(late.descriptors, early.descriptors) << named;
    expect_still_right(*run_, "after " + named);
}
