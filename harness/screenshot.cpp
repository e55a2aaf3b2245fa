// triangle-screenshot: runs the program on a private Xvfb, waits for its first frame, saves
// the window's picture as PNG, closes the window as a window manager would and checks that the
// program exited 0. The program and runtime come from the same settings as the suite's.
#include "session.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    try {
        harness::session run(harness::runtime::from_environment());
        run.keep_evidence_as(output);
        const std::string problem = run.start();
        if (!problem.empty()) {
            std::fprintf(stderr, "triangle-screenshot: %s\n", problem.c_str());
            return 1;
        }
        // Waits until the frame shows; a wrong picture is saved all the same, to be looked at.
        const std::string wrong = run.picture_problem();
        harness::write_png(output, run.capture());
        const std::string closed = run.close();
        const std::string finished = run.finish();
        if (!closed.empty() || !finished.empty()) {
            std::fprintf(stderr, "triangle-screenshot: %s%s\n", closed.c_str(), finished.c_str());
            return 1;
        }
        if (!wrong.empty()) {
            std::fprintf(stderr, "triangle-screenshot: %s is not the triangle: %s", output.c_str(),
                         wrong.c_str());
            return 1;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "triangle-screenshot: %s\n", error.what());
        return 1;
    }
    std::printf("The window's picture is in %s\n", output.c_str());
    return 0;
}
