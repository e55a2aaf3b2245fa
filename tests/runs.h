// Made-up runs for the judge's own tests: a run is its calls, in order, written as their
// records' texts and read back through records.h, so that a run here is what a trace gives.
#ifndef TRIANGLE_TESTS_RUNS_H
#define TRIANGLE_TESTS_RUNS_H

#include "trace.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace runs
{

using run = std::vector<harness::call>;

// The record that `text` is; a text that is none is a mistake of the test itself.
inline harness::call record(const std::string &text)
{
    const auto read = harness::read_call(text);
    if (!read) {
        throw std::logic_error("\"" + text + "\" is no record of records.h");
    }
    return *read;
}

inline run calls(std::initializer_list<const char *> texts)
{
    run result;
    for (const char *text : texts) {
        result.push_back(record(text));
    }
    return result;
}

inline run operator+(run first, const run &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// A run as the observer's log holds it: a line a call, each with its place as its time.
inline std::string logged(const run &calls)
{
    std::string text;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        text += std::to_string(i + 1) + " " + calls[i].text + "\n";
    }
    return text;
}

// SDL's start, as the program makes it on Linux, its video driver named `driver`.
inline run start_up(const std::string &driver = "x11")
{
    return calls({"SDL_Init 32 = 0", R"(SDL_WM_SetCaption "Mon premier programme OpenGL !" NULL)",
                  "SDL_SetVideoMode 640 480 32 2 = surface"}) +
           run{record("SDL_VideoDriverName = " + driver)};
}

inline run exposure()
{
    return calls({"SDL_PushEvent type 17 = 0"});
}

// The frame's calls, as the trace defines them, the swap last.
inline run frame()
{
    return harness::frame();
}

// One turn of the loop: the wait, the event of this type and its frame.
inline run turn(int type)
{
    return calls({"SDL_WaitEvent"}) +
           run{record("SDL_WaitEvent = 1 type " + std::to_string(type))} + frame();
}

// A run that opened its window and drew the frames of the exposure and a pointer motion, and
// waits again.
inline run waiting(const std::string &driver = "x11")
{
    return start_up(driver) + exposure() + turn(harness::sdl_video_expose) +
           turn(harness::sdl_mouse_motion) + calls({"SDL_WaitEvent"});
}

// The same run, closed: the quit event's frame, then SDL_Quit.
inline run closed(const std::string &driver = "x11")
{
    return start_up(driver) + exposure() + turn(harness::sdl_video_expose) +
           turn(harness::sdl_mouse_motion) + turn(harness::sdl_quit) + calls({"SDL_Quit"});
}

// A start whose SDL_Init failed, and its one failure line.
inline run failed_start()
{
    return calls({"SDL_Init 32 = -1", R"(SDL_GetError = "No available video device")", "SDL_Quit",
                  R"(fprintf stderr "triangle: cannot start SDL's video subsystem: No available )"
                  R"(video device\n")"});
}

// What SDL's entry module on Windows adds around main.
inline run entry_start()
{
    return calls({"SDL_Init 1048576 = 0"});
}
inline run entry_end()
{
    return calls({"SDL_Quit"});
}
// A GL call of SDL.dll's own, as it opens the window.
inline run sdl_dll_gl()
{
    return calls({"glGetString 7939"});
}

// The run `whole` with `inserted` put in before its call number `at` (from 0).
inline run with(run whole, std::size_t at, const run &inserted)
{
    whole.insert(whole.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    return whole;
}

// The run `whole` without its call number `at`.
inline run without(run whole, std::size_t at)
{
    whole.erase(whole.begin() + static_cast<std::ptrdiff_t>(at));
    return whole;
}

} // namespace runs

#endif
