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
#include "fixture.h"
#include "input_driver.h"

#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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
        seed_of_the_run(), length_of_the_run(runtime_.is_emulated() ? 600 : 1500),
        "On the US layout");
}
