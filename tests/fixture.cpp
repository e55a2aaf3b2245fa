// The real-window suite's fixture.
#include "fixture.h"

#include <algorithm>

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

std::string triangle_run::wait_until_handled(std::size_t first, const std::vector<int> &types)
{
    std::string what = "events of the types";
    for (const int type : types) {
        what += " " + std::to_string(type);
    }
    return run_->wait_for(
        what + ", their frames and the next wait", [&](const harness::trace &log) {
            const std::vector<int> &events = log.events();
            const auto since =
                events.begin() + static_cast<std::ptrdiff_t>(std::min(first, events.size()));
            return std::all_of(types.begin(), types.end(),
                               [&](int type) {
                                   return std::find(since, events.end(), type) != events.end();
                               }) &&
                   log.frames() == static_cast<int>(events.size()) && log.waiting();
        });
}
