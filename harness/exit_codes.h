// How the harness's own programs end, all alike: triangle-screenshot, triangle-bench and
// triangle-wine, and the observer and the forwarding SDL.dll where they fail inside the
// program's process. docs/testing.md lists them.
#ifndef TRIANGLE_HARNESS_EXIT_CODES_H
#define TRIANGLE_HARNESS_EXIT_CODES_H

namespace harness
{

// All went well: the picture saved, the figures written.
constexpr int exit_ok = 0;
// The program did wrong: a check of its run failed, and stderr says which and what it did.
constexpr int exit_check_failed = 1;
// The command line was wrong; stderr shows the usage.
constexpr int exit_usage = 2;
// The harness could not do its part (a display that does not start, a command it needs that
// fails, a trace it cannot write, a function it wraps that is missing), so nothing is known of
// the program. It differs from the program's own 0 and 1, which triangle-wine passes on, and
// from the shell's 126 and 127, as `git bisect run` takes 125 for a step it cannot test.
constexpr int exit_harness_failed = 125;

} // namespace harness

#endif
