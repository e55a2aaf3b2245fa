// The reading of Wine's debug output into the observer's records (harness/wine.cpp), on
// Wine's own lines: two excerpts, kept under judge/, of the standard error stream of real
// runs of the Windows build under triangle-wine (Wine 8.0 on Debian 12), one up to its first
// frame and one whose SDL_Init failed without a display. Each excerpt's records make a run
// that the shape of a Wine run takes.
#include "runs.h"
#include "wine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

struct translated {
    std::vector<std::string> records, program_stderr;
};

// Each line of the excerpt read as triangle-wine reads it, for a run in `folder`.
translated translate(const std::string &excerpt, const std::string &folder)
{
    std::ifstream file(std::string(TRIANGLE_JUDGE_FIXTURES) + "/" + excerpt, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    if (lines.empty()) {
        throw std::runtime_error("cannot read " + excerpt);
    }
    harness::wine_translation translation("triangle.exe", folder + "/prefix");
    translated result;
    for (const std::string &each : lines) {
        const harness::wine_line line = translation.read(each);
        if (line.record) {
            result.records.push_back(*line.record);
        }
        if (line.program_stderr) {
            result.program_stderr.push_back(*line.program_stderr);
        }
    }
    return result;
}

harness::run_shape shape_of(const std::vector<std::string> &records)
{
    harness::run_shape shape(harness::call_source::wine);
    for (const std::string &text : records) {
        const harness::call logged = runs::record(text);
        if (!harness::records[logged.record].note) {
            shape.take(logged);
        }
    }
    return shape;
}

} // namespace

TEST(wine_translation, reads_a_run_up_to_its_first_frame_into_records)
{
    const translated run = translate("wine-first-frame.stderr", "/tmp/h4-wine2/wine");
    std::vector<std::string> expected = {
        // Only once the program's executable is loaded are its process's lines read, and only
        // its process's: another's loaded module, before and after, counts for nothing.
        R"(note loaded Z:\tmp\h4-wine2\wine\triangle\triangle.exe (native))",
        // A file opened only to read it, and another process's file line, count for nothing.
        R"(note loaded C:\windows\system32\OPENGL32.dll (builtin))",
        R"(note loaded Z:\tmp\h4-wine2\wine\triangle\SDL.dll (native))",
        R"(note loaded Z:\tmp\h4-wine2\wine\triangle\SDLreal.dll (native))",
        R"(note command line "\"Z:\\tmp\\h4-wine2\\wine\\triangle\\triangle.exe\"")",
        "SDL_Init 1048576 = 0",
        "SDL_Init 32 = 0",
        R"(SDL_WM_SetCaption "Mon premier programme OpenGL !" NULL)",
        // SDL.dll's own GL call, as it opens the window; wgl calls and warnings are no GL calls.
        "glGetString 7939",
        "SDL_SetVideoMode 640 480 32 2 = surface",
        "SDL_VideoDriverName = windib",
        "SDL_PushEvent type 17 = 0",
        "SDL_WaitEvent",
        "SDL_WaitEvent = 1 type 17",
        "note pending 4",
    };
    // Wine writes the values in its own way, "x -0.750000, y 0.000000", and they are read
    // back as the observer writes them.
    for (const std::string &call : harness::frame_calls()) {
        expected.push_back(call);
    }
    expected.emplace_back("SDL_WaitEvent");
    EXPECT_EQ(run.records, expected);
    EXPECT_EQ(run.program_stderr, std::vector<std::string>());

    const harness::run_shape shape = shape_of(run.records);
    EXPECT_EQ(shape.problem(), "");
}

TEST(wine_translation, reads_the_programs_own_line_as_its_write_on_stderr)
{
    const translated run = translate("wine-failed-start.stderr", "/tmp/h4-wine/wine");
    const std::string line = "triangle: cannot start SDL's video subsystem: Couldn't create window";
    const std::vector<std::string> expected = {
        R"(note loaded Z:\tmp\h4-wine\wine\triangle\triangle.exe (native))",
        R"(note command line "\"Z:\\tmp\\h4-wine\\wine\\triangle\\triangle.exe\"")",
        "SDL_Init 1048576 = 0",
        "SDL_Init 32 = -1",
        R"(SDL_GetError = "Couldn't create window")",
        "SDL_Quit",
        // The C runtime's text mode wrote its "\n" as "\r\n".
        "fprintf stderr \"" + line + "\\n\"",
        "SDL_Quit",
    };
    EXPECT_EQ(run.records, expected);
    EXPECT_EQ(run.program_stderr, std::vector<std::string>{line + "\r"});

    const harness::run_shape shape = shape_of(run.records);
    EXPECT_EQ(shape.problem(), "");
    EXPECT_EQ(shape.end_problem(1, false), "");
}

TEST(wine_translation, reads_a_last_line_without_its_end_as_it_stands)
{
    // The stream ended in the program's line, before its end of line came.
    harness::wine_translation translation("triangle.exe", "/tmp/h4-wine/wine/prefix");
    const harness::wine_line line = translation.read("triangle: cannot st", false);
    EXPECT_EQ(line.record, std::string(R"(fprintf stderr "triangle: cannot st")"));
    EXPECT_EQ(line.program_stderr, std::string("triangle: cannot st"));
}

TEST(wine_translation, joins_the_pieces_of_a_line_that_the_forwarding_dll_sent_in_pieces)
{
    // Wine's debug channel shows only the first 290 bytes or so of a string, so the forwarding
    // SDL.dll sends a longer line in pieces, each but the last marked as going on.
    harness::wine_translation translation("triangle.exe", "/tmp/h4-wine/wine/prefix");
    const std::string debugstr = "0020:0024:warn:debugstr:OutputDebugStringA ";
    translation.read(R"(0020:0024:trace:loaddll:build_module Loaded L"Z:\\tmp\\h4-wine\\wine\\)"
                     R"(triangle\\triangle.exe" at 0000000140000000: native)");
    EXPECT_EQ(translation.read(debugstr + R"("+SDL_WM_SetCaption \"Mon premier")").record,
              std::nullopt);
    // A GL call between two pieces is read as it comes.
    EXPECT_EQ(translation.read("0020:0024:trace:opengl:glFlush ").record, std::string("glFlush"));
    EXPECT_EQ(translation.read(debugstr + R"("+ programme\xce\xbb")").record, std::nullopt);
    EXPECT_EQ(translation.read(debugstr + R"(" OpenGL !\" NULL")").record,
              std::string("SDL_WM_SetCaption \"Mon premier programme\u03bb OpenGL !\" NULL"));
    EXPECT_EQ(translation.read(debugstr + R"("SDL_Quit")").record, std::string("SDL_Quit"));
}
