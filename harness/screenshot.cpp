// triangle-screenshot: runs the program on a private Xvfb, waits for its first frame, saves
// the window's picture as PNG, closes the window as a window manager would and checks that the
// program exited 0. The program and runtime come from the same settings as the suite's. It
// ends as every tool of the harness does (exit_codes.h).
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
            std::fprintf(stderr, "triangle-screenshot: %s\n", started.problem().c_str());
            return harness::exit_check_failed;
        }
        // Waits until the frame shows; a wrong picture is saved all the same, to be looked at.
        const harness::check wrong = run.picture_problem();
        harness::write_png(output, run.capture());
        const harness::check closed = run.close();
        const harness::check finished = run.finish();
        if (!closed.ok() || !finished.ok()) {
            std::fprintf(stderr, "triangle-screenshot: %s%s\n", closed.problem().c_str(),
                         finished.problem().c_str());
            return harness::exit_check_failed;
        }
        if (!wrong.ok()) {
            std::fprintf(stderr, "triangle-screenshot: %s is not the triangle: %s", output.c_str(),
                         wrong.problem().c_str());
            return harness::exit_check_failed;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "triangle-screenshot: %s\n", error.what());
        return harness::exit_harness_failed;
    }
    std::printf("The window's picture is in %s\n", output.c_str());
    return harness::exit_ok;
}
