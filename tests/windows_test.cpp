// The Windows build as a user gets it: the zip's files, unpacked into a fresh folder and run
// under Wine in a fresh prefix on the private X display (see harness/wine.h). Every run's
// frames, its end and the modules it ran on are checked as on Linux, by the session.
#include "fixture.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>

namespace
{

const std::string caption = "Mon premier programme OpenGL !";

std::vector<std::string> texts(const std::vector<harness::call> &calls)
{
    std::vector<std::string> result;
    for (const harness::call &logged : calls) {
        result.push_back(logged.text);
    }
    return result;
}

// The program's calls, without the GL calls SDL.dll makes of its own while it opens the
// window: Wine shows every GL call of the process, and the forwarding SDL.dll reports
// SDL_SetVideoMode once it has returned, so those come before it.
std::vector<std::string> program_calls(const harness::trace &log)
{
    std::vector<std::string> result;
    bool opened = false;
    for (const std::string &text : texts(log.calls())) {
        opened = opened || text.compare(0, 17, "SDL_SetVideoMode ") == 0;
        if (opened || text.compare(0, 2, "gl") != 0) {
            result.push_back(text);
        }
    }
    return result;
}

// The folder the zip was unpacked into, for this session's runs.
std::filesystem::path program_folder(const harness::session &run)
{
    return std::filesystem::path(*run.environment().at("XDG_RUNTIME_DIR")) / "wine" / "triangle";
}

} // namespace

TEST_F(triangle_run, opens_its_captioned_fixed_640x480_window_with_the_triangle)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const harness::window_facts facts = run_->x().client().facts(run_->window());
    EXPECT_EQ(facts.name, caption);
    EXPECT_EQ(facts.net_name, caption);
    EXPECT_EQ(facts.width, 640);
    EXPECT_EQ(facts.height, 480);
    EXPECT_TRUE(facts.has_min_size && facts.has_max_size) << "WM_NORMAL_HINTS fix no size";
    EXPECT_EQ(std::make_pair(facts.min_width, facts.min_height), std::make_pair(640, 480));
    EXPECT_EQ(std::make_pair(facts.max_width, facts.max_height), std::make_pair(640, 480));
    EXPECT_EQ(run_->picture_problem(), "");
}

TEST_F(triangle_run, makes_exactly_its_calls_with_sdlmain_around_main)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(run_->nudge(), "");
    ASSERT_EQ(run_->close(), "");

    std::vector<std::string> expected = {
        // SDLmain's WinMain, before it calls main with the argument vector it built
        "SDL_Init 1048576 = 0",
        "SDL_Init 32 = 0",
        "SDL_WM_SetCaption \"" + caption + "\" NULL",
        "SDL_SetVideoMode 640 480 32 2 = surface",
        "SDL_VideoDriverName = windib",
        "SDL_PushEvent type 17 = 0",
    };
    for (int type : run_->log().events()) {
        expected.emplace_back("SDL_WaitEvent");
        expected.push_back("SDL_WaitEvent = 1 type " + std::to_string(type));
        expected.insert(expected.end(), harness::frame_calls().begin(),
                        harness::frame_calls().end());
    }
    expected.emplace_back("SDL_Quit");
    expected.emplace_back("SDL_Quit"); // SDLmain's, at exit
    EXPECT_EQ(program_calls(run_->log()), expected);
}

namespace
{

struct input_case {
    const char *name;
    void (*send)(harness::session &);
    std::vector<int> expected_types; // each must be delivered
};

void PrintTo(const input_case &input, std::ostream *out)
{
    *out << input.name;
}

// Wine gives SDL a press and a release for each key and each button.
const input_case inputs[] = {
    {"escape_key",
     [](harness::session &run) { run.screen().press_key(run.window(), "Escape"); },
     {harness::sdl_key_down, harness::sdl_key_up}},
    {"return_key",
     [](harness::session &run) { run.screen().press_key(run.window(), "Return"); },
     {harness::sdl_key_down, harness::sdl_key_up}},
    {"letter_key",
     [](harness::session &run) { run.screen().press_key(run.window(), "q"); },
     {harness::sdl_key_down, harness::sdl_key_up}},
    {"left_click",
     [](harness::session &run) {
         run.screen().move_pointer(run.window(), 320, 240);
         run.screen().click(run.window(), 1);
     },
     {harness::sdl_mouse_button_down, harness::sdl_mouse_button_up}},
    {"right_click",
     [](harness::session &run) {
         run.screen().move_pointer(run.window(), 10, 10);
         run.screen().click(run.window(), 3);
     },
     {harness::sdl_mouse_button_down, harness::sdl_mouse_button_up}},
    {"pointer_motion",
     [](harness::session &run) { run.screen().move_pointer(run.window(), 600, 400); },
     {harness::sdl_mouse_motion}},
};

class windows_input : public triangle_run, public ::testing::WithParamInterface<input_case>
{
};

} // namespace

TEST_P(windows_input, is_drawn_and_does_not_end_the_program)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::size_t before = run_->log().events().size();
    GetParam().send(*run_);
    ASSERT_EQ(run_->wait_until_handled(before, GetParam().expected_types), "");
    EXPECT_EQ(run_->picture_problem(), "");
    EXPECT_EQ(run_->close(), "");
}

INSTANTIATE_TEST_SUITE_P(events, windows_input, ::testing::ValuesIn(inputs),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(triangle_run, ends_with_one_last_frame_and_exit_0_when_closed)
{
    ASSERT_NO_FATAL_FAILURE(start());
    run_->screen().request_close(run_->window());
    EXPECT_EQ(run_->wait_for_clean_end(), "");
}

TEST_F(triangle_run, draws_nothing_while_no_event_arrives_on_windows)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // As on Linux, the one watch of a fixed length: idleness can only be seen over time.
    ASSERT_EQ(run_->wait_for("a second without a call",
                             [](const harness::trace &log) { return log.quiet_for(seconds(1)); }),
              "");
    EXPECT_TRUE(run_->log().waiting()) << run_->what_it_did();
}

TEST_F(triangle_run, accepts_arguments_with_spaces_and_other_letters_and_ignores_them)
{
    const std::vector<std::string> arguments = {"two words", "na\u00efve", "\u03bb", "--help", ""};
    ASSERT_NO_FATAL_FAILURE(start(arguments));
    ASSERT_EQ(run_->nudge(), "");
    EXPECT_EQ(run_->picture_problem(), "");
    ASSERT_EQ(run_->close(), "");
    // The process got them all, in the command line SDLmain builds main's vector from.
    const std::vector<std::string> &notes = run_->log().notes();
    ASSERT_FALSE(notes.empty()) << run_->what_it_did();
    EXPECT_NE(notes.front().find("\\\"two words\\\" na\u00efve \u03bb --help \\\"\\\"\""),
              std::string::npos)
        << notes.front();
    // And the run went as one without them: the same calls up to the first event.
    const std::vector<std::string> with = program_calls(run_->log());
    harness::session without(runtime_);
    ASSERT_EQ(without.start(), "");
    ASSERT_EQ(without.close(), "");
    const std::vector<std::string> plain = program_calls(without.log());
    const auto first_wait = [](const std::vector<std::string> &calls) {
        return std::vector<std::string>(calls.begin(),
                                        std::find(calls.begin(), calls.end(), "SDL_WaitEvent"));
    };
    EXPECT_EQ(first_wait(with), first_wait(plain));
    EXPECT_EQ(without.finish(), "");
}

TEST_F(triangle_run, writes_no_file_in_a_normal_run)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(run_->nudge(), "");
    ASSERT_EQ(run_->close(), "");
    // Beside itself: the zip's files, with the forwarding SDL.dll the tests add.
    std::set<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(program_folder(*run_))) {
        files.insert(entry.path().filename().string());
    }
    const std::set<std::string> unpacked = {"LICENSE.txt", "README.txt",  "SDL-LICENSE.txt",
                                            "SDL.dll",     "SDLreal.dll", "triangle.exe"};
    EXPECT_EQ(files, unpacked);
    // Anywhere else outside Wine's prefix: no file opened to be written.
    for (const harness::call &logged : run_->log().calls()) {
        EXPECT_EQ(logged.text.find("NtCreateFile for writing"), std::string::npos) << logged.text;
    }
}

TEST_F(triangle_run, without_a_display_exits_1_with_its_line_on_the_error_stream)
{
    // Wine cannot make a window without an X display, so SDL cannot start its video driver.
    run_->launch({}, {{{"DISPLAY", std::nullopt}}});
    ASSERT_EQ(run_->wait_for_end("exit status 1", seconds(60)), "");
    const std::vector<harness::call> &calls = run_->log().calls();
    const auto error = std::find_if(calls.begin(), calls.end(), [](const harness::call &logged) {
        return logged.sdl_error().has_value();
    });
    ASSERT_NE(error, calls.end()) << "the program never asked SDL why; " << run_->what_it_did();
    // The line, as a Windows program writes text, on the standard error stream: not in a file
    // beside the program, as SDLmain's redirection would have it.
    EXPECT_EQ(run_->program_stderr(),
              "triangle: cannot start SDL's video subsystem: " + *error->sdl_error() + "\r\n");
    EXPECT_EQ(run_->program_stdout(), "");
    EXPECT_FALSE(std::filesystem::exists(program_folder(*run_) / "stderr.txt"));
}

TEST(windows_zip, holds_the_program_its_sdl_the_readme_and_the_licences_and_nothing_else)
{
    const std::string zip = harness::runtime::from_environment().program;
    const harness::command_result listed = harness::run_command("unzip", {"-Z1", zip});
    ASSERT_TRUE(listed.status.exited && listed.status.code == 0) << listed.errors;
    EXPECT_EQ(listed.output, "LICENSE.txt\nREADME.txt\nSDL-LICENSE.txt\nSDL.dll\ntriangle.exe\n");

    // The exe needs SDL.dll and Windows' own DLLs, nothing that the zip would have to add.
    harness::temporary_directory unpacked;
    const harness::command_result extracted =
        harness::run_command("unzip", {"-q", zip, "triangle.exe", "-d", unpacked.path()});
    ASSERT_TRUE(extracted.status.exited && extracted.status.code == 0) << extracted.errors;
    const harness::command_result dump =
        harness::run_command("x86_64-w64-mingw32-objdump", {"-p", unpacked.file("triangle.exe")});
    ASSERT_TRUE(dump.status.exited && dump.status.code == 0) << dump.errors;
    std::set<std::string> imported;
    const std::string marker = "DLL Name: ";
    for (std::size_t at = dump.output.find(marker); at != std::string::npos;
         at = dump.output.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        imported.insert(dump.output.substr(start, dump.output.find('\n', start) - start));
    }
    const std::set<std::string> expected = {"KERNEL32.dll", "msvcrt.dll", "OPENGL32.dll",
                                            "SDL.dll"};
    EXPECT_EQ(imported, expected);
}
