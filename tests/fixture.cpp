// The real-window suite's fixture.
#include "fixture.h"

#include "environment.h"

#include <cstdlib>
#include <utility>

// Each test gets a session of its own, made here rather than in the constructor, so that one that
// throws is reported as the test's failure.
void triangle_run::SetUp()
{
    run_ = std::make_unique<harness::session>(runtime_);
    // Pictures that do not match are kept under evidence/, named after the suite and the test.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const char *label = harness::environment(harness::variable::label);
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // A parameterized test's names hold slashes, which would nest folders:
    // libraries/loaded.shows/classic becomes libraries.loaded.shows.classic.
    for (char &c : name) {
        c = c == '/' ? '.' : c;
    }
    run_->keep_evidence_as(std::string("evidence/") + (label ? label : runtime_.name) + "/" + name);
}

void triangle_run::TearDown()
{
    // GoogleTest calls TearDown even after SetUp threw, and run_ is then null. EXPECT does not
    // return, so the reset below is reached.
    if (run_) {
        EXPECT_EQ(run_->finish(), "");
    }
    run_.reset();
}

void triangle_run::start(const std::vector<std::string> &arguments,
                         const harness::launch_options &options)
{
    ASSERT_EQ(run_->start(arguments, options), "");
}

std::vector<std::string> calls_of_a_run(std::vector<std::string> opening,
                                        const std::vector<int> &events)
{
    std::vector<std::string> calls = std::move(opening);
    const std::vector<std::string> frame = harness::frame_calls();
    // Events {4, 12} add two waits, two deliveries and two frames; no wait stands between the last
    // frame and SDL_Quit.
    for (int type : events) {
        calls.emplace_back("SDL_WaitEvent");
        calls.push_back("SDL_WaitEvent = 1 type " + harness::event_name(type));
        calls.insert(calls.end(), frame.begin(), frame.end());
    }
    calls.emplace_back("SDL_Quit");
    return calls;
}
