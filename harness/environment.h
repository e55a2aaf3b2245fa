// The environment variables that the harness, the observer and the suite read, one row each,
// and the one place they are read. docs/testing.md lists the rows (the tools label checks it).
#pragma once

#include <cstdlib>
#include <string>

// The defaults that only the build knows: harness/CMakeLists.txt gives them to the harness and
// to all that links it. The observer is built without them, and reads none of those variables.
#ifndef TRIANGLE_DEFAULT_PROGRAM
#define TRIANGLE_DEFAULT_PROGRAM nullptr
// These five stand or fall with TRIANGLE_DEFAULT_PROGRAM, the one name tested: a build that
// defines it must define these too, or the table below names something undeclared and does not
// compile.
#define TRIANGLE_DEFAULT_OBSERVER nullptr
// With nullptr here and the variable unset, runtime::from_environment() leaves the runtime's name
// empty, and make_host() then picks the observer's host, since it singles out "windows" alone.
#define TRIANGLE_INSTALLED_RUNTIME nullptr
#define TRIANGLE_DEFAULT_WINE_RUNNER nullptr
#define TRIANGLE_DEFAULT_WINE_FORWARDER nullptr
#define TRIANGLE_DEFAULT_WINE_PREFIX nullptr
#endif

// X(key, name, fallback, shown, meaning): the variable `name`, read as variable::key; its value
// when it is unset or empty is `fallback` (nullptr: none, and the reader decides), which the
// documentation shows as `shown`.
#define TRIANGLE_ENVIRONMENT(X)                                                                    \
    X(program, "TRIANGLE_PROGRAM", TRIANGLE_DEFAULT_PROGRAM, "the build's `triangle`",             \
      "the program the suite runs (`--program`)")                                                  \
    X(observer, "TRIANGLE_OBSERVER", TRIANGLE_DEFAULT_OBSERVER,                                    \
      "the build's `libtriangle_observer.so`, or its sanitized twin for the sanitized harness",    \
      "the observer preloaded into the program (`--observer`)")                                    \
    X(sdl_dir, "TRIANGLE_SDL_DIR", nullptr, "none: the installed runtime",                         \
      "a folder holding another `libSDL-1.2.so.0` for the program (`--sdl-dir`)")                  \
    X(runtime, "TRIANGLE_RUNTIME", TRIANGLE_INSTALLED_RUNTIME,                                     \
      "the installed runtime, as the build found it",                                              \
      "the runtime the program runs on: `compat`, `sdl3`, `classic` or `windows` (`--runtime`)")   \
    X(display, "TRIANGLE_DISPLAY", "x11", "`x11`",                                                 \
      "the display server: `x11` (Xvfb) or `wayland` (headless sway) (`--display`)")               \
    X(wrapper, "TRIANGLE_WRAPPER", nullptr, "none",                                                \
      "the command the program runs under, a word a line (`--wrapper`, once for each word)")       \
    X(label, "TRIANGLE_LABEL", nullptr, "none: the runtime's name",                                \
      "the run's ctest label (`--label`): it names the folder of the kept pictures, and picks "    \
      "the random runs' seed")                                                                     \
    X(wine_runner, "TRIANGLE_WINE_RUNNER", TRIANGLE_DEFAULT_WINE_RUNNER,                           \
      "the build's `triangle-wine`", "what runs the Windows build's zip on the `windows` runtime") \
    X(wine_forwarder, "TRIANGLE_WINE_FORWARDER", TRIANGLE_DEFAULT_WINE_FORWARDER,                  \
      "the build's forwarding `SDL.dll`",                                                          \
      "the `SDL.dll` that `triangle-wine` puts beside the program, in front of the zip's own")     \
    X(wine_prefix, "TRIANGLE_WINE_PREFIX", TRIANGLE_DEFAULT_WINE_PREFIX,                           \
      "`wine-prefix` in the build tree",                                                           \
      "the Wine prefix that `triangle-wine` copies for each run (`windows.prefix` makes it)")      \
    X(input_seed, "TRIANGLE_INPUT_SEED", nullptr, "each label's own fixed seed",                   \
      "the seed of the random input runs, to replay one")                                          \
    X(input_length, "TRIANGLE_INPUT_LENGTH", nullptr, "each test's own length",                    \
      "how many actions a random input run has")                                                   \
    X(input_replay, "TRIANGLE_INPUT_REPLAY", nullptr, "none",                                      \
      "a run of actions to replay instead of a random one: its words, or a file that holds them")  \
    X(input_shrink_tries, "TRIANGLE_INPUT_SHRINK_TRIES", "24", "24",                               \
      "how many shorter runs the page's random test tries on a failed run")                        \
    X(browser, "TRIANGLE_BROWSER", "chromium", "`chromium`",                                       \
      "the browser the page's tests run in: `chromium` or `firefox`")                              \
    X(observer_log, "TRIANGLE_OBSERVER_LOG", nullptr,                                              \
      "none: no trace (`triangle-wine`: `calls.log` in its work folder)",                          \
      "the trace, which the observer appends its lines to; the session sets it for each run")      \
    X(observer_trace_cap, "TRIANGLE_OBSERVER_TRACE_CAP", "33554432", "33554432 (32 MiB)",          \
      "the most bytes the observer's trace may hold")                                              \
    X(observer_error_length, "TRIANGLE_OBSERVER_ERROR_LENGTH", "0", "0",                           \
      "the length that the observer pads its injected failures' error texts to")                   \
    X(observer_fail_wait, "TRIANGLE_OBSERVER_FAIL_WAIT", "-1", "-1: never",                        \
      "how many events `SDL_WaitEvent` delivers before the observer makes it fail")                \
    X(observer_fail_video_mode, "TRIANGLE_OBSERVER_FAIL_VIDEO_MODE", nullptr, "none",              \
      "when set, the observer makes `SDL_SetVideoMode` fail")                                      \
    X(observer_video_driver, "TRIANGLE_OBSERVER_VIDEO_DRIVER", nullptr, "none: SDL's own",         \
      "the driver name that the observer makes `SDL_VideoDriverName` give the program")            \
    X(x_servers, "TRIANGLE_X_SERVERS", nullptr, "none",                                            \
      "a file that the harness adds each Xvfb it starts to, for the check of what a label's run "  \
      "left in /tmp")                                                                              \
    X(fault, "TRIANGLE_FAULT", nullptr, "none",                                                    \
      "the call that the suite's preloaded fault library makes fail in the process it is in")      \
    X(path, "PATH", "/usr/local/bin:/usr/bin:/bin", "`/usr/local/bin:/usr/bin:/bin`",              \
      "where the harness finds the commands it starts by name")                                    \
    X(tmpdir, "TMPDIR", "/tmp", "`/tmp`", "where the harness makes its temporary folders")         \
    X(xdg_runtime_dir, "XDG_RUNTIME_DIR", nullptr, "the temporary folder",                         \
      "where `triangle-wine` unpacks the zip and copies the prefix (the session gives each run "   \
      "its own)")

namespace harness
{

// The keys come from the same list as the rows of variable_rows, in the same order, so a key's
// value is its row's index: program is 0, observer 1, sdl_dir 2. A variable is therefore added as
// a row of the list; a key written here by hand would have no row, or would shift those after it.
enum class variable {
// Takes the key and drops the rest of the row. The comma that ends each expansion may also follow
// the last enumerator.
#define TRIANGLE_VARIABLE_KEY(key, name, fallback, shown, meaning) key,
    TRIANGLE_ENVIRONMENT(TRIANGLE_VARIABLE_KEY)
#undef TRIANGLE_VARIABLE_KEY
};

// One row of the list, without its key, which its position stands for. The fields are filled by
// position from TRIANGLE_VARIABLE_ROW, so their order here and in that macro must agree.
struct variable_row {
    const char *name;
    // Text even for a number, as "24", since it stands in for what the environment would hold; the
    // reader converts it. A nullptr says there is no default.
    const char *fallback;
    // For the documentation alone: no lookup here reads it, so it may word the default
    // differently, as "none: the runtime's name" where the fallback is nullptr. A changed fallback
    // needs this changed with it.
    const char *shown;
    const char *meaning;
};

// Being inline, it is one table for all the sources that include this header, and being constexpr,
// it is ready before any code runs, so even a static initializer may look a variable up.
inline constexpr variable_row variable_rows[] = {
#define TRIANGLE_VARIABLE_ROW(key, name, fallback, shown, meaning) {name, fallback, shown, meaning},
    TRIANGLE_ENVIRONMENT(TRIANGLE_VARIABLE_ROW)
#undef TRIANGLE_VARIABLE_ROW
};

// For code that sets a variable for another process, as host::environment() does with the
// observer's log: writer and reader then take the name from the same row.
inline const char *variable_name(variable which)
{
    // A scoped enum does not convert to an index by itself. Nothing checks the range, so `which`
    // must be one of the enumerators.
    return variable_rows[static_cast<int>(which)].name;
}

// The variable's value: the environment's when it is set and not empty, else its row's
// fallback, which may be nullptr.
inline const char *environment(variable which)
{
    const variable_row &row = variable_rows[static_cast<int>(which)];
    // Read anew at each call, with nothing kept. The text belongs to the environment, and a later
    // setenv or putenv may change it or make the pointer invalid, so a caller that needs it for
    // longer copies it.
    const char *value = std::getenv(row.name);
    // The null test must come first, as the second reads the first character. An empty value
    // counts as unset: TRIANGLE_DISPLAY="" gives "x11", and TRIANGLE_LABEL="" gives nullptr.
    return value != nullptr && *value != '\0' ? value : row.fallback;
}

// The same, for a variable without a fallback of its own, with the reader's.
inline std::string environment_or(variable which, const std::string &fallback)
{
    // The row's own fallback goes before the caller's: with TRIANGLE_OBSERVER unset, the build's
    // observer is returned, and the caller's text only where that default is nullptr.
    const char *value = environment(which);
    // Either way the result is a string of its own, which later changes to the environment do not
    // touch, and no null pointer reaches std::string's constructor.
    return value != nullptr ? value : fallback;
}

} // namespace harness
