// The real-window suite's fixture.
#include "fixture.h"

void triangle_run::SetUp()
{
    run_ = std::make_unique<harness::session>(runtime_);
}

void triangle_run::TearDown()
{
    if (run_ && run_->program().pid() > 0) {
        run_->program().kill_and_reap();
        EXPECT_EQ(frame_per_event_problem(run_->log()), "");
    }
    run_.reset();
}

harness::window_id triangle_run::start(const std::vector<std::string> &arguments,
                                       const harness::environment_changes &changes)
{
    run_->launch(arguments, changes);
    const harness::window_id window = run_->wait_for_window();
    EXPECT_NE(window, 0u) << "no window appeared; the program said: " << run_->program_stderr();
    if (window != 0) {
        EXPECT_EQ(runtime_.loaded_by(run_->program().pid()), "");
    }
    return window;
}

void triangle_run::settle()
{
    ASSERT_TRUE(run_->log().wait_until_quiet(milliseconds(500), seconds(10)))
        << "the program never went quiet";
}

bool triangle_run::drawn_last(int event_type)
{
    return run_->log().wait_until(
        [event_type](const harness::trace &log) {
            const auto events = log.events();
            return !events.empty() && events.back() == event_type &&
                   log.frames() == static_cast<int>(events.size());
        },
        seconds(10));
}

std::string frame_per_event_problem(const harness::trace &log)
{
    bool event_waiting_for_frame = false;
    int events = 0, frames = 0;
    for (const harness::call &logged : log.calls()) {
        if (logged.name() == "SDL_WaitEvent" && logged.text != "SDL_WaitEvent = 0") {
            if (event_waiting_for_frame) {
                return "event " + std::to_string(events) + " got no frame before the next one";
            }
            event_waiting_for_frame = true;
            ++events;
        } else if (logged.name() == "SDL_GL_SwapBuffers") {
            if (!event_waiting_for_frame) {
                return "frame " + std::to_string(frames + 1) + " was drawn without a new event";
            }
            event_waiting_for_frame = false;
            ++frames;
        }
    }
    // The run may have been ended between an event and its frame; that is not a fault.
    return "";
}
