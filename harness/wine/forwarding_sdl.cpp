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

// How many bytes Wine's debug channel takes to show `byte` of a string (debugstr_a's escapes).
int shown_size(unsigned char byte)
{
    if (byte == '\n' || byte == '\r' || byte == '\t' || byte == '"' || byte == '\\') {
        return 2;
    }
    return byte < 0x20 || byte >= 0x7f ? 4 : 1;
}

// Sends a line to triangle-wine through OutputDebugStringA. Wine's debug channel shows only
// the first 290 bytes or so of what it is given, as it shows them (a byte outside printable
// ASCII as four), so a longer line goes in pieces that each fit, every one but the last
// starting with the continuation mark.
void send_line(const char *line)
{
    const int room = 280;
    char piece[room + 2];
    for (const char *rest = line;;) {
        int used = 0, shown = 2; // the quotes Wine puts around it
        const char *end = rest;
        for (; *end != '\0' && shown + shown_size(static_cast<unsigned char>(*end)) <= room;
             ++end) {
            shown += shown_size(static_cast<unsigned char>(*end));
        }
        if (*end != '\0') {
            piece[used++] = continued_mark;
        }
        for (const char *c = rest; c != end; ++c) {
            piece[used++] = *c;
        }
        piece[used] = '\0';
        OutputDebugStringA(piece);
        if (*end == '\0') {
            return;
        }
        rest = end;
    }
}

// The process's command line in UTF-8 in `out`, as much of it as `size` bytes hold: a longer
// one (a command line may be 32,767 UTF-16 units long) is cut between two characters, and its
// record then cut again, with the cut mark, as it is longer than a line.
template <std::size_t size> void command_line(char (&out)[size])
{
    // A UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair's two, 4 together).
    constexpr int most_units = static_cast<int>((size - 1) / 3);
    static_assert(most_units > static_cast<int>(line_size),
                  "a command line cut here must still be longer than a line");
    const wchar_t *line = GetCommandLineW();
    int units = lstrlenW(line);
    if (units > most_units) {
        units = most_units;
        if (line[units - 1] >= 0xD800 && line[units - 1] < 0xDC00) {
            --units; // not half of a pair
        }
    }
    const int written = units == 0
                            ? 0
                            : WideCharToMultiByte(CP_UTF8, 0, line, units, out,
                                                  static_cast<int>(size) - 1, nullptr, nullptr);
    if (units > 0 && written <= 0) {
        OutputDebugStringA("note the forwarding SDL.dll cannot convert the command line");
        ExitProcess(exit_harness_failed);
    }
    out[written] = '\0';
}

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes one record as the observer writes it, at most line_size bytes long, a longer one cut
// as the observer cuts it (triangle-wine stamps it, and cuts it again where the stamp makes it
// too long).
void record(const char *format, ...)
{
    static bool started = false;
    if (!started) {
        started = true;
        char line[2048], quoted[line_size];
        command_line(line);
        quote_text(line, quoted, sizeof quoted);
        record(records[command_line_note_record].format, quoted);
    }
    char line[line_size];
    va_list arguments;
    va_start(arguments, format);
    const int wanted = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // A C library that says -1 for a line that did not fit may leave it unterminated.
    line[sizeof line - 1] = '\0';
    if (wanted < 0 || wanted >= static_cast<int>(sizeof line)) {
        cut_line(line, 0);
    }
    send_line(line);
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
