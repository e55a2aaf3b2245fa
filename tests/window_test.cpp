// What the window is and what it shows.
#include "fixture.h"

TEST_F(triangle_run, shows_the_triangle_before_any_input)
{
    // The first frame comes without input, on runtimes that send no event of their own too.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(run_->picture_problem(), "");
}

TEST_F(triangle_run, window_has_its_caption_and_a_fixed_640_by_480_size)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const harness::window_facts facts = run_->x().facts(run_->window());
    EXPECT_EQ(facts.name, "Mon premier programme OpenGL !");
    EXPECT_EQ(facts.net_name, "Mon premier programme OpenGL !");
    EXPECT_EQ(facts.width, 640);
    EXPECT_EQ(facts.height, 480);
    // A window manager lets the user resize a window only within these bounds.
    EXPECT_TRUE(facts.has_min_size) << "WM_NORMAL_HINTS sets no minimum size";
    EXPECT_TRUE(facts.has_max_size) << "WM_NORMAL_HINTS sets no maximum size";
    EXPECT_EQ(facts.min_width, 640);
    EXPECT_EQ(facts.min_height, 480);
    EXPECT_EQ(facts.max_width, 640);
    EXPECT_EQ(facts.max_height, 480);
}

TEST_F(triangle_run, scales_the_picture_when_a_window_manager_enlarges_the_window)
{
    if (runtime_.is_classic()) {
        GTEST_SKIP() << "the classic 1.2.15 runtime cannot scale an OpenGL window: its picture "
                        "stays 640x480 in the lower left corner";
    }
    ASSERT_NO_FATAL_FAILURE(start());
    // Some window managers maximize a window or make it fullscreen whatever its size hints
    // say; a bare Xvfb has no window manager to refuse this.
    run_->x().move_resize(run_->window(), 0, 0, 1280, 960);
    ASSERT_EQ(run_->nudge(), "");
    EXPECT_EQ(run_->picture_problem(), "");
}
