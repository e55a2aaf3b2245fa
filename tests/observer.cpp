// Preloaded into the program under test. It logs the program's own SDL and GL calls, with
// their arguments and a monotonic time stamp, to the file named by TRIANGLE_OBSERVER_LOG,
// and forwards every call, the runtime's own included, to the real function. SDL_WaitEvent
// is logged twice: as "SDL_WaitEvent" when the program enters it, and with its result when
// it returns.
//
// In a sanitized program it also keeps every library loaded until the end, so that leak
// reports can name the library that allocated the memory.
//
// TRIANGLE_OBSERVER_FAIL_WAIT=N makes the program's SDL_WaitEvent call after its N-th
// report an error instead of waiting, so that the program's failure path can be tested.
#include <GL/gl.h>
#include <SDL.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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
        const char *path = std::getenv("TRIANGLE_OBSERVER_LOG");
        return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    if (fd < 0) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[512];
    int length = std::snprintf(line, sizeof line, "%lld ",
                               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    va_list arguments;
    va_start(arguments, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start is just above
    length += std::vsnprintf(line + length, sizeof line - length - 1, format, arguments);
    va_end(arguments);
    line[length++] = '\n';
    // One write per line, so that a reader never sees half of one.
    if (write(fd, line, length) != length) {
        std::abort();
    }
}

template <typename function> function real(const char *name)
{
    void *found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "observer: %s not found\n", name);
        std::abort();
    }
    return reinterpret_cast<function>(found);
}

long wait_failure_after()
{
    const char *value = std::getenv("TRIANGLE_OBSERVER_FAIL_WAIT");
    return value ? std::strtol(value, nullptr, 10) : -1;
}

} // namespace

#define FROM_PROGRAM called_by_program(__builtin_return_address(0))

extern "C" {

int SDL_Init(Uint32 flags)
{
    static const auto forward = real<int (*)(Uint32)>("SDL_Init");
    const int result = forward(flags);
    if (FROM_PROGRAM) {
        record("SDL_Init %u = %d", flags, result);
    }
    return result;
}

void SDL_WM_SetCaption(const char *title, const char *icon)
{
    static const auto forward = real<void (*)(const char *, const char *)>("SDL_WM_SetCaption");
    forward(title, icon);
    if (FROM_PROGRAM) {
        record("SDL_WM_SetCaption %s%s%s %s%s%s", title ? "\"" : "", title ? title : "NULL",
               title ? "\"" : "", icon ? "\"" : "", icon ? icon : "NULL", icon ? "\"" : "");
    }
}

int SDL_GL_SetAttribute(SDL_GLattr attribute, int value)
{
    static const auto forward = real<int (*)(SDL_GLattr, int)>("SDL_GL_SetAttribute");
    const int result = forward(attribute, value);
    if (FROM_PROGRAM) {
        record("SDL_GL_SetAttribute %d %d = %d", attribute, value, result);
    }
    return result;
}

SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
    static const auto forward = real<SDL_Surface *(*)(int, int, int, Uint32)>("SDL_SetVideoMode");
    SDL_Surface *result = forward(width, height, bpp, flags);
    if (FROM_PROGRAM) {
        record("SDL_SetVideoMode %d %d %d %u = %s", width, height, bpp, flags,
               result ? "surface" : "NULL");
    }
    return result;
}

char *SDL_VideoDriverName(char *namebuf, int maxlen)
{
    static const auto forward = real<char *(*)(char *, int)>("SDL_VideoDriverName");
    char *result = forward(namebuf, maxlen);
    if (FROM_PROGRAM) {
        record("SDL_VideoDriverName = %s", result ? result : "NULL");
    }
    return result;
}

int SDL_WaitEvent(SDL_Event *event)
{
    static const auto forward = real<int (*)(SDL_Event *)>("SDL_WaitEvent");
    static const auto set_error = real<void (*)(const char *, ...)>("SDL_SetError");
    static const long fail_after = wait_failure_after();
    static long delivered = 0;
    if (!FROM_PROGRAM) {
        return forward(event);
    }
    record("SDL_WaitEvent");
    if (delivered == fail_after) {
        set_error("injected failure");
        record("SDL_WaitEvent = 0");
        return 0;
    }
    const int result = forward(event);
    if (result != 0) {
        ++delivered;
        record("SDL_WaitEvent = %d type %d", result, event ? event->type : -1);
    } else {
        record("SDL_WaitEvent = 0");
    }
    return result;
}

int SDL_PushEvent(SDL_Event *event)
{
    static const auto forward = real<int (*)(SDL_Event *)>("SDL_PushEvent");
    const int result = forward(event);
    if (FROM_PROGRAM) {
        record("SDL_PushEvent type %d = %d", event ? event->type : -1, result);
    }
    return result;
}

void SDL_GL_SwapBuffers()
{
    static const auto forward = real<void (*)()>("SDL_GL_SwapBuffers");
    forward();
    if (FROM_PROGRAM) {
        record("SDL_GL_SwapBuffers");
    }
}

char *SDL_GetError()
{
    static const auto forward = real<char *(*)()>("SDL_GetError");
    char *result = forward();
    if (FROM_PROGRAM) {
        record("SDL_GetError");
    }
    return result;
}

void SDL_Quit()
{
    static const auto forward = real<void (*)()>("SDL_Quit");
    forward();
    if (FROM_PROGRAM) {
        record("SDL_Quit");
    }
}

void glClear(GLbitfield mask)
{
    static const auto forward = real<void (*)(GLbitfield)>("glClear");
    forward(mask);
    if (FROM_PROGRAM) {
        record("glClear %u", mask);
    }
}

void glBegin(GLenum mode)
{
    static const auto forward = real<void (*)(GLenum)>("glBegin");
    forward(mode);
    if (FROM_PROGRAM) {
        record("glBegin %u", mode);
    }
}

void glColor3ub(GLubyte red, GLubyte green, GLubyte blue)
{
    static const auto forward = real<void (*)(GLubyte, GLubyte, GLubyte)>("glColor3ub");
    forward(red, green, blue);
    if (FROM_PROGRAM) {
        record("glColor3ub %u %u %u", red, green, blue);
    }
}

void glVertex2d(GLdouble x, GLdouble y)
{
    static const auto forward = real<void (*)(GLdouble, GLdouble)>("glVertex2d");
    forward(x, y);
    if (FROM_PROGRAM) {
        record("glVertex2d %.17g %.17g", x, y);
    }
}

void glEnd()
{
    static const auto forward = real<void (*)()>("glEnd");
    forward();
    if (FROM_PROGRAM) {
        record("glEnd");
    }
}

void glFlush()
{
    static const auto forward = real<void (*)()>("glFlush");
    forward();
    if (FROM_PROGRAM) {
        record("glFlush");
    }
}

int dlclose(void *handle)
{
    static const auto forward = real<int (*)(void *)>("dlclose");
    static const bool sanitized = dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
    return sanitized ? 0 : forward(handle);
}

} // extern "C"
