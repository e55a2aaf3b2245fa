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
// its cap (TRIANGLE_OBSERVER_TRACE_CAP, see trace_cap() in records.h), the trace ends with a
// note saying so, and the observer writes no more.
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

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));

void record(const char *format, ...)
{
    static const int fd = [] {
        const char *path = harness::environment(harness::variable::observer_log);
        return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    static const long long cap =
        trace_cap(harness::environment(harness::variable::observer_trace_cap));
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
    length = capped_line(line, stamp, length, written, cap, full);
    // One write per line, so that a reader never sees half of one.
    if (length > 0 && write(fd, line, length) != length) {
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

// The type of the event at `event`, or -1 for none.
int event_type(const SDL_Event *event)
{
    return event ? event->type : -1;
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

// The calls written here, since they do more than log their one record; the build writes the
// rest (observer-wrappers.inc below). Each is exported, as every wrapper is.
#define WRAPPER_EXPORT
#define WRITTEN_HERE_SDL_Init
#define WRITTEN_HERE_SDL_SetVideoMode
#define WRITTEN_HERE_SDL_VideoDriverName
#define WRITTEN_HERE_SDL_WaitEvent
#define WRITTEN_HERE_fprintf
#define WRITTEN_HERE___fprintf_chk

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

// The rest, each logging its one record, as the build writes them from observed_api.h.
#include "observer-wrappers.inc"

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
