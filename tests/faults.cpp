// Preloaded into a test process (triangle-hold) to make one call of the harness's fail, as the
// system can make it fail: TRIANGLE_FAULT names it (mkdir, chmod, rename, setpgid or prctl),
// and that call fails with EPERM. mkdir and chmod fail only for the run's runtime folder, a path
// ending in "/runtime"; prctl only as it sets the parent-death signal. The library leaves the
// environment's LD_PRELOAD out, so that the processes the test process starts do not load it.
#include "environment.h"

#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const char *fault()
{
    static const char *const named = [] {
        const char *value = harness::environment(harness::variable::fault);
        return value ? strdup(value) : "";
    }();
    return named;
}

__attribute__((constructor)) void leave_children_alone()
{
    fault();
    unsetenv("LD_PRELOAD");
}

bool failing(const char *call, const char *path = nullptr)
{
    if (std::strcmp(fault(), call) != 0) {
        return false;
    }
    const char *ending = "/runtime";
    const std::size_t length = path ? std::strlen(path) : 0;
    if (path && (length < std::strlen(ending) ||
                 std::strcmp(path + length - std::strlen(ending), ending) != 0)) {
        return false;
    }
    errno = EPERM;
    return true;
}

template <typename function> function real(const char *name)
{
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int mkdir(const char *path, mode_t mode)
{
    static const auto next = real<int (*)(const char *, mode_t)>("mkdir");
    return failing("mkdir", path) ? -1 : next(path, mode);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int chmod(const char *path, mode_t mode)
{
    static const auto next = real<int (*)(const char *, mode_t)>("chmod");
    return failing("chmod", path) ? -1 : next(path, mode);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int rename(const char *from, const char *to)
{
    static const auto next = real<int (*)(const char *, const char *)>("rename");
    return failing("rename") ? -1 : next(from, to);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
int setpgid(pid_t pid, pid_t group)
{
    static const auto next = real<int (*)(pid_t, pid_t)>("setpgid");
    return failing("setpgid") ? -1 : next(pid, group);
}

int prctl(int option, ...)
{
    static const auto next =
        real<int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long)>("prctl");
    va_list arguments;
    va_start(arguments, option);
    unsigned long values[4];
    for (unsigned long &value : values) {
        value = va_arg(arguments, unsigned long);
    }
    va_end(arguments);
    if (option == PR_SET_PDEATHSIG && failing("prctl")) {
        return -1;
    }
    return next(option, values[0], values[1], values[2], values[3]);
}

} // extern "C"
