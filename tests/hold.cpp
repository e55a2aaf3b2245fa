// triangle-hold: runs the program on a private display as a test does, writes the program's pid
// into FILE once its start has settled, and then waits to be killed, holding the run. The
// lifetime test kills it so, to see that nothing of the run outlives it. It ends as the
// harness's tools do (exit_codes.h).
#include "exit_codes.h"
#include "session.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return harness::exit_usage;
    }
    const std::string started = argv[1];
    // Ended by SIGABRT or SIGSEGV, it leaves no core behind.
    const rlimit no_core = {0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) {
        std::fprintf(stderr, "triangle-hold: setrlimit: %s\n", std::strerror(errno));
        return harness::exit_harness_failed;
    }
    try {
        harness::session run(harness::runtime::from_environment());
        const harness::check started_up = run.start();
        if (!started_up.ok()) {
            std::fprintf(stderr, "triangle-hold: %s\n", harness::describe(started_up).c_str());
            return harness::exit_code(started_up);
        }
        // Renamed into place, so that the file is read whole or not at all.
        {
            std::ofstream file(started + ".part");
            file << run.pid() << "\n";
        }
        if (std::rename((started + ".part").c_str(), started.c_str()) != 0) {
            std::fprintf(stderr, "triangle-hold: cannot rename %s.part: %s\n", started.c_str(),
                         std::strerror(errno));
            return harness::exit_harness_failed;
        }
        for (;;) {
            pause();
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "triangle-hold: %s\n", error.what());
        return harness::exit_harness_failed;
    }
}
