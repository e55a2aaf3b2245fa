// A caller that drops the result of a check, one kind of check for each DROPPED_* case: built
// with warnings as errors and one case defined, it must not compile (see tests/CMakeLists.txt).
// With none, it compiles.
#include "check.h"
#include "picture.h"
#include "session.h"
#include "trace.h"
#include "wine.h"

void drops(harness::session &run, const harness::trace &log, const harness::run_shape &shape,
           const harness::expectation &expected, const harness::picture &seen)
{
#if defined(DROPPED_MADE_CHECK)
    harness::check::harness_failed("the harness could not");
#elif defined(DROPPED_SESSION_CHECK)
    run.start();
#elif defined(DROPPED_HOST_CHECK)
    run.host().loaded_problem({});
#elif defined(DROPPED_WINDOWS_CHECK)
    harness::windows_loaded_problem({});
#elif defined(DROPPED_PICTURE_COMPARISON)
    harness::compare(expected, seen);
#elif defined(DROPPED_KEPT_PICTURE_COMPARISON)
    harness::compare_and_keep(expected, seen, "evidence");
#elif defined(DROPPED_TRACE_PROBLEM)
    log.problem();
#elif defined(DROPPED_SHAPE_PROBLEM)
    shape.problem();
#elif defined(DROPPED_END_PROBLEM)
    log.end_problem(0, false);
#endif
    (void)run, (void)log, (void)shape, (void)expected, (void)seen;
}
