// The suite's entry: --program, --observer, --sdl-dir, --runtime and --display choose what the
// tests run on, and --wrapper, once for each of its words, the command the program runs under;
// --label names the run, for the pictures it keeps.
#include "environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const struct {
        const char *option;
        harness::variable variable;
    } settings[] = {
        {"--program=", harness::variable::program}, {"--observer=", harness::variable::observer},
        {"--sdl-dir=", harness::variable::sdl_dir}, {"--runtime=", harness::variable::runtime},
        {"--display=", harness::variable::display}, {"--label=", harness::variable::label},
    };
    const std::string wrapper_option = "--wrapper=";
    std::string wrapper;
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const auto &setting : settings) {
            const std::size_t length = std::strlen(setting.option);
            if (std::strncmp(argv[i], setting.option, length) == 0) {
                setenv(harness::variable_name(setting.variable), argv[i] + length, 1);
                known = true;
            }
        }
        if (std::string(argv[i]).rfind(wrapper_option, 0) == 0) {
            wrapper += std::string(argv[i] + wrapper_option.size()) + "\n";
            known = true;
        }
        if (!known) {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    if (!wrapper.empty()) {
        setenv(harness::variable_name(harness::variable::wrapper), wrapper.c_str(), 1);
    }
    return RUN_ALL_TESTS();
}
