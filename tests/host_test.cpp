// The hosts (harness/host.h) on made-up runtimes, with no display and no program: the host a
// runtime gets, the command and the environment it starts the program with, natively and
// under emulation, and its check of the libraries a run had mapped; and the page host's
// judgement of a driver's run, on made-up facts and traces.
#include "host.h"
#include "page.h"
#include "process.h"
#include "runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

// The paths need not exist: the tests compare them as words of a command or an environment.
// sdl_dir stays empty, which means the installed SDL, until a test sets it.
harness::runtime runtime_named(const std::string &name,
                               const std::vector<std::string> &wrapper = {})
{
    harness::runtime made;
    made.program = "/build/triangle";
    made.observer = "/build/libtriangle_observer.so";
    made.name = name;
    made.wrapper = wrapper;
    return made;
}

// The cases below build both the mapped libraries and the expected messages from these paths, so a
// path changed here changes both sides together.
const std::string sdl12 = "/usr/lib/x86_64-linux-gnu/libSDL-1.2.so.0";
const std::string sdl12_compat = "/usr/lib/x86_64-linux-gnu/sdl12-compat/libSDL-1.2.so.1.2.60";
const std::string sdl2 = "/usr/lib/x86_64-linux-gnu/libSDL2-2.0.so.0";
const std::string sdl3 = "/usr/lib/x86_64-linux-gnu/libSDL3.so.0";
const std::string gl = "/usr/lib/x86_64-linux-gnu/libGL.so.1";

// One set of mapped libraries, the runtime it is claimed to be, and the verdict. The name becomes
// part of the test's name.
struct loaded_case {
    const char *name;
    const char *runtime;
    std::set<std::string> libraries;
    std::string problem; // "" when the libraries show the runtime; else how it begins
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise print the struct's bytes.
void PrintTo(const loaded_case &loaded, std::ostream *out)
{
    *out << loaded.name;
}

// Each Linux runtime has a case where its libraries fit. The mismatches then check that the
// message names both the SDL 1.2 that was found and what it ran on: SDL2, SDL2 and SDL3, or
// neither. The first Windows case spells one folder Triangle and the others triangle and still
// expects no problem, so a difference of case in a Windows path must not count.
const loaded_case loaded_cases[] = {
    {"compat_on_sdl2", "compat", {sdl12_compat, sdl2, gl}, ""},
    {"sdl3_on_sdl2_compat_and_sdl3", "sdl3", {sdl12_compat, sdl2, sdl3, gl}, ""},
    {"classic_alone", "classic", {sdl12, gl}, ""},
    {"no_sdl_1_2", "compat", {sdl2, gl}, "the observer saw no libSDL-1.2 mapped into the program"},
    {"classic_named_compat_loaded",
     "classic",
     {sdl12_compat, sdl2, gl},
     "expected the classic runtime, but " + sdl12_compat + " ran on " + sdl2},
    {"compat_named_classic_loaded",
     "compat",
     {sdl12, gl},
     "expected the compat runtime, but " + sdl12 + " ran without SDL2"},
    {"compat_named_sdl3_loaded",
     "compat",
     {sdl12_compat, sdl2, sdl3},
     "expected the compat runtime, but " + sdl12_compat + " ran on " + sdl2 + " and " + sdl3},
    {"windows_with_the_zips_sdl_and_wines_opengl",
     "windows",
     {"C:\\users\\me\\triangle\\triangle.exe (native)", "C:\\users\\me\\Triangle\\SDL.dll (native)",
      "C:\\users\\me\\triangle\\SDLreal.dll (native)",
      "C:\\windows\\system32\\opengl32.dll (builtin)"},
     ""},
    {"windows_without_the_forwarding_sdl",
     "windows",
     {"C:\\users\\me\\triangle\\SDLreal.dll (native)",
      "C:\\windows\\system32\\opengl32.dll (builtin)"},
     "the program did not run on the zip's SDL.dll behind the forwarding one"},
    {"windows_on_a_native_opengl",
     "windows",
     {"C:\\users\\me\\triangle\\SDL.dll (native)", "C:\\users\\me\\triangle\\SDLreal.dll (native)",
      "C:\\windows\\system32\\opengl32.dll (native)"},
     "the program did not use Wine's own opengl32.dll"},
    {"windows_on_linux_libraries",
     "windows",
     {sdl12_compat, sdl2, gl},
     "the program did not run on the zip's SDL.dll behind the forwarding one"},
};

// No session is needed here, since loaded_problem() judges a set of names alone; the class only
// carries the parameter.
class loaded : public ::testing::TestWithParam<loaded_case>
{
};

} // namespace

TEST_P(loaded, libraries_show_the_runtime_or_say_what_ran_instead)
{
    const loaded_case &given = GetParam();
    // The host is a temporary that ends with this statement, so its answer is kept as a value of
    // its own.
    const harness::check problem =
        harness::make_host(runtime_named(given.runtime))->loaded_problem(given.libraries);
    if (given.problem.empty()) {
        EXPECT_EQ(problem, "");
    } else {
        // With a start of 0, rfind can match only at index 0: it gives 0 when the message begins
        // with the expected text and npos otherwise. What follows that beginning is left open.
        EXPECT_EQ(problem.problem().rfind(given.problem, 0), 0U) << problem;
        // Wrong libraries count as a failed run, not as a failure of the harness.
        EXPECT_EQ(problem.kind(), harness::outcome::failed) << problem;
    }
}

// GoogleTest takes only letters, digits and underscores in such a name, and no name twice, which
// the names in the table have to keep to.
INSTANTIATE_TEST_SUITE_P(libraries, loaded, ::testing::ValuesIn(loaded_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A runtime's own SDL folder is where libSDL-1.2 must come from, by its real path.
TEST(host, libraries_of_the_runtimes_folder_show_it_and_others_do_not)
{
    harness::temporary_directory folder, other;
    for (const harness::temporary_directory *each : {&folder, &other}) {
        // A real path can be resolved only for a file that exists, so both folders get a one-byte
        // file under the library's name.
        std::ofstream(each->file("libSDL-1.2.so.0")).put('\n');
    }
    harness::runtime classic = runtime_named("classic");
    // The added "/." makes the folder's text differ from its real path. A host that compared the
    // texts as given would reject the right library here.
    classic.sdl_dir = folder.path() + "/.";
    const std::unique_ptr<harness::host> host = harness::make_host(classic);
    EXPECT_EQ(host->loaded_problem({folder.file("libSDL-1.2.so.0"), gl}), "");
    const std::string elsewhere = other.file("libSDL-1.2.so.0");
    // The folder is reported by its real path, without the "/.", and the library that was loaded
    // by the path it was given with.
    EXPECT_EQ(host->loaded_problem({elsewhere, gl}),
              "expected libSDL-1.2 from " + std::filesystem::canonical(folder.path()).string() +
                  "/, but " + elsewhere + " was loaded");
}

// What starts the program, where its trace comes from and the video driver it uses: the
// observer's host for each Linux runtime, as it is or wrapped; Wine's for the Windows build.
TEST(host, of_each_runtime_starts_traces_and_draws_as_its_platform_does)
{
    // An asked-for video driver passes through these hosts unchanged; the Windows one below
    // answers windib even when asked for x11.
    for (const char *name : {"compat", "sdl3", "classic"}) {
        const std::unique_ptr<harness::host> host = harness::make_host(runtime_named(name));
        EXPECT_EQ(host->command({"--x"}), (std::vector<std::string>{"/build/triangle", "--x"}))
            << name;
        EXPECT_EQ(host->source(), harness::call_source::observer) << name;
        EXPECT_EQ(host->video_driver("wayland"), "wayland") << name;
        EXPECT_TRUE(host->traits().passes_signals) << name;
        EXPECT_EQ(host->traits().companion, "") << name;
    }
    const std::unique_ptr<harness::host> valgrind =
        harness::make_host(runtime_named("compat", {"valgrind", "-q"}));
    // The wrapper's words come first, in their order, then the program; with no arguments nothing
    // follows it.
    EXPECT_EQ(valgrind->command({}),
              (std::vector<std::string>{"valgrind", "-q", "/build/triangle"}));

    // The zip is run by triangle-wine, whatever the wrapper, on Windows' own video driver.
    const std::unique_ptr<harness::host> wine =
        harness::make_host(runtime_named("windows", {"valgrind"}));
    const std::vector<std::string> command = wine->command({"--x"});
    // Fatal, because the lines below index three words and would read past the end of a shorter
    // command.
    ASSERT_EQ(command.size(), 3U);
    // The runner's own path is not fixed here: it only has to be something other than the wrapper.
    // The two words after it are compared exactly.
    EXPECT_NE(command[0], "valgrind");
    EXPECT_EQ((std::vector<std::string>{command[1], command[2]}),
              (std::vector<std::string>{"/build/triangle", "--x"}));
    EXPECT_EQ(wine->source(), harness::call_source::wine);
    EXPECT_EQ(wine->video_driver("x11"), "windib");
    const harness::host_traits traits = wine->traits();
    EXPECT_FALSE(traits.passes_signals);
    EXPECT_FALSE(traits.keeps_every_motion);
    EXPECT_TRUE(traits.composes_dead_keys);
    EXPECT_TRUE(traits.keeps_its_own_locks);
    EXPECT_TRUE(traits.has_own_runner);
    EXPECT_EQ(traits.companion, "wineserver");
}

// Under QEMU's user emulation the loader's variables go to the guest alone, through
// QEMU_SET_ENV, and every wait takes ten times longer; under another wrapper they stay.
TEST(host, under_emulation_gives_the_loaders_variables_to_the_guest_and_waits_longer)
{
    // The emulator is known by the wrapper's first word; the words after it are its arguments and
    // must reach the command unchanged.
    harness::runtime emulated =
        runtime_named("compat", {"/usr/bin/qemu-aarch64-static", "-L", "/sysroot"});
    emulated.sdl_dir = "/sysroot/sdl";
    const std::unique_ptr<harness::host> host = harness::make_host(emulated);
    EXPECT_TRUE(host->traits().emulated);
    // Two seconds become twenty, and the native hosts below must leave the same two seconds as
    // they are.
    EXPECT_EQ(host->patience(std::chrono::seconds(2)), std::chrono::seconds(20));
    const harness::environment_changes changes = host->environment("/run/calls.log", "/run");
    // QEMU splits this variable at commas, so both settings travel in one value, the observer
    // first and the SDL folder second.
    EXPECT_EQ(changes.at("QEMU_SET_ENV"),
              "LD_PRELOAD=/build/libtriangle_observer.so,LD_LIBRARY_PATH=/sysroot/sdl");
    // at() throws for a missing key, so the entry has to be there and hold no value. Leaving the
    // variable out of the changes would not pass.
    EXPECT_EQ(changes.at("LD_PRELOAD"), std::nullopt);
    EXPECT_EQ(changes.at("LD_LIBRARY_PATH"), std::nullopt);
    EXPECT_EQ(changes.at("TRIANGLE_OBSERVER_LOG"), "/run/calls.log");
    EXPECT_EQ(host->command({}), (std::vector<std::string>{"/usr/bin/qemu-aarch64-static", "-L",
                                                           "/sysroot", "/build/triangle"}));

    // The third wrapper holds an emulator's name, but not at the start of its file name, and has
    // to count as native.
    for (const std::vector<std::string> &wrapper :
         std::vector<std::vector<std::string>>{{}, {"valgrind"}, {"/opt/not-qemu-aarch64"}}) {
        harness::runtime native = runtime_named("compat", wrapper);
        native.sdl_dir = "/sdl";
        const std::unique_ptr<harness::host> same = harness::make_host(native);
        // front() is undefined on an empty vector, so the case with no wrapper is told apart
        // first.
        const std::string words = wrapper.empty() ? "no wrapper" : wrapper.front();
        EXPECT_FALSE(same->traits().emulated) << words;
        EXPECT_EQ(same->patience(std::chrono::seconds(2)), std::chrono::seconds(2)) << words;
        const harness::environment_changes kept = same->environment("/run/calls.log", "/run");
        EXPECT_EQ(kept.at("LD_PRELOAD"), "/build/libtriangle_observer.so") << words;
        EXPECT_EQ(kept.at("LD_LIBRARY_PATH"), "/sdl") << words;
        // Counted rather than read with at(), because here the key must be absent altogether.
        EXPECT_EQ(kept.count("QEMU_SET_ENV"), 0U) << words;
    }
}

namespace
{

using page_facts = std::vector<std::pair<std::string, std::string>>;

// One run of the page's driver as page_problems() sees it: the program's calls, how the driver
// ended and the facts it wrote down.
struct page_case {
    const char *name;
    runs::run calls;
    // A negative number stands for a driver ended by a signal, which has no exit code; the test
    // turns it into signal 9.
    int driver_exit;
    page_facts facts;
    // What page_problems() says, each problem by how it begins, and the kind of each.
    std::vector<std::pair<std::string, harness::outcome>> problems;
};

// As for loaded_case, so that a failure prints the case's name.
void PrintTo(const page_case &page, std::ostream *out)
{
    *out << page.name;
}

// A page's run as the driver keeps it: it drew the frames of the exposure and a motion, and
// waits again; a page is never closed.
const runs::run page_waiting = runs::waiting("emscripten");
// Its first frame without the glFlush, as a broken trace (see shape_test.cpp).
const std::size_t page_first_flush = 16;

// The constants above must stay above: objects at namespace scope are initialized in the order
// they are defined in a file, and the cases copy and measure page_waiting. A driver that stopped
// while the trace is whole and the program idle is the harness's failure. The same stop is the
// program's once it ended, threw or left a broken trace, and the kind of the first problem tells
// these apart.
const page_case page_cases[] = {
    {"every_step_taken", page_waiting, 0, {{"title", "Mon premier programme OpenGL !"}}, {}},
    // The driver's own wait in vain is the harness's; what the program did is not.
    {"driver_stopped_with_the_program_idle",
     page_waiting,
     1,
     {{"problem", "waited 10000 ms in vain for chromium to start"}},
     {{"the driver did not take every step: waited", harness::outcome::harness_failed}}},
    {"driver_stopped_after_the_program_ended",
     runs::closed("emscripten"),
     1,
     {{"problem", "stopped waiting: the program ended"}},
     {{"the driver did not take every step: stopped", harness::outcome::failed},
      {"the program ended by itself", harness::outcome::failed}}},
    {"driver_stopped_after_an_exception",
     page_waiting,
     1,
     {{"exception", "RuntimeError: unreachable"}, {"problem", "the page threw"}},
     {{"the driver did not take every step", harness::outcome::failed},
      {"the page threw RuntimeError: unreachable", harness::outcome::failed}}},
    {"driver_stopped_on_a_broken_trace",
     runs::without(page_waiting, page_first_flush),
     1,
     {{"problem", "waited in vain"}},
     {{"the driver did not take every step", harness::outcome::failed}}},
    {"killed_driver_with_no_problem_said",
     page_waiting,
     -1,
     {},
     {{"the driver did not take every step", harness::outcome::harness_failed}}},
    {"not_back_in_its_wait",
     runs::without(page_waiting, page_waiting.size() - 1),
     0,
     {},
     {{"the program is not idle: 2 events got 2 frames, and it is not in its wait",
       harness::outcome::failed}}},
    {"the_page_says_a_message",
     page_waiting,
     0,
     {{"message", "This browser could not start WebGL"}},
     {{"the page says \"This browser could not start WebGL\"", harness::outcome::failed}}},
};

// Needs no browser: the trace is written to a file from the case's calls and read back as a page's
// log.
class page_judged : public ::testing::TestWithParam<page_case>
{
};

} // namespace

TEST_P(page_judged, by_the_drivers_end_the_facts_and_the_trace)
{
    const page_case &page = GetParam();
    harness::temporary_directory directory;
    // The stream is a temporary, closed and so flushed at the end of this statement, before
    // refresh() reads the file.
    std::ofstream(directory.file("calls.log")) << runs::logged(page.calls);
    harness::trace log(directory.file("calls.log"), harness::call_source::browser_page);
    log.refresh();
    harness::exit_status status = harness::exited_with(page.driver_exit);
    // exited_with() describes an ordinary exit, so a killed driver's status is built by hand.
    if (page.driver_exit < 0) {
        status = harness::exit_status();
        status.signal = 9;
    }
    const std::vector<harness::check> problems = harness::page_problems(page.facts, status, log);
    // Fatal, since the loop below indexes both lists by one count. The text after << is built only
    // when the sizes differ, and then lists every problem that was found.
    ASSERT_EQ(problems.size(), page.problems.size()) << [&] {
        std::string said;
        for (const harness::check &problem : problems) {
            said += "\n" + problem.problem();
        }
        return said;
    }();
    // The order counts too: what is said of the driver comes before what the page threw or how the
    // program ended.
    for (std::size_t i = 0; i < problems.size(); ++i) {
        EXPECT_EQ(problems[i].problem().rfind(page.problems[i].first, 0), 0u)
            << problems[i].problem();
        // The kind is compared apart from the text, because one beginning, "the driver did not
        // take every step", occurs with both kinds.
        EXPECT_EQ(problems[i].kind(), page.problems[i].second) << problems[i].problem();
    }
}

INSTANTIATE_TEST_SUITE_P(runs, page_judged, ::testing::ValuesIn(page_cases),
                         [](const auto &info) { return std::string(info.param.name); });
