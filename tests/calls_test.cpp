// The program's own SDL and GL calls, as the observer saw them, and what it imports.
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

const std::vector<std::string> start_up = {
    "SDL_Init 32 = 0",
    "SDL_WM_SetCaption \"Mon premier programme OpenGL !\" NULL",
    "SDL_SetVideoMode 640 480 32 2 = surface",
    "SDL_VideoDriverName = x11",
    "SDL_PushEvent type 17 = 0", // the first frame's exposure
};

// One frame: the triangle's rows in table order, colour before position.
const std::vector<std::string> frame = {
    "glClear 16384",
    "glBegin 4",
    "glColor3ub 255 0 0",
    "glVertex2d -0.75 -0.75",
    "glColor3ub 0 255 0",
    "glVertex2d 0 0.75",
    "glColor3ub 0 0 255",
    "glVertex2d 0.75 -0.75",
    "glEnd",
    "glFlush",
    "SDL_GL_SwapBuffers",
};

} // namespace

TEST_F(triangle_run, makes_exactly_its_start_up_frame_and_shut_down_calls)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(run_->nudge(), "");
    const auto status = run_->close();
    ASSERT_TRUE(status) << run_->what_it_did();
    EXPECT_EQ(status->describe(), "exit status 0");

    std::vector<std::string> expected = start_up;
    const std::vector<int> &events = run_->log().events();
    ASSERT_FALSE(events.empty());
    for (int type : events) {
        expected.emplace_back("SDL_WaitEvent");
        expected.push_back("SDL_WaitEvent = 1 type " + std::to_string(type));
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    expected.emplace_back("SDL_Quit");
    EXPECT_EQ(texts(run_->log().calls()), expected);
    EXPECT_EQ(events.back(), harness::sdl_quit);
}

TEST_F(triangle_run, imports_only_the_sdl_and_gl_functions_it_needs)
{
    // What the executable links against is all it can call: no GL state beyond the frame's
    // own calls, and no SDL_GL_SetAttribute.
    const std::string command = "nm -D --undefined-only '" + runtime_.program + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> imported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char kind[8], name[480];
        if (std::sscanf(line, " %7s %479s", kind, name) == 2) {
            const std::string symbol = name;
            if (symbol.rfind("SDL_", 0) == 0 || symbol.rfind("gl", 0) == 0) {
                imported.insert(symbol);
            }
        }
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    const std::set<std::string> expected = {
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
    };
    EXPECT_EQ(imported, expected);
}
