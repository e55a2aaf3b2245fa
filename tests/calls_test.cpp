// The program's own calls, as the observer saw them, and what it imports.
#include "fixture.h"

#include <cstdio>
#include <set>

namespace
{

std::vector<std::string> texts(const std::vector<harness::call> &calls)
{
    std::vector<std::string> result;
    for (const harness::call &logged : calls) {
        result.push_back(logged.text);
    }
    return result;
}

} // namespace

TEST_F(triangle_run, makes_exactly_its_start_up_frame_and_shut_down_calls)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(run_->nudge(), "");
    ASSERT_EQ(run_->close(), "");

    std::vector<std::string> expected = {
        "SDL_Init 32 = 0",
        "SDL_WM_SetCaption \"Mon premier programme OpenGL !\" NULL",
        "SDL_SetVideoMode 640 480 32 2 = surface",
        "SDL_VideoDriverName = " + run_->driver(),
        "SDL_PushEvent type 17 = 0", // the first frame's exposure
    };
    const std::vector<int> &events = run_->log().events();
    const std::vector<std::string> frame = harness::frame_calls();
    for (int type : events) {
        expected.emplace_back("SDL_WaitEvent");
        expected.push_back("SDL_WaitEvent = 1 type " + std::to_string(type));
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    expected.emplace_back("SDL_Quit");
    EXPECT_EQ(texts(run_->log().calls()), expected);
}

TEST_F(triangle_run, imports_only_what_it_needs)
{
    // What the executable links against is all it can call: no GL state beyond the frame's
    // own calls, no SDL_GL_SetAttribute, and nothing that opens a file.
    const std::string command = "nm -D --undefined-only '" + runtime_.program + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> imported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char kind[8], name[480];
        if (std::sscanf(line, " %7s %479s", kind, name) == 2) {
            const std::string symbol = name;
            imported.insert(symbol.substr(0, symbol.find('@')));
        }
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    if (imported.count("__asan_init") != 0) {
        GTEST_SKIP() << "a sanitized build imports its sanitizers' runtime; the plain build's "
                        "imports are checked under the other labels";
    }
    const std::set<std::string> expected = {
        // SDL and OpenGL
        "SDL_Init",
        "SDL_WM_SetCaption",
        "SDL_SetVideoMode",
        "SDL_VideoDriverName",
        "SDL_PushEvent",
        "SDL_WaitEvent",
        "SDL_GL_SwapBuffers",
        "SDL_GetError",
        "SDL_Quit",
        "glClear",
        "glBegin",
        "glColor3ub",
        "glVertex2d",
        "glEnd",
        "glFlush",
        // the C library: the failure line, the driver's name
        "fprintf",
        "snprintf",
        "strcmp",
        // start-up and shut-down code the toolchain adds
        "__libc_start_main",
        "__cxa_finalize",
        "__gmon_start__",
        "_ITM_deregisterTMCloneTable",
        "_ITM_registerTMCloneTable",
    };
    EXPECT_EQ(imported, expected);
}
