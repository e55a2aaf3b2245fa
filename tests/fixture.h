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
    // Ends the program if it still runs, and checks that every event it was given got
    // exactly one frame.
    void TearDown() override;

    // Starts the program, waits for its window and its first frame, and checks that the
    // intended SDL runtime was loaded. Call it as ASSERT_NO_FATAL_FAILURE(start()).
    void start(const std::vector<std::string> &arguments = {},
               const harness::environment_changes &changes = {});

    harness::runtime runtime_ = harness::runtime::from_environment();
    std::unique_ptr<harness::session> run_;
};

#endif
