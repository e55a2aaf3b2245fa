// How a test skips itself: GoogleTest's skip, its message the skipped check of the harness
// (check.h), so that the reason stands on a line of its own after the mark "Skipped: ". That
// line marks the test skipped for ctest (the suites' SKIP_REGULAR_EXPRESSION), and
// scripts/test-summary reads the reason from it.
#ifndef TRIANGLE_TESTS_SKIP_H
#define TRIANGLE_TESTS_SKIP_H

#include "check.h"

#include <gtest/gtest.h>

#include <string>

#define SKIP_BECAUSE(reason) GTEST_SKIP() << harness::check::skipped(std::string(reason))

#endif
