// The Windows build as a user gets it: the zip's files, unpacked into a fresh folder and run
// under Wine in a fresh prefix on the private X display (see harness/wine.h). Every run's
// frames, its end and the modules it ran on are checked as on Linux, by the session; the
// input, the idle wait and the close are loop_test's, run on this build too.
#include "exit_codes.h"
#include "fixture.h"
#include "observed_api.h"
#include "wine.h"
#include "x_display.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace
{

// The program's calls, without the GL calls SDL.dll makes of its own while it opens the
// window: Wine shows every GL call of the process, and the forwarding SDL.dll reports
// SDL_SetVideoMode once it has returned, so those come before it. Any other GL call after it
// is kept, and so is any of the program's own GL calls, wherever it comes.
std::vector<std::string> program_calls(const harness::trace &log)
{
    std::vector<std::string> result;
    bool opened = false;
    for (const harness::call &logged : log.calls()) {
        opened = opened || logged.is(harness::sdl_set_video_mode_record);
        if (opened || !logged.is(harness::gl_other_record)) {
            result.push_back(logged.readable());
        }
    }
    return result;
}

// What the run's notes say of one kind, in order.
std::vector<std::string> noted(const harness::trace &log, harness::record_id kind)
{
    std::vector<std::string> result;
    for (const harness::call &note : log.notes()) {
        if (note.is(kind)) {
            result.push_back(note.fields[0].text);
        }
    }
    return result;
}

// The folder the zip was unpacked into, for this session's runs.
std::filesystem::path program_folder(const harness::session &run)
{
    return std::filesystem::path(*run.environment().at("XDG_RUNTIME_DIR")) / "wine" / "triangle";
}

// The line a run that failed to start SDL's video must write, with the text SDL gave the
// program, as a Windows program writes a line (CR LF); empty if it never asked SDL why.
std::string video_failure_line(const harness::trace &log)
{
    for (const harness::call &logged : log.calls()) {
        if (const auto error = logged.sdl_error()) {
            return "triangle: cannot start SDL's video subsystem: " + *error + "\r\n";
        }
    }
    return "";
}

} // namespace

TEST_F(triangle_run, opens_its_captioned_fixed_640x480_window_with_the_triangle)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const harness::window_facts facts = run_->facts();
    EXPECT_EQ(facts.name, harness::caption);
    EXPECT_EQ(facts.net_name, harness::caption);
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

    const std::vector<std::string> opening = {
        // SDLmain's WinMain, before it calls main with the argument vector it built
        "SDL_Init 1048576 = 0",
        "SDL_Init 32 = 0",
        "SDL_WM_SetCaption \"" + harness::caption + "\" NULL",
        "SDL_SetVideoMode 640 480 32 2 = surface",
        "SDL_VideoDriverName = windib",
        "SDL_PushEvent type SDL_VIDEOEXPOSE = 0",
    };
    std::vector<std::string> expected = calls_of_a_run(opening, run_->log().events());
    expected.emplace_back("SDL_Quit"); // SDLmain's, at exit
    EXPECT_EQ(program_calls(run_->log()), expected);
}

TEST_F(triangle_run, accepts_arguments_with_spaces_and_other_letters_and_ignores_them)
{
    const std::vector<std::string> arguments = {"two words", "na\u00efve", "\u03bb", "--help", ""};
    ASSERT_NO_FATAL_FAILURE(start(arguments));
    ASSERT_EQ(run_->nudge(), "");
    EXPECT_EQ(run_->picture_problem(), "");
    ASSERT_EQ(run_->close(), "");
    // The process got them all, in the command line SDLmain builds main's vector from.
    const std::vector<std::string> lines = noted(run_->log(), harness::command_line_note_record);
    ASSERT_EQ(lines.size(), 1U) << run_->what_it_did();
    std::string exe = "Z:" + (program_folder(*run_) / "triangle.exe").string();
    std::replace(exe.begin(), exe.end(), '/', '\\');
    EXPECT_EQ(lines.front(), "\"" + exe + "\" \"two words\" na\u00efve \u03bb --help \"\"");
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

TEST_F(triangle_run, accepts_a_command_line_of_32_kb_and_records_its_start_cut)
{
    // Near the longest command line Windows takes (32,767 UTF-16 units): the forwarding
    // SDL.dll converts as much as its line holds, and its record is cut with the cut mark.
    std::string argument;
    while (argument.size() < 32000) {
        argument += "word\u03bb";
    }
    ASSERT_NO_FATAL_FAILURE(start({argument}));
    ASSERT_EQ(run_->nudge(), "");
    EXPECT_EQ(run_->picture_problem(), "");
    ASSERT_EQ(run_->close(), "");
    // The trace gives each call by value, read back from its line.
    std::vector<harness::call> lines;
    for (const harness::call &note : run_->log().notes()) {
        if (note.is(harness::command_line_note_record)) {
            lines.push_back(note);
        }
    }
    ASSERT_EQ(lines.size(), 1U) << run_->what_it_did();
    std::string exe = "Z:" + (program_folder(*run_) / "triangle.exe").string();
    std::replace(exe.begin(), exe.end(), '/', '\\');
    const std::string whole = "\"" + exe + "\" " + argument;
    const harness::field &kept = lines.front().fields[0];
    EXPECT_TRUE(kept.cut) << lines.front().text;
    EXPECT_GT(kept.text.size(), exe.size()) << lines.front().text;
    EXPECT_EQ(whole.rfind(kept.text, 0), 0U)
        << "not the start of the command line: " << lines.front().text;
    EXPECT_LE(lines.front().text.size() + 1, harness::line_size) << lines.front().text;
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
    EXPECT_EQ(noted(run_->log(), harness::written_note_record), std::vector<std::string>());
}

TEST_F(triangle_run, without_a_display_exits_1_with_its_line_on_the_error_stream)
{
    // Wine cannot make a window without an X display, so SDL cannot start its video driver.
    run_->launch({}, {{{"DISPLAY", std::nullopt}}});
    ASSERT_EQ(run_->wait_for_end(1, seconds(60)), "");
    const std::string line = video_failure_line(run_->log());
    ASSERT_NE(line, "") << "the program never asked SDL why; " << run_->what_it_did();
    // The line, as a Windows program writes text, on the standard error stream: not in a file
    // beside the program, as SDLmain's redirection would have it.
    EXPECT_EQ(run_->program_stderr(), line);
    EXPECT_EQ(run_->program_stdout(), "");
    EXPECT_FALSE(std::filesystem::exists(program_folder(*run_) / "stderr.txt"));
}

TEST(started_without_a_console, shows_its_failure_line_in_a_message_box_then_exits_1)
{
    // Started as Explorer starts it, with no console and no standard streams, the program's
    // line would reach no one. SDL.dll has no video driver of this name, so SDL cannot start,
    // and Wine's display stays up to show the box.
    harness::temporary_directory directory;
    harness::x_display display(directory.path());
    const harness::runtime windows = harness::runtime::from_environment();
    const std::string runtime_dir = directory.file("runtime");
    ASSERT_EQ(mkdir(runtime_dir.c_str(), 0700), 0);
    harness::environment_changes changes =
        harness::make_wine_host(windows)->environment(directory.file("calls.log"), runtime_dir);
    for (const auto &[name, value] : display.client_environment()) {
        changes[name] = value;
    }
    changes["SDL_VIDEODRIVER"] = "nosuchdriver";
    harness::process wine;
    wine.start(harness::wine_runner(), {"--without-console", windows.program}, changes,
               directory.file("stdout"), directory.file("stderr"));
    const auto what_it_wrote = [&] {
        return "it wrote:\n" + harness::read_file(directory.file("stdout")) + "and on stderr:\n" +
               harness::read_file(directory.file("stderr"));
    };

    // The box: a window with the caption as its title, on the X display, which
    // without-console.exe has read (into the run's folder, until the run ends).
    const std::string reported = runtime_dir + "/wine/stdout";
    std::optional<harness::window_id> box;
    harness::poll_until(std::chrono::seconds(60), [&] {
        box = display.find_window(harness::caption);
        return (box.has_value() && std::filesystem::exists(reported) &&
                harness::read_file(reported).find('\n') != std::string::npos) ||
               !wine.running();
    });
    ASSERT_TRUE(box.has_value()) << "no window titled \"" << harness::caption << "\" showed; "
                                 << what_it_wrote();
    EXPECT_EQ(display.facts(*box).net_name, harness::caption);
    // Its button dismisses it, and then the program ends.
    EXPECT_TRUE(wine.running()) << "the program ended with its box shown; " << what_it_wrote();
    display.press_key(*box, "Return");
    const std::optional<harness::exit_status> status = wine.wait_for_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value())
        << "Return on the box did not end the program; " << what_it_wrote();
    EXPECT_EQ(*status, harness::exited_with(1)) << what_it_wrote();

    // The box's text, as without-console.exe read it from the dialog (and wrote it, as Windows
    // writes text, with CR LF): the program's line.
    harness::trace log(directory.file("calls.log"), harness::call_source::wine);
    log.refresh();
    const std::string line = video_failure_line(log);
    ASSERT_NE(line, "") << "the program never asked SDL why; " << what_it_wrote();
    EXPECT_EQ(harness::read_file(directory.file("stdout")),
              "message box: " + harness::caption + ": " + line);
    // A failed start writes no file either: the folder holds only what was unpacked.
    std::set<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(
             std::filesystem::path(runtime_dir) / "wine" / "triangle")) {
        files.insert(entry.path().filename().string());
    }
    const std::set<std::string> unpacked = {"LICENSE.txt", "README.txt",  "SDL-LICENSE.txt",
                                            "SDL.dll",     "SDLreal.dll", "triangle.exe"};
    EXPECT_EQ(files, unpacked);
}

TEST_F(triangle_run, from_a_terminal_shows_its_failure_as_the_line_alone)
{
    // The same failure with a standard error stream to write to, on a display that could show
    // a box: the line, and no box that would keep the program from ending.
    run_->launch({}, {{{"SDL_VIDEODRIVER", "nosuchdriver"}}});
    ASSERT_EQ(run_->wait_for_end(1, seconds(60)), "");
    const std::string line = video_failure_line(run_->log());
    ASSERT_NE(line, "") << "the program never asked SDL why; " << run_->what_it_did();
    EXPECT_EQ(run_->program_stderr(), line);
}

namespace
{

// The zip as it ships, with its triangle.exe unpacked on its own.
class windows_zip : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const harness::command_result extracted =
            harness::run_command("unzip", {"-q", zip_, "triangle.exe", "-d", unpacked_.path()});
        ASSERT_EQ(extracted.status, harness::exited_with(0)) << extracted.errors;
    }
    std::string exe() const
    {
        return unpacked_.file("triangle.exe");
    }

    const std::string zip_ = harness::runtime::from_environment().program;
    harness::temporary_directory unpacked_;
};

} // namespace

TEST_F(windows_zip, holds_the_program_its_sdl_the_readme_and_the_licences_and_nothing_else)
{
    const harness::command_result listed = harness::run_command("unzip", {"-Z1", zip_});
    ASSERT_EQ(listed.status, harness::exited_with(0)) << listed.errors;
    EXPECT_EQ(listed.output, "LICENSE.txt\nREADME.txt\nSDL-LICENSE.txt\nSDL.dll\ntriangle.exe\n");

    // The exe needs SDL.dll and Windows' own DLLs, nothing that the zip would have to add.
    const harness::command_result dump =
        harness::run_command("x86_64-w64-mingw32-objdump", {"-p", exe()});
    ASSERT_EQ(dump.status, harness::exited_with(0)) << dump.errors;
    std::set<std::string> imported;
    const std::string marker = "DLL Name: ";
    for (std::size_t at = dump.output.find(marker); at != std::string::npos;
         at = dump.output.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        imported.insert(dump.output.substr(start, dump.output.find('\n', start) - start));
    }
    const std::set<std::string> expected = {"KERNEL32.dll", "msvcrt.dll", "OPENGL32.dll", "SDL.dll",
                                            "USER32.dll"};
    EXPECT_EQ(imported, expected);
}

TEST_F(windows_zip, exe_carries_the_icon_group_sdl_app_with_the_programs_icon)
{
    // The icon Explorer shows for the exe, and SDL 1.2 gives the window.
    const harness::command_result checked =
        harness::run_command(TRIANGLE_SOURCE_DIR "/tests/check-exe-icon",
                             {exe(), TRIANGLE_SOURCE_DIR "/packaging/icons/triangle.ico"});
    EXPECT_EQ(checked.status, harness::exited_with(0)) << checked.output << checked.errors;
}

// The forwarding SDL.dll exports its own functions for the calls that harness/observed_api.h
// gives it, and forwards every other export to the real SDL.dll.
TEST(forwarding_dll, wraps_the_observed_calls_of_the_table_and_forwards_the_rest)
{
    const harness::command_result dump =
        harness::run_command(TRIANGLE_MINGW_OBJDUMP, {"-p", TRIANGLE_FORWARDING_SDL});
    ASSERT_EQ(dump.status.describe(), "exit status 0") << dump.errors;
    // "[   0] +base[   1] 23e0 Export RVA" or "... Forwarder RVA -- SDLreal.NAME", by index,
    // and the names by the same index: "\t[   0] SDL_AddTimer".
    const std::regex address(
        R"(^\s*\[ *(\d+)\] \+base\[ *\d+\] +[0-9a-f]+ (Export|Forwarder) RVA)");
    const std::regex name(R"(^\t\[ *(\d+)\] ([A-Za-z_0-9]+)$)");
    std::map<std::string, bool> own; // by index: whether the DLL holds the function itself
    std::set<std::string> wrapped, exported;
    std::istringstream lines(dump.output);
    bool names = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        names = names || line.find("[Ordinal/Name Pointer] Table") != std::string::npos;
        if (std::regex_search(line, match, address)) {
            own[match[1]] = match[2] == "Export";
        } else if (names && std::regex_search(line, match, name)) {
            exported.insert(match[2]);
            if (own[match[1]]) {
                wrapped.insert(match[2]);
            }
        }
    }
    ASSERT_GT(exported.size(), wrapped.size()) << "no forwarded export in:\n" << dump.output;
    std::set<std::string> expected;
    for (const harness::observed_call &call : harness::observed_calls) {
        if (call.dll) {
            expected.insert(call.name);
        }
    }
    EXPECT_EQ(wrapped, expected) << dump.output;
}

namespace
{

// What keeps triangle-wine from doing its part: each by the setting that causes it, and what
// its one line then names.
struct wine_fault {
    const char *name;
    const char *variable;
    std::string value; // under the run's folder where it starts with "/"
    std::string named;
};

void PrintTo(const wine_fault &fault, std::ostream *out)
{
    *out << fault.name;
}

const wine_fault wine_faults[] = {
    {"no_forwarder_to_copy", "TRIANGLE_WINE_FORWARDER", "/no-such/SDL.dll", "/no-such/SDL.dll"},
    {"a_trace_that_cannot_be_opened", "TRIANGLE_OBSERVER_LOG", "/no-such/calls.log",
     "cannot open the trace "},
    // A file where the folder of its run should go.
    {"a_runtime_folder_that_is_a_file", "XDG_RUNTIME_DIR", "/file", "/file/wine"},
};

class triangle_wine : public ::testing::TestWithParam<wine_fault>
{
};

} // namespace

TEST_P(triangle_wine, exits_125_naming_what_kept_it_from_running_the_program)
{
    harness::temporary_directory directory;
    const harness::runtime windows = harness::runtime::from_environment();
    const std::string runtime_dir = directory.file("runtime");
    ASSERT_EQ(mkdir(runtime_dir.c_str(), 0700), 0);
    {
        std::ofstream file(directory.file("file"));
    }
    const std::unique_ptr<harness::host> host = harness::make_wine_host(windows);
    harness::environment_changes changes =
        host->environment(directory.file("calls.log"), runtime_dir);
    // Were it to run the program, no display would keep it from ending.
    changes["DISPLAY"] = std::nullopt;
    const wine_fault &fault = GetParam();
    changes[fault.variable] = directory.path() + fault.value;
    const std::vector<std::string> command = host->command({});
    const harness::command_result result =
        harness::run_command(command.front(), {command.begin() + 1, command.end()}, changes);
    EXPECT_EQ(result.status, harness::exited_with(harness::exit_harness_failed)) << result.errors;
    EXPECT_EQ(result.errors.rfind("triangle-wine: ", 0), 0U) << result.errors;
    const std::string named =
        fault.named.front() == '/' ? directory.path() + fault.named : fault.named;
    EXPECT_NE(result.errors.find(named), std::string::npos) << "does not name " << named << ":\n"
                                                            << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(faults, triangle_wine, ::testing::ValuesIn(wine_faults),
                         [](const auto &info) { return std::string(info.param.name); });
