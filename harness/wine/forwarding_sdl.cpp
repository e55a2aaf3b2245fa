// A forwarding SDL.dll for the Windows build under Wine: it stands in the test's copy of the
// program's folder, beside the real SDL.dll renamed SDLreal.dll, and passes every export on to
// it (forwarding_def.cmake writes the forwards). The calls that observed_api.h's table gives
// it are wrapped here and reported as the same records of records.h that the observer logs
// on Linux, through OutputDebugStringA, which Wine's +debugstr channel writes in the same
// stream as the GL calls of +opengl, in the order they were made. SDL.dll's calls of its own
// exports stay inside it, so only the program's calls (its entry module's among them) are seen.
//
// Besides the calls, command_line_note_record gives the process's command line, once, on the
// first call.
//
// Built with MinGW-w64 for the tests only; the shipped program never sees it.
#include "exit_codes.h"
#include "records.h"

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

using namespace harness;

namespace
{

// SDL 1.2's types, as far as the wrappers need them, by the names the observed calls' table
// spells them with: an event starts with its type, and the input events hold, after it, what
// note_input() below reads.
using sdl_event = std::uint8_t;
struct sdl_keyboard_event {
    std::uint8_t type, which, state;
    struct {
        std::uint8_t scancode;
        std::int32_t sym, mod; // SDLKey and SDLMod
        std::uint16_t unicode;
    } keysym;
};
struct sdl_button_event {
    std::uint8_t type, which, button, state;
    std::uint16_t x, y;
};
struct sdl_motion_event {
    std::uint8_t type, which, state;
    std::uint16_t x, y;
    std::int16_t xrel, yrel;
};
struct sdl_surface;
struct sdl_timer;
using sdl_new_timer_callback = std::uint32_t (*)(std::uint32_t, void *);
using sdl_timer_callback = std::uint32_t (*)(std::uint32_t);
using Uint32 = std::uint32_t;
using SDL_Event = sdl_event;
using SDL_Surface = sdl_surface;
using SDL_TimerID = sdl_timer *;
using SDL_NewTimerCallback = sdl_new_timer_callback;
using SDL_TimerCallback = sdl_timer_callback;
using SDL_GLattr = int;
using SDL_eventaction = int;
using SDL_bool = int;

template <typename function> function real(const char *name)
{
    static const HMODULE sdl = LoadLibraryA("SDLreal.dll");
    const FARPROC found = sdl ? GetProcAddress(sdl, name) : nullptr;
    if (found == nullptr) {
        OutputDebugStringA("note the forwarding SDL.dll cannot find SDLreal.dll's functions");
        ExitProcess(exit_harness_failed);
    }
    return reinterpret_cast<function>(reinterpret_cast<void (*)()>(found));
}

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));

void record(const char *format, ...)
{
    static bool started = false;
    if (!started) {
        started = true;
        char line[2048], quoted[2100];
        WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line, nullptr, nullptr);
        quote_text(line, quoted, sizeof quoted);
        record(records[command_line_note_record].format, quoted);
    }
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    OutputDebugStringA(line);
}

// Logs what an input event holds, as the observer does on Linux (SDL 1.2's event types: 2 and
// 3 the keys, 4 motion, 5 and 6 the buttons).
void note_input(const sdl_event *event)
{
    if (event == nullptr) {
        return;
    }
    if (*event == 2 || *event == 3) {
        const auto *key = reinterpret_cast<const sdl_keyboard_event *>(event);
        record(records[key_note_record].format, key->state, key->keysym.sym, key->keysym.scancode,
               key->keysym.mod);
    } else if (*event == 5 || *event == 6) {
        const auto *button = reinterpret_cast<const sdl_button_event *>(event);
        record(records[button_note_record].format, button->state, button->button, button->x,
               button->y);
    } else if (*event == 4) {
        const auto *motion = reinterpret_cast<const sdl_motion_event *>(event);
        record(records[motion_note_record].format, motion->x, motion->y, motion->state);
    }
}

// The type of the event at `event`, or -1 for none.
int event_type(const SDL_Event *event)
{
    return event ? *event : -1;
}

} // namespace

// Every call is the program's here, and exported from this DLL; the calls written below do
// more than log their one record, and the build writes the rest (dll-wrappers.inc).
#define FROM_PROGRAM true
#define WRAPPER_EXPORT __declspec(dllexport)
#define WRITTEN_HERE_SDL_VideoDriverName
#define WRITTEN_HERE_SDL_WaitEvent

extern "C" {

__declspec(dllexport) char *SDL_VideoDriverName(char *namebuf, int maxlen)
{
    static const auto forward = real<char *(*)(char *, int)>("SDL_VideoDriverName");
    char *result = forward(namebuf, maxlen);
    record(records[sdl_video_driver_name_record].format, result ? result : "NULL");
    return result;
}

__declspec(dllexport) int SDL_WaitEvent(sdl_event *event)
{
    static const auto forward = real<int (*)(sdl_event *)>("SDL_WaitEvent");
    static const auto peep = real<int (*)(void *, int, int, std::uint32_t)>("SDL_PeepEvents");
    record(records[sdl_wait_event_entered_record].format);
    const int result = forward(event);
    if (result != 0) {
        record(records[sdl_wait_event_delivered_record].format, result, event ? *event : -1);
        note_input(event);
        // What the wait left in the queue is still to come (SDL 1.2 queues at most 128
        // events, of at most 64 bytes each); 1 is SDL_PEEKEVENT.
        static std::uint8_t pending[128 * 64];
        record(records[pending_note_record].format, peep(pending, 128, 1, 0xFFFFFFFFu));
    } else {
        record(records[sdl_wait_event_failed_record].format);
    }
    return result;
}

#include "dll-wrappers.inc"

} // extern "C"
