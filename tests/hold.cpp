// triangle-hold: runs the program on a private display as a test does, writes the program's pid
// into FILE once its start has settled, and then waits to be killed, holding the run. The
// lifetime test kills it so, to see that nothing of the run outlives it.
#include "session.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const std::string started = argv[1];
    try {
        harness::session run(harness::runtime::from_environment());
        const std::string problem = run.start();
        if (!problem.empty()) {
            std::fprintf(stderr, "triangle-hold: %s\n", problem.c_str());
            return 1;
        }
        // Renamed into place, so that the file is read whole or not at all.
        {
            std::ofstream file(started + ".part");
            file << run.pid() << "\n";
        }
        std::rename((started + ".part").c_str(), started.c_str());
        for (;;) {
            pause();
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "triangle-hold: %s\n", error.what());
        return 1;
    }
}
