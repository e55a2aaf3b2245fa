// The fixture of the real-window suite: one private display and one run of the program, both
// ended when the test ends, whatever its outcome, and the end of the run checked.
#ifndef TRIANGLE_TESTS_FIXTURE_H
#define TRIANGLE_TESTS_FIXTURE_H

#include "session.h"
#include "skip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using std::chrono::milliseconds;
using std::chrono::seconds;

class triangle_run : public ::testing::Test
{
  protected:
    void SetUp() override;
    // The end of every run (see session::finish): a program still running is closed with
    // the close request, and every frame, the end and the runtime are checked.
    void TearDown() override;

    // Starts the program and waits until start-up has settled. Call it as
    // ASSERT_NO_FATAL_FAILURE(start()).
    void start(const std::vector<std::string> &arguments = {},
               const harness::launch_options &options = {});

    harness::runtime runtime_ = harness::runtime::from_environment();
    std::unique_ptr<harness::session> run_;
};

// The calls, as their texts, of a run that made the calls `opening` and then was given
// `events`: for each, the wait, the event and its frame; then SDL_Quit.
std::vector<std::string> calls_of_a_run(std::vector<std::string> opening,
                                        const std::vector<int> &events);

// Skips a test that needs what only an X display offers, saying why.
#define SKIP_UNLESS_ON_X(why)                                                                      \
    if (!run_->on_x()) {                                                                           \
        SKIP_BECAUSE(why);                                                                         \
    }

// Skips a test that the host's platform cannot pass for a reason outside the program, where
// `kept` (of host_traits) does not hold, saying why.
#define SKIP_UNLESS_THE_HOST(kept, why)                                                            \
    if (!run_->host().traits().kept) {                                                             \
        SKIP_BECAUSE(why);                                                                         \
    }

#endif
