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
        EXPECT_EQ(run_->log().frame_per_event_problem(), "") << run_->what_it_did();
    }
    run_.reset();
}

void triangle_run::start(const std::vector<std::string> &arguments,
                         const harness::environment_changes &changes)
{
    ASSERT_EQ(run_->start(arguments, changes), "");
    ASSERT_EQ(runtime_.loaded_by(run_->program().pid()), "");
}
