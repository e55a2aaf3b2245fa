// triangle-screenshot: runs the program on a private Xvfb, waits for its first frame, saves
// the window's picture as PNG, closes the window as a window manager would and checks that the
// program exited 0. The program and runtime come from the same settings as the suite's. It
// ends as every tool of the harness does (exit_codes.h), by the kind of the check that failed.
#include "check.h"
#include "exit_codes.h"
#include "session.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return harness::exit_usage;
    }
    const std::string output = argv[1];
    try {
        harness::session run(harness::runtime::from_environment());
        run.keep_evidence_as(output);
        const harness::check started = run.start();
        if (!started.ok()) {
            std::fprintf(stderr, "triangle-screenshot: %s\n", harness::describe(started).c_str());
            return harness::exit_code(started);
        }
        // Waits until the frame shows; a wrong picture is saved all the same, to be looked at.
        const harness::check wrong = run.picture_problem();
        harness::write_png(output, run.capture());
        harness::check ended = run.close();
        ended += run.finish();
        if (!ended.ok()) {
            std::fprintf(stderr, "triangle-screenshot: %s\n", harness::describe(ended).c_str());
            return harness::exit_code(ended);
        }
        if (!wrong.ok()) {
            std::fprintf(stderr, "triangle-screenshot: %s is not the triangle: %s", output.c_str(),
                         harness::describe(wrong).c_str());
            return harness::exit_code(wrong);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "triangle-screenshot: %s\n", error.what());
        return harness::exit_harness_failed;
    }
    std::printf("The window's picture is in %s\n", output.c_str());
    return harness::exit_ok;
}
