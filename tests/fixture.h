// The fixture of the real-window suite: one private Xvfb and one run of the program, both
// ended when the test ends, whatever its outcome.
#ifndef TRIANGLE_TESTS_FIXTURE_H
#define TRIANGLE_TESTS_FIXTURE_H

#include "session.h"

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
    void TearDown() override;

    // Starts the program, waits for its window and checks that the intended SDL runtime
    // was loaded. Returns the window, or 0 after a failed assertion.
    harness::window_id start(const std::vector<std::string> &arguments = {},
                             const harness::environment_changes &changes = {});
    // Waits until the program has handled everything it was sent and has been quiet for a
    // while. SDL also sends events of its own once the window is open, and the runtimes
    // differ in which (focus events on the compat one, an exposure on the classic one), so
    // the tests wait for them to pass instead of counting them.
    void settle();
    // Waits until the last event delivered is of this type and has its frame.
    bool drawn_last(int event_type);

    harness::runtime runtime_ = harness::runtime::from_environment();
    std::unique_ptr<harness::session> run_;
};

// What went wrong with the rule that every delivered event gets exactly one frame, in
// order: an event, its frame, the next event. Empty when the trace keeps it.
std::string frame_per_event_problem(const harness::trace &log);

#endif
