// Preloaded into the program under test. It logs the program's own SDL and GL calls, and
// what it writes with fprintf, with their arguments and a monotonic time stamp, to the file
// named by TRIANGLE_OBSERVER_LOG, and forwards every call, the runtime's own included, to the
// real function. Every line is one of the records that records.h defines, written with its
// format. SDL_WaitEvent is logged twice: when the program enters it, and with its result
// when it returns.
//
// The notes are the observer's own findings, not calls:
// - pending: after each event the wait delivered, the events that SDL's queue still held,
//   once SDL had read what the display had sent;
// - loaded: an SDL, GL or display library mapped into the process, read from
//   /proc/self/maps after SDL_Init and after SDL_SetVideoMode;
// - error: right after a call of the program failed, the error text SDL held, as the failing
//   call left it.
//
// The calls it wraps are those that observed_api.h's table gives it; fprintf comes in its
// fortified form too (__fprintf_chk), as a build with _FORTIFY_SOURCE calls it.
//
// In a sanitized program it also keeps every library loaded until the end, so that leak
// reports can name the library that allocated the memory.
//
// Besides the calls this program makes, it logs those a wrong one could make instead
// (polling, queuing, timers and delays, and the rest of OpenGL 1.1's drawing and state), so
// that the trace shows them wherever they come.
//
// Faults it can inject, so that the program's failure paths can be tested on any runtime,
// each with an error text of its own:
// - TRIANGLE_OBSERVER_FAIL_WAIT=N: the program's SDL_WaitEvent call after its N-th report
//   fails instead of waiting;
// - TRIANGLE_OBSERVER_FAIL_VIDEO_MODE=1: SDL_SetVideoMode fails;
// - TRIANGLE_OBSERVER_VIDEO_DRIVER=NAME: SDL_VideoDriverName names NAME;
// - TRIANGLE_OBSERVER_ERROR_LENGTH=N: the injected failures' error texts are made N bytes
//   long (see set_injected_error()).
//
// A line longer than line_size is cut inside its last text, which ends with the cut mark. Past
// its cap (see trace_cap()), the trace ends with a note saying so, and the observer writes no
// more.
#include "environment.h"
#include "exit_codes.h"
#include "records.h"

#include <GL/gl.h>
#include <SDL.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace harness;

namespace
{

struct address_range {
    std::uintptr_t begin, end;
};

struct program_image {
    address_range segments[16];
    int count = 0;
};

// The first object dl_iterate_phdr reports is the executable itself.
int note_executable(dl_phdr_info *info, size_t, void *data)
{
    auto *image = static_cast<program_image *>(data);
    for (int i = 0; i < info->dlpi_phnum && image->count < 16; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD) {
            const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
            image->segments[image->count++] = {begin, begin + header.p_memsz};
        }
    }
    return 1;
}

// True when the call came from the executable, not from a library calling its own exports.
bool called_by_program(const void *return_address)
{
    static const program_image image = [] {
        program_image found;
        dl_iterate_phdr(note_executable, &found);
        return found;
    }();
    const auto address = reinterpret_cast<std::uintptr_t>(return_address);
    for (int i = 0; i < image.count; ++i) {
        if (address >= image.segments[i].begin && address < image.segments[i].end) {
            return true;
        }
    }
    return false;
}

// The most the trace may hold, in bytes: TRIANGLE_OBSERVER_TRACE_CAP, or 32 MiB. A program
// that spins on a failed call would otherwise fill the disk.
int trace_cap()
{
    const char *value = harness::environment(harness::variable::observer_trace_cap);
    const long long cap = std::strtoll(value, nullptr, 10);
    return static_cast<int>(std::max(0LL, std::min<long long>(cap, INT_MAX)));
}

// `line` holds the first line_size - 1 bytes of a line that did not fit, after a time stamp of
// `stamp` bytes. Cuts it inside the text it ends in, which then ends with the cut mark, and
// returns its length, newline not included. A line cut outside its texts could not be read,
// so it becomes a cut note, with the record as its text.
int cut_line(char *line, int stamp)
{
    const int room = static_cast<int>(line_size) - 1 - static_cast<int>(sizeof cut_mark);
    bool quoted = false;
    int kept = 0;
    for (int i = stamp; i <= room;) {
        if (quoted) {
            kept = i;
        }
        if (i == room) {
            break;
        }
        if (quoted && line[i] == '\\') {
            i += 2;
        } else {
            quoted = quoted != (line[i] == '"');
            ++i;
        }
    }
    if (quoted) {
        std::snprintf(line + kept, line_size - kept, "%s\"", cut_mark);
        return kept + static_cast<int>(sizeof cut_mark);
    }
    char quoted_line[line_size - 64];
    quote_text(line + stamp, quoted_line, sizeof quoted_line);
    return stamp + std::snprintf(line + stamp, line_size - stamp, records[cut_note_record].format,
                                 quoted_line);
}

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));

void record(const char *format, ...)
{
    static const int fd = [] {
        const char *path = harness::environment(harness::variable::observer_log);
        return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    static const int cap = trace_cap();
    static off_t written = fd < 0 ? 0 : lseek(fd, 0, SEEK_END);
    static bool full = false;
    if (fd < 0 || full) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[line_size];
    const int stamp =
        std::snprintf(line, sizeof line, "%lld ",
                      static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    va_list arguments;
    va_start(arguments, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start is just above
    const int wanted = std::vsnprintf(line + stamp, sizeof line - stamp, format, arguments);
    va_end(arguments);
    int length = stamp + std::max(wanted, 0);
    if (length >= static_cast<int>(sizeof line)) {
        length = cut_line(line, stamp);
    }
    // The last line the cap leaves room for says that the trace ends there.
    const int note_room = 64;
    if (written + length + 1 > cap - note_room) {
        full = true;
        length = stamp + std::snprintf(line + stamp, sizeof line - stamp,
                                       records[trace_cap_note_record].format, cap);
        if (written + length + 1 > cap) {
            return;
        }
    }
    line[length++] = '\n';
    // One write per line, so that a reader never sees half of one.
    if (write(fd, line, length) != length) {
        _exit(harness::exit_harness_failed);
    }
    written += length;
}

template <typename function> function real(const char *name)
{
    void *found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "observer: %s not found\n", name);
        _exit(harness::exit_harness_failed);
    }
    return reinterpret_cast<function>(found);
}

// Makes an injected failure's error text SDL's: `text`, and where
// TRIANGLE_OBSERVER_ERROR_LENGTH asks for more, the digits 0 to 9 after it, over and over, up
// to that length, each the last digit of its place in the whole.
void set_injected_error(const char *text)
{
    static const auto set_error = real<void (*)(const char *, ...)>("SDL_SetError");
    static char padded[4096];
    const char *value = harness::environment(harness::variable::observer_error_length);
    const std::size_t length =
        std::min<std::size_t>(std::strtoul(value, nullptr, 10), sizeof padded - 1);
    std::size_t used = static_cast<std::size_t>(std::snprintf(padded, sizeof padded, "%s", text));
    for (; used < length; ++used) {
        padded[used] = static_cast<char>('0' + used % 10);
    }
    padded[std::min(used, sizeof padded - 1)] = '\0';
    set_error("%s", padded);
}

long wait_failure_after()
{
    const char *value = harness::environment(harness::variable::observer_fail_wait);
    return std::strtol(value, nullptr, 10);
}

// Logs the libraries that show which runtime and which display the program uses, each once.
void note_loaded_libraries()
{
    static const char *const interesting[] = {
        "/libSDL", "/libGL", "/libEGL", "/libwayland-client", "/libX11.so", "/libdecor"};
    static char seen[64][256];
    static int seen_count = 0;
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        char *path = std::strchr(line, '/');
        if (path == nullptr) {
            continue;
        }
        path[std::strcspn(path, "\n")] = '\0';
        const char *name = std::strrchr(path, '/');
        bool wanted = false;
        for (const char *prefix : interesting) {
            wanted = wanted || std::strncmp(name, prefix, std::strlen(prefix)) == 0;
        }
        bool known = false;
        for (int i = 0; i < seen_count && !known; ++i) {
            known = std::strcmp(seen[i], path) == 0;
        }
        if (wanted && !known && seen_count < 64 && std::strlen(path) < sizeof seen[0]) {
            std::snprintf(seen[seen_count++], sizeof seen[0], "%s", path);
            record(records[loaded_note_record].format, path);
        }
    }
    std::fclose(maps);
}

// Logs the error text that the call that just failed left in SDL.
void note_error()
{
    static const auto get_error = real<char *(*)()>("SDL_GetError");
    const char *text = get_error();
    char quoted[400];
    quote_text(text ? text : "", quoted, sizeof quoted);
    record(records[error_note_record].format, quoted);
}

// Logs what an input event holds, for the tests to match what came with what they sent.
void note_input(const SDL_Event *event)
{
    if (event == nullptr) {
        return;
    }
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        record(records[key_note_record].format, event->key.state, event->key.keysym.sym,
               event->key.keysym.scancode, event->key.keysym.mod);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        record(records[button_note_record].format, event->button.state, event->button.button,
               event->button.x, event->button.y);
        break;
    case SDL_MOUSEMOTION:
        record(records[motion_note_record].format, event->motion.x, event->motion.y,
               event->motion.state);
        break;
    default:
        break;
    }
}

// Logs a record without fields, whose format is its whole text.
void record_bare(record_id id)
{
    record("%s", records[id].format);
}

// Logs what the program writes with fprintf, as it will be written; `arguments` is left as
// it was, for the real function.
void note_written(const FILE *stream, const char *format, va_list arguments)
{
    char text[1024], quoted[1100];
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    quote_text(text, quoted, sizeof quoted);
    record(records[fprintf_record].format,
           stream == stderr   ? "stderr"
           : stream == stdout ? "stdout"
                              : "FILE",
           quoted);
}

} // namespace

#define FROM_PROGRAM called_by_program(__builtin_return_address(0))

extern "C" {

int SDL_Init(Uint32 flags)
{
    static const auto forward = real<int (*)(Uint32)>("SDL_Init");
    const int result = forward(flags);
    if (FROM_PROGRAM) {
        record(records[sdl_init_record].format, flags, result);
        if (result != 0) {
            note_error();
        }
        note_loaded_libraries();
    }
    return result;
}

void SDL_WM_SetCaption(const char *title, const char *icon)
{
    static const auto forward = real<void (*)(const char *, const char *)>("SDL_WM_SetCaption");
    forward(title, icon);
    if (FROM_PROGRAM) {
        char quoted_title[300], quoted_icon[300];
        record(records[sdl_wm_set_caption_record].format,
               quote_text_or_null(title, quoted_title, sizeof quoted_title),
               quote_text_or_null(icon, quoted_icon, sizeof quoted_icon));
    }
}

int SDL_GL_SetAttribute(SDL_GLattr attribute, int value)
{
    static const auto forward = real<int (*)(SDL_GLattr, int)>("SDL_GL_SetAttribute");
    const int result = forward(attribute, value);
    if (FROM_PROGRAM) {
        record(records[sdl_gl_set_attribute_record].format, attribute, value, result);
    }
    return result;
}

SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
    static const auto forward = real<SDL_Surface *(*)(int, int, int, Uint32)>("SDL_SetVideoMode");
    if (!FROM_PROGRAM) {
        return forward(width, height, bpp, flags);
    }
    SDL_Surface *result = nullptr;
    if (harness::environment(harness::variable::observer_fail_video_mode) != nullptr) {
        char text[128];
        std::snprintf(text, sizeof text, "the observer refused SDL_SetVideoMode(%d, %d, %d, %u)",
                      width, height, bpp, flags);
        set_injected_error(text);
    } else {
        result = forward(width, height, bpp, flags);
    }
    record(records[sdl_set_video_mode_record].format, width, height, bpp, flags,
           result ? "surface" : "NULL");
    if (result == nullptr) {
        note_error();
    }
    note_loaded_libraries();
    return result;
}

char *SDL_VideoDriverName(char *namebuf, int maxlen)
{
    static const auto forward = real<char *(*)(char *, int)>("SDL_VideoDriverName");
    char *result = forward(namebuf, maxlen);
    const char *injected = harness::environment(harness::variable::observer_video_driver);
    if (FROM_PROGRAM && injected != nullptr && result != nullptr && maxlen > 0) {
        std::snprintf(namebuf, static_cast<std::size_t>(maxlen), "%s", injected);
    }
    if (FROM_PROGRAM) {
        record(records[sdl_video_driver_name_record].format, result ? result : "NULL");
    }
    return result;
}

int SDL_WaitEvent(SDL_Event *event)
{
    static const auto forward = real<int (*)(SDL_Event *)>("SDL_WaitEvent");
    static const auto peep =
        real<int (*)(SDL_Event *, int, SDL_eventaction, Uint32)>("SDL_PeepEvents");
    static const long fail_after = wait_failure_after();
    static long delivered = 0;
    if (!FROM_PROGRAM) {
        return forward(event);
    }
    record_bare(sdl_wait_event_entered_record);
    if (delivered == fail_after) {
        char text[128];
        std::snprintf(text, sizeof text, "the observer failed wait number %ld", delivered + 1);
        set_injected_error(text);
        record_bare(sdl_wait_event_failed_record);
        note_error();
        return 0;
    }
    const int result = forward(event);
    if (result != 0) {
        ++delivered;
        record(records[sdl_wait_event_delivered_record].format, result, event ? event->type : -1);
        note_input(event);
        // The wait read what the display had sent just before it took this event; what it
        // left in the queue is still to come.
        static SDL_Event pending[128]; // SDL 1.2 queues at most 128 events
        record(records[pending_note_record].format,
               peep(pending, 128, SDL_PEEKEVENT, SDL_ALLEVENTS));
    } else {
        record_bare(sdl_wait_event_failed_record);
        note_error();
    }
    return result;
}

int SDL_PushEvent(SDL_Event *event)
{
    static const auto forward = real<int (*)(SDL_Event *)>("SDL_PushEvent");
    const int result = forward(event);
    if (FROM_PROGRAM) {
        record(records[sdl_push_event_record].format, event ? event->type : -1, result);
    }
    return result;
}

void SDL_GL_SwapBuffers()
{
    static const auto forward = real<void (*)()>("SDL_GL_SwapBuffers");
    forward();
    if (FROM_PROGRAM) {
        record_bare(sdl_gl_swap_buffers_record);
    }
}

char *SDL_GetError()
{
    static const auto forward = real<char *(*)()>("SDL_GetError");
    char *result = forward();
    if (FROM_PROGRAM) {
        char quoted[400];
        quote_text(result ? result : "", quoted, sizeof quoted);
        record(records[sdl_get_error_record].format, quoted);
    }
    return result;
}

// What the program writes on its standard streams, with where it went: with fprintf, or
// with __fprintf_chk, which a build with _FORTIFY_SOURCE calls in its place.
int fprintf(FILE *stream, const char *format, ...)
{
    static const auto forward = real<int (*)(FILE *, const char *, va_list)>("vfprintf");
    va_list arguments;
    va_start(arguments, format);
    if (FROM_PROGRAM) {
        note_written(stream, format, arguments);
    }
    const int result = forward(stream, format, arguments);
    va_end(arguments);
    return result;
}

int __fprintf_chk(FILE *stream, int flag, const char *format, ...)
{
    static const auto forward = real<int (*)(FILE *, int, const char *, va_list)>("__vfprintf_chk");
    va_list arguments;
    va_start(arguments, format);
    if (FROM_PROGRAM) {
        note_written(stream, format, arguments);
    }
    const int result = forward(stream, flag, format, arguments);
    va_end(arguments);
    return result;
}

void SDL_Quit()
{
    static const auto forward = real<void (*)()>("SDL_Quit");
    forward();
    if (FROM_PROGRAM) {
        record_bare(sdl_quit_record);
    }
}

void glClear(GLbitfield mask)
{
    static const auto forward = real<void (*)(GLbitfield)>("glClear");
    forward(mask);
    if (FROM_PROGRAM) {
        record(records[gl_clear_record].format, mask);
    }
}

void glBegin(GLenum mode)
{
    static const auto forward = real<void (*)(GLenum)>("glBegin");
    forward(mode);
    if (FROM_PROGRAM) {
        record(records[gl_begin_record].format, mode);
    }
}

void glColor3ub(GLubyte red, GLubyte green, GLubyte blue)
{
    static const auto forward = real<void (*)(GLubyte, GLubyte, GLubyte)>("glColor3ub");
    forward(red, green, blue);
    if (FROM_PROGRAM) {
        record(records[gl_color3ub_record].format, red, green, blue);
    }
}

void glVertex2d(GLdouble x, GLdouble y)
{
    static const auto forward = real<void (*)(GLdouble, GLdouble)>("glVertex2d");
    forward(x, y);
    if (FROM_PROGRAM) {
        record(records[gl_vertex2d_record].format, x, y);
    }
}

void glEnd()
{
    static const auto forward = real<void (*)()>("glEnd");
    forward();
    if (FROM_PROGRAM) {
        record_bare(gl_end_record);
    }
}

void glFlush()
{
    static const auto forward = real<void (*)()>("glFlush");
    forward();
    if (FROM_PROGRAM) {
        record_bare(gl_flush_record);
    }
}

// What a wrong program could call instead.
int SDL_PollEvent(SDL_Event *event)
{
    static const auto forward = real<int (*)(SDL_Event *)>("SDL_PollEvent");
    const int result = forward(event);
    if (FROM_PROGRAM) {
        record(records[sdl_poll_event_record].format, result);
    }
    return result;
}

int SDL_PeepEvents(SDL_Event *events, int numevents, SDL_eventaction action, Uint32 mask)
{
    static const auto forward =
        real<int (*)(SDL_Event *, int, SDL_eventaction, Uint32)>("SDL_PeepEvents");
    const int result = forward(events, numevents, action, mask);
    if (FROM_PROGRAM) {
        record(records[sdl_peep_events_record].format, numevents, static_cast<int>(action), mask,
               result);
    }
    return result;
}

void SDL_PumpEvents()
{
    static const auto forward = real<void (*)()>("SDL_PumpEvents");
    forward();
    if (FROM_PROGRAM) {
        record_bare(sdl_pump_events_record);
    }
}

void SDL_Delay(Uint32 ms)
{
    static const auto forward = real<void (*)(Uint32)>("SDL_Delay");
    forward(ms);
    if (FROM_PROGRAM) {
        record(records[sdl_delay_record].format, ms);
    }
}

Uint32 SDL_GetTicks()
{
    static const auto forward = real<Uint32 (*)()>("SDL_GetTicks");
    const Uint32 result = forward();
    if (FROM_PROGRAM) {
        record(records[sdl_get_ticks_record].format, result);
    }
    return result;
}

SDL_TimerID SDL_AddTimer(Uint32 interval, SDL_NewTimerCallback callback, void *parameter)
{
    static const auto forward =
        real<SDL_TimerID (*)(Uint32, SDL_NewTimerCallback, void *)>("SDL_AddTimer");
    SDL_TimerID result = forward(interval, callback, parameter);
    if (FROM_PROGRAM) {
        record(records[sdl_add_timer_record].format, interval, result ? "timer" : "NULL");
    }
    return result;
}

SDL_bool SDL_RemoveTimer(SDL_TimerID timer)
{
    static const auto forward = real<SDL_bool (*)(SDL_TimerID)>("SDL_RemoveTimer");
    const SDL_bool result = forward(timer);
    if (FROM_PROGRAM) {
        record(records[sdl_remove_timer_record].format, static_cast<int>(result));
    }
    return result;
}

int SDL_SetTimer(Uint32 interval, SDL_TimerCallback callback)
{
    static const auto forward = real<int (*)(Uint32, SDL_TimerCallback)>("SDL_SetTimer");
    const int result = forward(interval, callback);
    if (FROM_PROGRAM) {
        record(records[sdl_set_timer_record].format, interval, result);
    }
    return result;
}

// NOLINTBEGIN(bugprone-macro-parentheses): the parameters and arguments come in parentheses
#define OTHER_GL_CALL(name, parameters, arguments)                                                 \
    void name parameters                                                                           \
    {                                                                                              \
        static const auto forward = real<void(*) parameters>(#name);                               \
        forward arguments;                                                                         \
        if (FROM_PROGRAM) {                                                                        \
            record_bare(name##_record);                                                            \
        }                                                                                          \
    }
TRIANGLE_OTHER_GL_CALLS(OTHER_GL_CALL)
#undef OTHER_GL_CALL
// NOLINTEND(bugprone-macro-parentheses)

int dlclose(void *handle)
{
    static const auto forward = real<int (*)(void *)>("dlclose");
    static const bool sanitized = dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
    return sanitized ? 0 : forward(handle);
}

} // extern "C"
