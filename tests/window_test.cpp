// What the window is and what it shows.
#include "fixture.h"

TEST_F(triangle_run, shows_the_shaded_triangle_on_black_after_every_kind_of_event)
{
    const harness::window_id window = start();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(run_->nudge(window));
    EXPECT_EQ(run_->picture_problem(window), "") << "after a pointer motion";

    run_->x().click(1);
    ASSERT_TRUE(drawn_last(harness::sdl_mouse_button_up));
    EXPECT_EQ(run_->picture_problem(window), "") << "after a click";

    run_->x().focus(window);
    run_->x().press_key("space");
    ASSERT_TRUE(drawn_last(harness::sdl_key_up));
    EXPECT_EQ(run_->picture_problem(window), "") << "after a key press";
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
