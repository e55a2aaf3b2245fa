// triangle-screenshot: runs the program on a private Xvfb, sends it one event, saves the
// window's picture as PNG, closes the window as a window manager would and checks that the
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
        run.launch();
        const harness::window_id window = run.wait_for_window();
        if (window == 0) {
            std::fprintf(stderr, "triangle-screenshot: no window appeared: %s",
                         run.program_stderr().c_str());
            return 1;
        }
        if (!run.nudge(window) ||
            !run.log().wait_until_quiet(std::chrono::milliseconds(200), std::chrono::seconds(10))) {
            std::fprintf(stderr, "triangle-screenshot: the program drew no frame\n");
            return 1;
        }
        harness::write_png(output, run.x().capture(window));
        const auto status = run.close(window);
        if (!status || !status->exited || status->code != 0) {
            std::fprintf(stderr, "triangle-screenshot: the program did not exit 0 on close (%s)\n",
                         status ? status->describe().c_str() : "still running");
            return 1;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "triangle-screenshot: %s\n", error.what());
        return 1;
    }
    std::printf("The window's picture is in %s\n", output.c_str());
    return 0;
}
