// What the window is and what it shows.
#include "fixture.h"

#include <thread>

namespace
{

// The picture becomes visible to other clients a moment after the swap; a wrong picture
// never settles into the right one, so waiting for it to match cannot hide a fault.
std::string picture_problem(harness::session &run, harness::window_id window)
{
    std::string problem;
    const auto deadline = std::chrono::steady_clock::now() + seconds(5);
    do {
        problem = harness::compare_with_triangle(run.x().capture(window));
        if (problem.empty()) {
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return problem;
}

} // namespace

TEST_F(triangle_run, shows_the_shaded_triangle_on_black_after_every_kind_of_event)
{
    const harness::window_id window = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(run_->nudge(window));
    EXPECT_EQ(picture_problem(*run_, window), "") << "after a pointer motion";

    run_->x().click(1);
    ASSERT_TRUE(run_->log().wait_until(
        [](const harness::trace &log) {
            const auto events = log.events();
            return !events.empty() && events.back() == harness::sdl_mouse_button_up &&
                   log.frames() == static_cast<int>(events.size());
        },
        seconds(10)));
    EXPECT_EQ(picture_problem(*run_, window), "") << "after a click";

    run_->x().focus(window);
    run_->x().press_key("space");
    ASSERT_TRUE(run_->log().wait_until(
        [](const harness::trace &log) {
            const auto events = log.events();
            return !events.empty() && events.back() == harness::sdl_key_up &&
                   log.frames() == static_cast<int>(events.size());
        },
        seconds(10)));
    EXPECT_EQ(picture_problem(*run_, window), "") << "after a key press";
}

TEST_F(triangle_run, window_has_its_caption_and_a_fixed_640_by_480_size)
{
    const harness::window_id window = start();
    ASSERT_NE(window, 0u);
    const harness::window_facts facts = run_->x().facts(window);
    EXPECT_EQ(facts.name, "Mon premier programme OpenGL !");
    EXPECT_EQ(facts.net_name, "Mon premier programme OpenGL !");
    EXPECT_EQ(facts.width, 640);
    EXPECT_EQ(facts.height, 480);
    // A window manager lets the user resize a window only within these bounds.
    EXPECT_TRUE(facts.has_min_size && facts.has_max_size);
    EXPECT_EQ(facts.min_width, 640);
    EXPECT_EQ(facts.min_height, 480);
    EXPECT_EQ(facts.max_width, 640);
    EXPECT_EQ(facts.max_height, 480);
}
