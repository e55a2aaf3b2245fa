// The shape every run must keep (harness/shape.cpp), judged on made-up runs: a right run of
// each source passes, and each wrong kind fails with the call, the part of the run and what
// belongs there instead.
#include "runs.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace
{

using harness::call_source;
using namespace runs;

// What the shape makes of a whole run.
harness::check problem_of(call_source source, const run &calls)
{
    // The shape carries its place in the run from call to call, so a run is judged by a fresh one,
    // given the calls in logged order. Calls after a break are still fed to it, and the tests
    // expect the answer to stay with the first one out of place.
    harness::run_shape shape(source);
    for (const harness::call &logged : calls) {
        shape.take(logged);
    }
    return shape.problem();
}

// The place of a call in the runs of runs.h: start_up() takes 4 calls and exposure() 1, so
// the first turn starts at 5; a turn is the wait, its event and the frame's 11 calls.
constexpr std::size_t first_turn = 5, turn_size = 13;
// 5 + 13 = 18, the index just past the first frame's swap. A call inserted here stands between
// that swap and the next wait. waiting() and closed() share their first 31 calls, so the place
// holds in both.
constexpr std::size_t second_turn = first_turn + turn_size;
// 18 + 13 = 31, the last index of waiting()'s 32 calls. Removing it leaves a run that stops right
// after the second frame. In closed() the same index is the wait of the third turn, which the quit
// event follows.
constexpr std::size_t last_wait = second_turn + turn_size; // in waiting()
// The 2 skips the wait and its event, so the frame starts at 7 with glClear; 9 calls on, glFlush
// is at 16, with glEnd at 15 before it and the swap at 17 after it. If the frame's calls change,
// turn_size and these offsets must change with them.
constexpr std::size_t first_flush = first_turn + 2 + 9, first_end = first_flush - 1;

// The Windows build's run under Wine: the entry module's SDL_Init first, SDL.dll's own GL
// calls while SDL_SetVideoMode opens the window, and the entry module's SDL_Quit last.
run under_wine(const run &main, bool opens_window = true)
{
    // Index 2 of main is its SDL_SetVideoMode record. That record holds the call's result, so it
    // can only follow the GL calls made while the window opens. A failed start has no such call,
    // and index 2 there would fall before its SDL_Quit, hence opens_window. A test's own insertion
    // goes into main before this wrapping: afterwards the places beyond index 2 are two further
    // on, one for the entry module's SDL_Init and one for the GL call.
    return entry_start() + (opens_window ? with(main, 2, sdl_dll_gl()) : main) + entry_end();
}

struct shape_case {
    // It becomes the last part of the test's name, so it must be unique in its table and keep to
    // letters, digits and underscores, which GoogleTest requires.
    const char *name;
    // Decides which calls are allowed: under wine the entry module's calls must surround main's,
    // while the same calls in an observer run are out of place.
    call_source source;
    run calls;
    const char *problem; // "" for a run that keeps the shape
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of shape_case.
// Without it, a row would be printed as its raw bytes.
void PrintTo(const shape_case &each, std::ostream *out)
{
    *out << each.name;
}

// The rows are built during static initialisation, so a text that records.h cannot read throws
// before main and ends the whole test program, not one test. Wrong runs are right ones with one
// edit: inserting a glVertex2d at first_end pushes glEnd from 15 to 16, and removing then
// inserting at first_turn + 2 replaces glClear. Events in the messages count from 1, so a call at
// second_turn comes after the frame of event 1.
const shape_case shapes[] = {
    // Right runs, of each source.
    {"closed", call_source::observer, closed(), ""},
    {"waiting", call_source::observer, waiting(), ""},
    {"failed_start", call_source::observer, failed_start(), ""},
    {"failed_video_mode", call_source::observer,
     calls({"SDL_Init 32 = 0", R"(SDL_WM_SetCaption "Mon premier programme OpenGL !" NULL)",
            "SDL_SetVideoMode 640 480 32 2 = NULL", R"(SDL_GetError = "no mode")",
            R"(SDL_GetError = "no mode")", "SDL_Quit",
            R"(fprintf stderr "triangle: cannot open the OpenGL window: no mode\n")"}),
     ""},
    {"driver_without_a_window", call_source::observer,
     start_up("offscreen") +
         calls({"SDL_Quit", R"(fprintf stderr "triangle: no display to show the window on\n")"}),
     ""},
    {"failed_wait", call_source::observer,
     start_up() + exposure() + turn(harness::sdl_video_expose) +
         calls({"SDL_WaitEvent", "SDL_WaitEvent = 0", R"(SDL_GetError = "lost")", "SDL_Quit",
                R"(fprintf stderr "triangle: cannot wait for the next event: lost\n")"}),
     ""},
    {"wine_closed", call_source::wine, under_wine(closed("windib")), ""},
    {"wine_failed_start", call_source::wine, under_wine(failed_start(), false), ""},
    {"page_waiting", call_source::browser_page, waiting("emscripten"), ""},

    // Wrong runs, one of each kind.
    {"call_between_the_swap_and_the_wait", call_source::observer,
     with(waiting(), second_turn, calls({"SDL_Delay 10"})),
     R"("SDL_Delay 10" came after the frame of event 1 (SDL_VIDEOEXPOSE), where the next )"
     "SDL_WaitEvent belongs"},
    {"frame_missing_a_call", call_source::observer, without(waiting(), first_flush),
     R"("SDL_GL_SwapBuffers" came in the frame of event 1 (SDL_VIDEOEXPOSE), where "glFlush" )"
     "belongs"},
    {"frame_with_an_extra_call", call_source::observer,
     with(waiting(), first_end, calls({"glVertex2d 0 0"})),
     R"("glVertex2d 0 0" came in the frame of event 1 (SDL_VIDEOEXPOSE), where "glEnd" belongs)"},
    {"frame_call_with_another_value", call_source::observer,
     with(without(waiting(), first_turn + 2), first_turn + 2, calls({"glClear 16640"})),
     R"("glClear 16640" came in the frame of event 1 (SDL_VIDEOEXPOSE), where "glClear 16384" )"
     "belongs"},
    {"page_frame_missing_a_call", call_source::browser_page,
     without(waiting("emscripten"), first_flush),
     R"("SDL_GL_SwapBuffers" came in the frame of event 1 (SDL_VIDEOEXPOSE), where "glFlush" )"
     "belongs"},
    {"start_up_without_the_caption", call_source::observer, without(closed(), 1),
     R"("SDL_SetVideoMode 640 480 32 2 = surface" came during start-up, where )"
     "SDL_WM_SetCaption belongs"},
    {"call_after_a_failed_step", call_source::observer,
     with(failed_start(), 1, calls({R"(SDL_WM_SetCaption "Mon premier programme OpenGL !" NULL)"})),
     R"("SDL_WM_SetCaption "Mon premier programme OpenGL !" NULL" came after the failed step )"
     R"("SDL_Init 32 = -1", where SDL_GetError or SDL_Quit belongs)"},
    {"second_push", call_source::observer, with(waiting(), first_turn, exposure()),
     R"("SDL_PushEvent type SDL_VIDEOEXPOSE = 0" came before the first event, where the next )"
     "SDL_WaitEvent belongs"},
    {"quit_before_the_quit_event", call_source::observer,
     without(waiting(), last_wait) + calls({"SDL_Quit"}),
     R"("SDL_Quit" came after the frame of event 2 (SDL_MOUSEMOTION), where the next )"
     "SDL_WaitEvent belongs"},
    {"wait_after_the_quit_event", call_source::observer,
     without(closed(), closed().size() - 1) + calls({"SDL_WaitEvent"}),
     R"("SDL_WaitEvent" came after the frame of event 3 (SDL_QUIT), where SDL_Quit belongs)"},
    {"gl_call_outside_a_frame", call_source::observer,
     with(waiting(), first_turn - 1, calls({"glViewport"})),
     R"("glViewport" came after start-up, where the first frame's "SDL_PushEvent type )"
     R"(SDL_VIDEOEXPOSE" belongs)"},
    {"failure_line_without_a_failed_step", call_source::observer,
     closed() + calls({R"(fprintf stderr "triangle: done\n")"}),
     R"("fprintf stderr "triangle: done\n"" came after SDL_Quit, where the end, with nothing )"
     "written belongs"},

    // What only Windows has, where it does not belong.
    {"entry_module_init_on_linux", call_source::observer, entry_start() + closed(),
     R"("SDL_Init 32 = 0" came during start-up, where SDL_WM_SetCaption belongs)"},
    {"entry_module_quit_on_linux", call_source::observer, closed() + entry_end(),
     R"("SDL_Quit" came after SDL_Quit, where the end, with nothing written belongs)"},
    {"sdl_dll_gl_call_on_linux", call_source::observer, with(closed(), 2, sdl_dll_gl()),
     R"("glGetString 7939" came during start-up, where SDL_SetVideoMode belongs)"},
    {"wine_without_the_entry_module_init", call_source::wine, closed("windib") + entry_end(),
     R"("SDL_Init 32 = 0" came before main, where the entry module's "SDL_Init 1048576 = 0" )"
     "belongs"},
    {"wine_entry_module_init_in_main", call_source::wine,
     under_wine(with(closed("windib"), first_turn - 1, entry_start())),
     R"("SDL_Init 1048576 = 0" came after start-up, where the first frame's "SDL_PushEvent )"
     R"(type SDL_VIDEOEXPOSE" belongs)"},
    {"wine_entry_module_quit_twice", call_source::wine, under_wine(closed("windib")) + entry_end(),
     R"("SDL_Quit" came after the entry module's SDL_Quit, where the end belongs)"},
    {"wine_sdl_dll_gl_call_before_the_caption", call_source::wine,
     entry_start() + with(closed("windib"), 1, sdl_dll_gl()) + entry_end(),
     R"("glGetString 7939" came during start-up, where SDL_WM_SetCaption belongs)"},
    {"wine_sdl_dll_gl_call_once_the_window_is_open", call_source::wine,
     entry_start() + with(closed("windib"), 3, sdl_dll_gl()) + entry_end(),
     R"("glGetString 7939" came during start-up, where SDL_VideoDriverName belongs)"},
    {"wine_sdl_dll_gl_call_in_the_loop", call_source::wine,
     under_wine(with(closed("windib"), second_turn, sdl_dll_gl())),
     R"("glGetString 7939" came after the frame of event 1 (SDL_VIDEOEXPOSE), where the next )"
     "SDL_WaitEvent belongs"},
};

// Holds no state of its own; it gives the parameterised test its suite name and its row.
class shape : public ::testing::TestWithParam<shape_case>
{
};

} // namespace

TEST_P(shape, takes_a_right_run_and_names_the_first_call_out_of_place)
{
    // The whole message is compared, so a change to the shape's wording has to be made in the
    // table too.
    EXPECT_EQ(problem_of(GetParam().source, GetParam().calls), GetParam().problem);
}

// The lambda names a test after its row; otherwise GoogleTest would number them, and inserting a
// row would rename those after it.
INSTANTIATE_TEST_SUITE_P(runs, shape, ::testing::ValuesIn(shapes),
                         [](const auto &info) { return std::string(info.param.name); });

namespace
{

// In the order a row reads best, whatever padding it costs.
struct end_case { // NOLINT(clang-analyzer-optin.performance.Padding)
    const char *name;
    call_source source;
    run calls;
    // With none, no status can be checked, but the place where the run stopped still can: closed()
    // without its SDL_Quit is a wrong end even so.
    std::optional<int> exit_code; // none where it is not known
    // Changes the verdict for a run that stops in its wait. With waiting(), status 1 and true is a
    // right end, status 0 and true is a wrong status, and status 0 and false is an end in the wait
    // for event 3.
    bool runtime_may_end_it;
    // It is also empty for a run whose shape was already broken, so a caller needs problem() as
    // well as end_problem() to judge a run fully.
    const char *problem; // "" for a right end
};

void PrintTo(const end_case &each, std::ostream *out)
{
    *out << each.name;
}

// Most of the wrong ends keep a right order of calls and fail only by where they stop or by their
// status. A failed start needs both its failure line and status 1, a closed run status 0, and
// under wine main's SDL_Quit is not the last call, since the entry module's must follow.
const end_case ends[] = {
    {"closed_exit_0", call_source::observer, closed(), 0, false, ""},
    {"failed_exit_1", call_source::observer, failed_start(), 1, false, ""},
    {"wine_closed_exit_0", call_source::wine, under_wine(closed("windib")), 0, false, ""},
    {"page_never_ends", call_source::browser_page, waiting("emscripten"), std::nullopt, false, ""},
    // The runtime ends the process itself, with status 1, where the display went away.
    {"ended_by_the_runtime", call_source::observer, waiting(), 1, true, ""},
    // A run that broke its shape is judged by that break alone.
    {"broken_run", call_source::observer, with(waiting(), second_turn, calls({"SDL_Delay 10"})), 0,
     false, ""},

    {"closed_exit_1", call_source::observer, closed(), 1, false,
     "the program ended with exit status 1 after SDL_Quit, where exit status 0 belongs"},
    {"failed_exit_0", call_source::observer, failed_start(), 0, false,
     "the program ended with exit status 0 after the failure line, where exit status 1 belongs"},
    {"failed_without_its_line", call_source::observer,
     without(failed_start(), failed_start().size() - 1), 1, false,
     "the program ended after SDL_Quit, where the failure line on stderr belongs"},
    // An end that no one asked for: in the wait, where only the close ends a run.
    {"ended_in_the_wait", call_source::observer, waiting(), 0, false,
     "the program ended in the wait for event 3, where the wait's result belongs"},
    {"ended_before_its_sdl_quit", call_source::observer, without(closed(), closed().size() - 1),
     std::nullopt, false,
     "the program ended after the frame of event 3 (SDL_QUIT), where SDL_Quit belongs"},
    {"ended_by_the_runtime_with_status_0", call_source::observer, waiting(), 0, true,
     "the runtime's own end gives exit status 1, but the program ended in the wait for event 3 "
     "with exit status 0"},
    {"wine_ended_without_the_entry_module_quit", call_source::wine,
     entry_start() + with(closed("windib"), 2, sdl_dll_gl()), 0, false,
     "the program ended after SDL_Quit, where the entry module's SDL_Quit at exit belongs"},
};

class run_end : public ::testing::TestWithParam<end_case>
{
};

} // namespace

TEST_P(run_end, is_judged_where_the_run_stands)
{
    // Built here and not through problem_of(), because the end is asked of the same object that
    // took the calls. Within this body the variable hides the fixture class of the same name.
    harness::run_shape shape(GetParam().source);
    for (const harness::call &logged : GetParam().calls) {
        shape.take(logged);
    }
    // Asked only once the last call is taken, since the answer depends on the place reached: after
    // waiting()'s two events and third wait, that is the wait for event 3.
    EXPECT_EQ(shape.end_problem(GetParam().exit_code, GetParam().runtime_may_end_it),
              GetParam().problem);
}

// The prefix can be the same as the other suite's, because the suite's name follows it in the full
// test name.
INSTANTIATE_TEST_SUITE_P(runs, run_end, ::testing::ValuesIn(ends),
                         [](const auto &info) { return std::string(info.param.name); });
