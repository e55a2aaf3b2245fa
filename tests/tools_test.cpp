// The scripts and tools around the program, run as a user would run them.
#include "check.h"
#include "desktop.h"
#include "environment.h"
#include "picture.h"
#include "process.h"
#include "session.h"
#include "skip.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace
{

// Runs the project's scripts, its install and package steps and its benchmarks as separate
// processes, then judges them by exit status, by what they wrote on stdout and stderr, and by the
// files they left. Other tests hold the documents against the tree: measured figures against the
// commit they name, tables of variables against the code that reads them, links against files and
// headings. Most of the work happens in temporary folders, but some tests use the real source and
// build trees, so those share files such as the headless picture, the install manifest and the
// default benchmark report. A step that later lines depend on is asserted, and the rest is
// expected, so that one run shows several failures.
const std::string source_dir = TRIANGLE_SOURCE_DIR;
// The build tree under test. The tests read back fixed names in it: triangle.png,
// install_manifest.txt, CPackConfig.cmake and benchmarks.md. Tests that need a tree they can break
// or configure afresh make their own in a temporary folder.
const std::string binary_dir = TRIANGLE_BINARY_DIR;

// Where a picture that does not match is kept, as in the real-window suite.
std::string evidence(const std::string &name)
{
    // The path is relative, and the name alone keeps one picture apart from another, so each
    // caller passes a name of its own.
    return "evidence/tools/" + name;
}

// Runs a script of the project from `directory`, as a user working there would.
harness::command_result run_from(const std::string &directory, const std::string &script,
                                 const std::vector<std::string> &arguments,
                                 const harness::environment_changes &changes = {})
{
    // With sh -c, the first word after the command text becomes $0 and the rest become "$@". The
    // folder is therefore $0, and the script with its arguments is what exec runs. The && keeps
    // the script from running in the wrong folder when cd fails, exec makes the status the
    // script's own, and the quotes keep arguments with spaces whole.
    std::vector<std::string> command = {"-c", "cd \"$0\" && exec \"$@\"", directory, script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return harness::run_command("sh", command, changes);
}

// What a script said, on both streams, for failure messages.
std::string said(const harness::command_result &run)
{
    // Both streams are given because the scripts split what they say: the tests below look for
    // progress and errors on stderr, and for results such as a picture's path on stdout.
    return "it wrote:\n" + run.output + "and on stderr:\n" + run.errors;
}

} // namespace

TEST(screenshot, saves_the_triangle_and_matches_the_readme_picture)
{
    harness::temporary_directory directory;
    const std::string shot = directory.file("shot.png");
    const harness::command_result run =
        harness::run_command(source_dir + "/scripts/screenshot", {shot});
    // Asserted, since the lines below read the picture: after a failed run there may be no file to
    // read.
    ASSERT_EQ(run.status, harness::exited_with(0)) << run.errors;
    EXPECT_NE(run.output.find(shot), std::string::npos) << "it does not say where the picture is";

    const harness::picture picture = harness::read_png(shot);
    // compare_and_keep gives something equal to the empty string when the pictures agree.
    // Otherwise the failure shows what it returned, and the picture goes under the evidence name.
    EXPECT_EQ(harness::compare_and_keep(harness::triangle_of_size(640, 480), picture,
                                        evidence("screenshot")),
              "");
    // The same shot is held against the picture in the docs as well. A deliberate change to the
    // drawing has to update both the expected triangle and docs/triangle.png, or one of the two
    // comparisons fails.
    EXPECT_EQ(harness::compare_and_keep(
                  harness::same_as(harness::read_png(source_dir + "/docs/triangle.png"), 1,
                                   "docs/triangle.png"),
                  picture, evidence("readme_picture")),
              "")
        << "docs/triangle.png is stale: run scripts/screenshot docs/triangle.png";
}

TEST(screenshot, takes_a_relative_path_from_the_callers_directory)
{
    harness::temporary_directory directory;
    // Nothing here makes the pictures folder, so the script has to make it, and in the caller's
    // folder. It is started by its absolute path, so the working directory is the only thing that
    // tells it where the relative path belongs.
    const harness::command_result run =
        run_from(directory.path(), source_dir + "/scripts/screenshot", {"pictures/shot.png"});
    ASSERT_EQ(run.status, harness::exited_with(0)) << said(run);
    const std::string shot = directory.file("pictures/shot.png");
    // The closing newline is part of the text looked for, so the path must end the line, and a
    // longer path that merely begins the same way does not match.
    EXPECT_NE(run.output.find("The window's picture is in " + shot + "\n"), std::string::npos)
        << "it does not give the picture's absolute path; " << said(run);
    ASSERT_TRUE(std::filesystem::exists(shot)) << said(run);
    // A script that moves to the project's root before it resolves its argument would leave the
    // picture there. This catches that case even if a copy also reached the right place.
    EXPECT_FALSE(std::filesystem::exists(source_dir + "/pictures"))
        << "it wrote into the project instead";
    EXPECT_EQ(harness::compare_and_keep(harness::triangle_of_size(640, 480),
                                        harness::read_png(shot), evidence("relative_screenshot")),
              "");
}

TEST(run_script, without_a_display_saves_the_picture_instead)
{
    const std::string picture = binary_dir + "/triangle.png";
    // The path is a fixed one in the shared build tree, so a picture from an earlier run would
    // satisfy the checks below even if this run made none. Removing a file that is not there is no
    // error.
    std::filesystem::remove(picture);
    const harness::command_result run =
        harness::run_command(source_dir + "/scripts/run", {},
                             {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    // The script is run on the real source tree, so this covers configuring, building and taking
    // the picture in turn, and a failure in any of them ends the test here with both streams
    // shown.
    ASSERT_EQ(run.status, harness::exited_with(0)) << said(run);
    EXPECT_NE(run.output.find(picture), std::string::npos)
        << "it does not say where the picture is";
    EXPECT_EQ(harness::compare_and_keep(harness::triangle_of_size(640, 480),
                                        harness::read_png(picture), evidence("headless_run")),
              "");
    // Each step says what it does, and CMake shows its own progress.
    for (const char *step :
         {"==> Configuring build/", "==> Building build/", "==> Taking the window's picture"}) {
        // The script's own steps are looked for on stderr alone, while the picture's path above
        // and the build's progress below are looked for on stdout. Moving a message to the other
        // stream breaks this test.
        EXPECT_NE(run.errors.find(step), std::string::npos)
            << step << " is not said; " << said(run);
    }
    EXPECT_NE(run.output.find("Built target triangle"), std::string::npos)
        << "CMake's progress is not shown; " << said(run);
    // Neither CMake nor the compiler warns in the script's own steps.
    for (const char *warning : {"CMake Warning", "warning:"}) {
        // The streams are joined because a warning may come out on either one. The search is for
        // plain text, so anything the steps print that contains these words fails the test,
        // wherever it came from.
        EXPECT_EQ((run.output + run.errors).find(warning), std::string::npos)
            << warning << " in the script's steps; " << said(run);
    }
}

TEST(run_script, shows_the_output_of_a_build_that_fails)
{
    // A copy of the project, with the program broken, built in a tree of its own.
    harness::temporary_directory directory;
    // The copy is broken instead of the real source, which other tests build and compare. Its
    // folder must exist first, since each entry of the project is copied into it by name.
    const std::string copy = directory.file("triangle");
    std::filesystem::create_directory(copy);
    for (const auto &entry : std::filesystem::directory_iterator(source_dir)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match only at the start, so this drops names that begin with
        // "build". Leaving those trees out makes the copy configure and build from nothing, with
        // no finished program or cache that points back at the real tree.
        if (name.rfind("build", 0) != 0 && name != ".git") {
            std::filesystem::copy(entry.path(), copy + "/" + name,
                                  std::filesystem::copy_options::recursive);
        }
    }
    {
        // The line is appended, so the rest of the program stays as it is and the compiler stops
        // at this error. The enclosing block closes the stream, which puts the line on disk before
        // the script starts the build.
        std::ofstream main(copy + "/src/main.cpp", std::ios::app);
        main << "#error this copy of the program is broken on purpose\n";
    }
    const harness::command_result run =
        harness::run_command(copy + "/scripts/run", {}, {{"DISPLAY", std::nullopt}});
    // The script must end with its own status 1 and its own last word on stderr, whatever status
    // the build tool gave. The compiler's message may be on either stream, so the next check joins
    // them.
    EXPECT_EQ(run.status, harness::exited_with(1)) << said(run);
    EXPECT_NE((run.output + run.errors).find("broken on purpose"), std::string::npos)
        << "the compiler's message is not shown; " << said(run);
    EXPECT_NE(run.errors.find("run: the default build failed\n"), std::string::npos) << said(run);
}

namespace
{

// The trees that the scripts make at the project's root, as scripts/common.sh lists them for
// scripts/clean and for the scripts themselves.
std::vector<std::string> project_trees()
{
    // The list is a bash array, so bash is needed here and not sh. The path of common.sh arrives
    // as $0, and printf repeats its format for each element, which puts one tree on each line for
    // the loop below.
    const harness::command_result listed = harness::run_command(
        "bash", {"-c", "source \"$0\" && printf '%s\\n' \"${project_trees[@]}\"",
                 source_dir + "/scripts/common.sh"});
    // GoogleTest's fatal assertions return without a value, so they cannot be used in a function
    // that returns one. This check is therefore an EXPECT, and the function goes on and returns
    // what it has.
    EXPECT_EQ(listed.status, harness::exited_with(0)) << said(listed);
    std::vector<std::string> trees;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        trees.push_back(line);
    }
    EXPECT_FALSE(trees.empty()) << "scripts/common.sh lists no tree; " << said(listed);
    return trees;
}

} // namespace

TEST(clean_script, removes_every_tree_and_cache_the_scripts_make_and_nothing_else)
{
    // A project of its own: the scripts, a source file, and a file in each tree and cache.
    harness::temporary_directory directory;
    // The roots lie beside the project and not in it, so removing them shows that the script
    // follows TRIANGLE_ROOTS and does not merely empty its own project.
    const std::string project = directory.file("triangle"), roots = directory.file("roots");
    std::filesystem::create_directories(project + "/src");
    // The scripts are copied so that the clean that runs is the copy's, with the copy as its
    // project. Running the one in the source tree would delete the trees that the other tests are
    // using.
    std::filesystem::copy(source_dir + "/scripts", project + "/scripts",
                          std::filesystem::copy_options::recursive);
    std::ofstream(project + "/src/main.cpp") << "int main() {}\n";
    const std::vector<std::string> trees = project_trees();
    std::vector<std::string> made = {roots + "/trixie/etc/os-release"};
    for (const std::string &tree : trees) {
        // Each file lies several folders down, so a removal that handled only empty folders, or
        // only the top level, would leave something behind. With a tree named build, the file is
        // build/deep/inside/made.
        made.push_back(project + "/" + tree + "/deep/inside/made");
    }
    for (const std::string &file : made) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        // The stream is a temporary that closes at the end of the statement, so each file is
        // complete before the script runs.
        std::ofstream(file) << "made by a script\n";
    }
    // Both runs of the script get this setting. Without it, clean would look for the roots where
    // it does by default, outside this test's folder.
    const harness::environment_changes elsewhere = {{"TRIANGLE_ROOTS", roots}};
    const harness::command_result cleaned =
        harness::run_command(project + "/scripts/clean", {}, elsewhere);
    ASSERT_EQ(cleaned.status, harness::exited_with(0)) << said(cleaned);
    for (const std::string &tree : trees) {
        EXPECT_FALSE(std::filesystem::exists(project + "/" + tree)) << tree << " is left";
        // The name is looked for with its slash and the opening bracket after it, so a tree whose
        // name begins another's cannot pass for it: "build/ (" is not found in a line about
        // "build-x/ (".
        EXPECT_NE(cleaned.errors.find("==> Removing " + tree + "/ ("), std::string::npos)
            << "it does not say that it removes " << tree << "/; " << said(cleaned);
    }
    EXPECT_FALSE(std::filesystem::exists(roots)) << "scripts/test-on's roots are left";
    EXPECT_TRUE(std::filesystem::exists(project + "/src/main.cpp")) << "it removed the source";
    EXPECT_TRUE(std::filesystem::exists(project + "/scripts/clean")) << "it removed the scripts";

    // A second run finds nothing left. It must still succeed and say so, so that cleaning a clean
    // project is not an error for whoever calls the script.
    const harness::command_result again =
        harness::run_command(project + "/scripts/clean", {}, elsewhere);
    EXPECT_EQ(again.status, harness::exited_with(0)) << said(again);
    EXPECT_NE(again.output.find("Nothing to remove"), std::string::npos) << said(again);
}

TEST(clean_script, knows_every_tree_that_a_script_or_preset_makes)
{
    // Every folder at the project's root that the scripts, the benchmarks' scripts, the checks
    // in tests/, the presets and CI name is one of the project's own or a tree of the list.
    const std::vector<std::string> listed = project_trees();
    const std::set<std::string> trees(listed.begin(), listed.end());
    // The project's own: what git tracks at the root, or without git, what is there but
    // the trees of the scripts, whose names begin with "build".
    const bool checkout = std::filesystem::exists(source_dir + "/.git");
    std::set<std::string> own;
    if (checkout) {
        const harness::command_result tracked =
            harness::run_command("git", {"-C", source_dir, "ls-files"});
        ASSERT_EQ(tracked.status, harness::exited_with(0)) << said(tracked);
        std::istringstream lines(tracked.output);
        for (std::string line; std::getline(lines, line);) {
            // The part before the first slash is the entry at the root: "scripts/clean" gives
            // "scripts". A file at the root has no slash, so find gives npos and substr keeps the
            // whole name, as with "README.md". The set folds the many files of one folder into one
            // name.
            own.insert(line.substr(0, line.find('/')));
        }
    } else {
        for (const auto &entry : std::filesystem::directory_iterator(source_dir)) {
            const std::string name = entry.path().filename().string();
            // Without git there is no list of tracked files, so the naming rule decides. A tree
            // whose name does not begin with "build" would count here as the project's own.
            if (name.rfind("build", 0) != 0) {
                own.insert(name);
            }
        }
    }
    std::vector<std::filesystem::path> files = {source_dir + "/CMakePresets.json",
                                                source_dir + "/.ci/run"};
    for (const char *folder : {"scripts", "bench", "tests"}) {
        for (const auto &entry :
             std::filesystem::directory_iterator(source_dir + "/" + std::string(folder))) {
            // Two characters are enough to recognise a script by its "#!". Folders give an empty
            // text instead of being read, and the iterator does not go down into them, so just the
            // files directly in each of the three folders are considered.
            const std::string text = entry.is_regular_file()
                                         ? harness::read_file(entry.path().string()).substr(0, 2)
                                         : "";
            // The shell scripts among them, and the script that every one sources.
            if (text == "#!" || entry.path().extension() == ".sh") {
                files.push_back(entry.path());
            }
        }
    }
    // "$project_root/NAME", "${project_root}/NAME", "$project/NAME", "${sourceDir}/NAME" and
    // "project_tree NAME".
    const std::regex at_root(
        R"((\$\{?(project_root|project|sourceDir)\}?/|project_tree )([A-Za-z0-9_.-]+))");
    // Counts the names found, so that the check after the loop can tell a tree that is in order
    // from a pattern that no longer matches anything.
    int named = 0;
    for (const std::filesystem::path &file : files) {
        // The presets and the CI script were put on the list without a look at whether they exist,
        // so one that is absent is passed over here.
        if (!std::filesystem::exists(file)) {
            continue;
        }
        // The text has to stay in a variable of its own: the iterator and its matches point into
        // the string, so a temporary would be gone before the loop used it.
        const std::string text = harness::read_file(file.string());
        for (auto match = std::sregex_iterator(text.begin(), text.end(), at_root);
             match != std::sregex_iterator(); ++match) {
            // The third group is the name. "${sourceDir}/build/x" gives "build", because the name
            // ends at the first character outside the class. "$project_root/$tree" gives no match
            // at all, since a name needs at least one allowed character and "$" is not one.
            const std::string name = (*match)[3];
            ++named;
            EXPECT_TRUE(trees.count(name) == 1 || own.count(name) == 1)
                << std::filesystem::relative(file, source_dir).string() << " names " << name
                << "/ at the project's root, which is neither the project's own nor among the "
                   "trees that scripts/clean removes: add it to project_trees in "
                   "scripts/common.sh";
        }
    }
    EXPECT_GT(named, 0) << "no script names a folder at the project's root";

    // What git ignores at the root, as the scripts have left it so far in this run, is among
    // the trees too, so that scripts/clean leaves `git status --ignored` empty.
    if (checkout) {
        const harness::command_result ignored = harness::run_command(
            "git", {"-C", source_dir, "status", "--porcelain", "--ignored=matching"});
        ASSERT_EQ(ignored.status, harness::exited_with(0)) << said(ignored);
        std::istringstream lines(ignored.output);
        for (std::string line; std::getline(lines, line);) {
            // In git's short status, "!! " marks an ignored path. Changed and untracked files
            // carry other marks and are passed over, so the test also works in a tree that is
            // being edited.
            if (line.rfind("!! ", 0) != 0) {
                continue;
            }
            // The name starts after the three characters of the mark. In "!! build/" the slash is
            // at 8, and 8 - 3 = 5 characters give "build". For a path without a slash, find gives
            // npos, the count becomes huge, and substr stops at the end of the line.
            const std::string name = line.substr(3, line.find('/', 3) - 3);
            EXPECT_EQ(trees.count(name), 1u)
                << name << " is at the project's root, ignored by git, and not among the trees "
                << "that scripts/clean removes (project_trees in scripts/common.sh)";
        }
    }
}

namespace
{

// A private display of this kind, for a program that a script starts.
std::unique_ptr<harness::session> display_of_kind(const std::string &kind)
{
    // Just the kind of display is replaced. The rest of the runtime stays as the environment chose
    // it, so these tests follow the same settings as the run they belong to.
    harness::runtime on = harness::runtime::from_environment();
    on.display = kind;
    // The caller owns the session and has to hold it for as long as a script uses its display.
    return std::make_unique<harness::session>(on);
}

} // namespace

TEST(run_script, shows_the_window_on_a_wayland_desktop_without_an_x_display)
{
    // The macro is a string literal: empty when there is a compositor to run on, otherwise the
    // reason there is none. It is wrapped in a std::string so that the text is compared and not
    // the addresses of two literals. The skip below returns from the test before any display is
    // made.
    if (std::string(TRIANGLE_WAYLAND_MISSING) != "") {
        SKIP_BECAUSE(std::string("no Wayland compositor to run on: ") + TRIANGLE_WAYLAND_MISSING);
    }
    // The display is declared before the folder and the process. Locals are destroyed in reverse
    // order, so the process object goes first, then the folder that holds its output, and the
    // display it draws on last.
    const auto desktop = display_of_kind("wayland");
    desktop->keep_evidence_as(evidence("wayland_run"));
    harness::temporary_directory directory;
    harness::process script;
    // The script is started and not waited for, because the test has to act on the window while
    // the script still runs. Its streams go to files, which can be read at any moment.
    script.start(source_dir + "/scripts/run", {}, desktop->display_environment(),
                 directory.file("stdout"), directory.file("stderr"));
    // A lambda, so that the files are read when a check fails and the message holds what had been
    // written by then, not what was there at the start.
    const auto what_it_said = [&] {
        return "it wrote:\n" + harness::read_file(directory.file("stdout")) + "and on stderr:\n" +
               harness::read_file(directory.file("stderr"));
    };
    // The script builds the program first; the session sees the window once it shows.
    const bool shown = harness::poll_until(std::chrono::minutes(5), [&] {
        // A wait of zero only looks, and poll_until does the repeating. Polling also stops once
        // the script has ended, so a failed build is reported at once and not after five minutes.
        return desktop->wait_for_window(std::chrono::milliseconds(0)) || !script.running();
    });
    // Polling gives true for either reason, so a true result alone does not prove that a window
    // showed. The script must still be running too, which rules out a stop caused by its end.
    ASSERT_TRUE(shown && script.running())
        << "no window showed on the compositor; " << what_it_said();
    EXPECT_EQ(desktop->picture_problem(), "");
    desktop->request_close();
    // The result is empty when the script is still there after ten seconds, so it is asserted
    // before the status is read. The status is that of the script, which must hand on the
    // program's clean end.
    const auto status = script.wait_for_exit(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "the close did not end it; " << what_it_said();
    EXPECT_EQ(*status, harness::exited_with(0)) << what_it_said();
}

TEST(run_script, chooses_the_display_that_answers)
{
    if (std::string(TRIANGLE_WAYLAND_MISSING) != "") {
        SKIP_BECAUSE(std::string("no Wayland compositor to run on: ") + TRIANGLE_WAYLAND_MISSING);
    }
    // Both displays are made before the table and live until the test ends. A row that names one
    // that does not answer does so with an address of its own, not by stopping one of these.
    const auto x = display_of_kind("x11");
    const auto wayland = display_of_kind("wayland");
    const harness::environment_changes compositor = wayland->display_environment();
    // The value is optional, since a set of changes can also take a variable away. An empty string
    // stands for that case, while at() throws if the session does not mention DISPLAY at all.
    const std::string x_display = x->display_environment().at("DISPLAY").value_or("");
    struct choice {
        const char *what;
        // These changes are laid over the compositor's environment, so a row states only where it
        // differs from a desktop with a working compositor.
        harness::environment_changes environment;
        // The name that must be printed, or an empty text when nothing may be printed. An empty
        // text in the next field makes its check pass for any output, since find of an empty
        // string gives 0.
        const char *chosen;
        const char *said; // on stderr
    };
    // The first row has both displays answering and fixes the preference for X. The second takes X
    // away and leaves the compositor. The last two must choose nothing, the third with its reason
    // on stderr.
    const choice choices[] = {
        {"an X display and a compositor", {{"DISPLAY", x_display}}, "x11", ""},
        {"a compositor, and an X display that does not answer",
         {{"DISPLAY", harness::unused_x_display()}},
         "wayland",
         ""},
        {"a compositor alone, for the classic runtime",
         {{"TRIANGLE_SDL", "classic"}},
         "",
         "the classic SDL 1.2.15 runtime has no Wayland driver"},
        {"neither answers",
         {{"DISPLAY", harness::unused_x_display()}, {"WAYLAND_DISPLAY", "no-such-compositor"}},
         "",
         ""},
    };
    for (const choice &each : choices) {
        SCOPED_TRACE(each.what);
        // A fresh copy for each row, so that what one row sets does not leak into the next.
        harness::environment_changes environment = compositor;
        // A runtime chosen for the whole test run would change the answers, so the variable is
        // cleared first. The row for the classic runtime then sets it again in the loop below,
        // which is why this must come before that loop.
        environment["TRIANGLE_SDL"] = std::nullopt;
        for (const auto &[name, value] : each.environment) {
            environment[name] = value;
        }
        // Calls the one shell function on its own, so nothing is built and no window opens: the
        // choice is read from what the function prints.
        const harness::command_result run = harness::run_command(
            "bash", {"-c", "source \"$0\" && desktop_display", source_dir + "/scripts/common.sh"},
            environment);
        // The status is 0 even for the rows where no display is chosen. Having none is an answer
        // that the caller reads from the empty output, not a failure.
        EXPECT_EQ(run.status, harness::exited_with(0)) << said(run);
        EXPECT_EQ(run.output, each.chosen[0] ? std::string(each.chosen) + "\n" : "") << said(run);
        EXPECT_NE(run.errors.find(each.said), std::string::npos) << said(run);
    }
}

namespace
{

// The icon theme's folder for an icon of this size, as "48x48".
std::string icon_folder(int size)
{
    return std::to_string(size) + "x" + std::to_string(size);
}

// What the install puts in place for desktops, under the prefix: the desktop entry, the icon
// at each size, and the metainfo file.
std::set<std::string> desktop_files()
{
    // The paths are relative to the prefix and have no leading slash. The install test compares
    // them as they are, and the package test puts "./usr/" in front, so both rest on this one
    // list.
    std::set<std::string> files = {"share/applications/org.example.triangle.desktop",
                                   "share/metainfo/org.example.triangle.metainfo.xml"};
    for (const int size : icon_sizes) {
        files.insert("share/icons/hicolor/" + icon_folder(size) + "/apps/triangle.png");
    }
    return files;
}

} // namespace

TEST(install, puts_its_files_in_place_and_the_installed_program_works)
{
    harness::temporary_directory directory;
    const std::string prefix = directory.file("prefix");
    // The given prefix overrides the configured one, so the install needs no special rights. CMake
    // also writes install_manifest.txt into the build tree, and the uninstall at the end of this
    // test reads it. Another install from the same build tree in between would replace that list.
    const harness::command_result install =
        harness::run_command(TRIANGLE_CMAKE, {"--install", binary_dir, "--prefix", prefix});
    ASSERT_EQ(install.status, harness::exited_with(0)) << install.errors;

    std::set<std::string> installed;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(prefix)) {
        // Folders are left out because the expected set names files. Paths are made relative to
        // the prefix, so the temporary folder's name plays no part.
        if (!entry.is_directory()) {
            installed.insert(std::filesystem::relative(entry.path(), prefix).string());
        }
    }
    std::set<std::string> expected = desktop_files();
    expected.insert({"bin/triangle", "share/man/man1/triangle.1"});
    // The sets must be equal, so a file that is installed without being listed fails the test just
    // as a missing one does. A new installed file has to be added here or in desktop_files.
    EXPECT_EQ(installed, expected);

    // The entry's icon, at the size of its folder in the icon theme.
    const std::string icon =
        desktop_entry_value(prefix + "/share/applications/org.example.triangle.desktop", "Icon");
    // Asserted because the paths below are built from this name. It is taken from the installed
    // entry and not written out, so renaming the icon in one place and not the other is caught.
    ASSERT_NE(icon, "") << "the desktop entry names no icon";
    for (const int size : icon_sizes) {
        const std::string folder = icon_folder(size);
        const std::string path =
            prefix + "/share/icons/hicolor/" + folder + "/apps/" + icon + ".png";
        ASSERT_TRUE(std::filesystem::is_regular_file(path))
            << "the entry's icon is not at " << path;
        const harness::picture picture = harness::read_png(path);
        // The folder's name is a promise about the picture in it: the file under 48x48 must really
        // be 48 wide and 48 high. Joining width and height in the same form lets one comparison
        // check both.
        EXPECT_EQ(std::to_string(picture.width()) + "x" + std::to_string(picture.height()), folder)
            << path;
    }
    // The metainfo file and the desktop entry it names, as installed together.
    EXPECT_EQ(appstream_problems(
                  harness::run_command("appstreamcli", {"validate-tree", "--no-net", prefix})),
              "");

    // The session starts the installed program in place of the one in the build tree, with the
    // display and runtime the environment chose. This shows that the program still works after the
    // install step.
    harness::runtime installed_program = harness::runtime::from_environment();
    installed_program.program = prefix + "/bin/triangle";
    harness::session run(installed_program);
    run.keep_evidence_as(evidence("installed_program"));
    // Starting and nudging are asserted because the later steps need a running window. Returning
    // early is fine here, since the session and the temporary folder clean up in their
    // destructors.
    ASSERT_EQ(run.start(), "");
    ASSERT_EQ(run.nudge(), "");
    EXPECT_EQ(run.picture_problem(), "");
    EXPECT_EQ(run.close(), "");
    EXPECT_EQ(run.finish(), "");

    // Uninstalling as docs/building.md says: the manifest lists every file the install put there.
    const harness::command_result removed = harness::run_command(
        "sh", {"-c", "xargs rm < \"$0\"", binary_dir + "/install_manifest.txt"});
    // rm fails when a listed file is missing and xargs passes a failure on, so this also shows
    // that each path in the manifest was there. xargs splits at white space, so the prefix must
    // not contain any.
    ASSERT_EQ(removed.status, harness::exited_with(0)) << removed.errors;
    // The manifest lists files and not folders, so empty folders may stay behind. Anything else
    // that is left was installed without being listed.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(prefix)) {
        EXPECT_TRUE(entry.is_directory())
            << "xargs rm < install_manifest.txt left " << entry.path().string();
    }
}

TEST(debian_package, depends_on_sdl_and_libgl_and_is_lintian_clean)
{
    harness::temporary_directory directory;
    // The package is made in the temporary folder, so no older package can be mistaken for it. The
    // configuration comes from the build tree, which must already be built.
    const harness::command_result built =
        harness::run_command(TRIANGLE_CPACK, {"-G", "DEB", "-B", directory.path(), "--config",
                                              binary_dir + "/CPackConfig.cmake"});
    ASSERT_EQ(built.status, harness::exited_with(0)) << built.output;
    std::string package;
    for (const auto &entry : std::filesystem::directory_iterator(directory.path())) {
        // The package is found by its extension, so the test does not depend on the version and
        // architecture in its name.
        if (entry.path().extension() == ".deb") {
            package = entry.path().string();
        }
    }
    ASSERT_FALSE(package.empty()) << "cpack made no .deb";

    // Asked for a single field, dpkg-deb prints the bare value without the field's name, so the
    // searches below look at the dependencies and nothing else.
    const harness::command_result fields =
        harness::run_command("dpkg-deb", {"-f", package, "Depends"});
    ASSERT_EQ(fields.status, harness::exited_with(0)) << fields.errors;
    const std::string &depends = fields.output;
    EXPECT_NE(depends.find("libsdl1.2debian"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libgl1"), std::string::npos) << depends;

    const harness::command_result contents = harness::run_command("dpkg-deb", {"-c", package});
    ASSERT_EQ(contents.status, harness::exited_with(0)) << contents.errors;
    for (const std::string &file : desktop_files()) {
        // The space before and the newline after the path tie the match to a whole entry of the
        // listing. A file with a longer name, or the same path under another folder, does not
        // count.
        EXPECT_NE(contents.output.find(" ./usr/" + file + "\n"), std::string::npos)
            << "the package lacks /usr/" << file << "; it has:\n"
            << contents.output;
    }

    // The metainfo file and the desktop entry, as the package installs them.
    const std::string unpacked = directory.file("unpacked");
    const harness::command_result unpacking =
        harness::run_command("dpkg-deb", {"-x", package, unpacked});
    ASSERT_EQ(unpacking.status, harness::exited_with(0)) << unpacking.errors;
    // Kept in a variable, unlike in the install test, because the lintian loop below asks it again
    // whether AppStream's own findings were acceptable.
    const harness::check appstream = appstream_problems(
        harness::run_command("appstreamcli", {"validate-tree", "--no-net", unpacked}));
    EXPECT_EQ(appstream, "");

    // lintian leaves its cache of the ELF files' data (mldbm-elf-*) in its temporary folder:
    // this test's own, which goes with it.
    std::filesystem::create_directory(directory.file("lintian"));
    const harness::command_result linted =
        harness::run_command("lintian", {package}, {{"TMPDIR", directory.file("lintian")}});
    // The output is shown when the status is not 0, but the loop below still runs: lintian can
    // report warnings and end with 0, so the status alone is not enough.
    EXPECT_EQ(linted.status, harness::exited_with(0)) << linted.output;
    std::istringstream lines(linted.output);
    for (std::string line; std::getline(lines, line);) {
        // Lintian's own run of validate-tree (Debian 13's) fails on AppStream 1.0's warning of
        // the missing homepage; that warning alone is let pass, as above.
        if (line.rfind("W: triangle: appstream-metadata-validation-failed ", 0) == 0 &&
            appstream.ok()) {
            continue;
        }
        // Errors and warnings both fail, each with its line as the message. Lines with any other
        // beginning, such as notes, are let pass.
        EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
    }
}

namespace
{

// Runs bench/run briefly with these options, and gives the value of each figure it printed;
// a figure missing from its table, or from the report it wrote, is a failure. The report goes
// to `report`, or where bench/run puts it by default when that is empty. Either way,
// docs/benchmarks.md is left as it was.
std::map<std::string, std::string> short_benchmark(const std::vector<std::string> &options,
                                                   const std::string &report = "")
{
    // The smallest amounts that still give each figure a value: one run, five events, one idle
    // second and one variant. The numbers themselves mean little, so the tests look at their
    // presence and form.
    std::vector<std::string> arguments = {"--runs",         "1", "--events",   "5",
                                          "--idle-seconds", "1", "--variants", "1"};
    if (!report.empty()) {
        arguments.insert(arguments.end(), {"--output", report});
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    // Where the report must turn up: the default place in the build tree, or the caller's path.
    // The "Wrote" line is checked against the same path, so the script has to name the file it
    // really used.
    const std::string written_to = report.empty() ? binary_dir + "/benchmarks.md" : report;
    // A report left by an earlier run would otherwise be read as this run's.
    std::filesystem::remove(written_to);
    // Read before the run and compared after it, so that a script that rewrites the documented
    // figures without being asked is caught.
    const std::string docs = harness::read_file(source_dir + "/docs/benchmarks.md");
    const harness::command_result run = harness::run_command(source_dir + "/bench/run", arguments);
    EXPECT_EQ(run.status, harness::exited_with(0)) << run.errors;
    EXPECT_NE(run.errors.find("[1/"), std::string::npos) << "no progress was shown";
    EXPECT_NE(run.errors.find("Wrote " + written_to + "\n"), std::string::npos) << run.errors;
    EXPECT_EQ(harness::read_file(source_dir + "/docs/benchmarks.md"), docs)
        << "bench/run changed docs/benchmarks.md, though it was not asked to";
    const std::string written = harness::read_file(written_to);
    EXPECT_NE(written.find("- Renderer: "), std::string::npos) << written;
    std::map<std::string, std::string> values;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // The first " | " ends the figure's name, since the bar at the start of the line has no
        // space before it. Lines that are not table rows, and the ruled line under a header, are
        // skipped.
        const auto bar = line.find(" | ");
        if (line.rfind("| ", 0) != 0 || bar == std::string::npos ||
            line.find("---") != std::string::npos) {
            continue;
        }
        EXPECT_NE(written.find(line), std::string::npos) << "the report lacks: " << line;
        const auto end = line.find(" |", bar + 3);
        // For "| Idle frames drawn | 0 |" the bar is at 19, so the name is the 17 characters from
        // 2, and the value starts at 22 and ends before the next " |", which gives "0". Further
        // columns are not read, which suits a run of one variant. A name that appears twice keeps
        // its last value.
        values[line.substr(2, bar - 2)] = line.substr(bar + 3, end - bar - 3);
    }
    return values;
}

} // namespace

TEST(benchmarks, short_run_gives_every_figure_and_one_frame_per_event)
{
    const auto values = short_benchmark({});
    for (const char *figure :
         {"Start-up to window mapped (ms)", "Start-up to first frame presented (ms)",
          "CPU time per frame (ms)", "Wall time per frame (ms)",
          "Events per second it keeps up with", "Idle wake-ups per second", "Idle CPU time (ms)",
          "Peak resident memory (MiB)"}) {
        // Asserted so that at() in the next line cannot throw. The map is const, so operator[] is
        // not available, and a missing figure has to be told apart from one without a value.
        ASSERT_EQ(values.count(figure), 1u) << figure << " is missing";
        // An en dash in place of a number is how the table shows a figure that could not be
        // measured.
        EXPECT_NE(values.at(figure), "\u2013") << figure << " has no value";
    }
    // These two are exact, however short the run: an idle program must not draw, and each
    // delivered event must give one frame. The other figures depend on the machine, so they are
    // only required to exist.
    EXPECT_EQ(values.at("Idle frames drawn"), "0");
    EXPECT_EQ(values.at("Frames per delivered event"), "1");
}

TEST(benchmarks, callgrind_counts_the_instructions_of_a_frame)
{
    harness::temporary_directory directory;
    // This report gets a file of its own, so the default one in the build tree is left as it was.
    const auto values = short_benchmark({"--instructions"}, directory.file("benchmarks.md"));
    const char *const alone = "Instructions per frame, draw_frame alone";
    const char *const whole = "Instructions per frame, whole frame";
    ASSERT_EQ(values.count(alone), 1u) << alone << " is missing";
    ASSERT_EQ(values.count(whole), 1u) << whole << " is missing";
    // The frame's own code is a small part of a frame: the runtime and the driver do the rest.
    EXPECT_GT(std::atof(values.at(alone).c_str()), 0) << values.at(alone);
    // atof reads the leading number and ignores what follows, and it gives 0 for a text without
    // one, so a dash fails the check above. With 500 instructions for draw_frame alone, the whole
    // frame must take more than 5000.
    EXPECT_GT(std::atof(values.at(whole).c_str()), 10 * std::atof(values.at(alone).c_str()))
        << values.at(whole);
}

namespace
{

// The form of a report that bench/run writes: its headings, its lines with every number as
// "N" and the commit as "COMMIT", its machine's keys, the columns of the runtimes' table and
// of the trace's, and each row's figure with its count of cells and whether every value is a
// measured one.
struct report_form {
    std::vector<std::string> headings, prose, machine_keys, columns, trace_columns, figures,
        trace_figures, notes;
    // Whole rows that have the wrong number of cells or a value of the wrong form. They are kept
    // as text so that a comparison with an empty list prints the offending lines.
    std::vector<std::string> bad_rows;
    // Stays empty when the report names no commit, or names one along with uncommitted changes.
    // The caller treats both as a report that cannot be traced to a state of the source.
    std::string commit;
};

// Goes through the report once, line by line. The current heading decides which list a line
// belongs to, and numbers are blanked, so two reports measured on different machines or days have
// equal forms if the script that wrote them is the same.
report_form form_of(const std::string &text)
{
    report_form form;
    const std::regex number("[0-9]+(\\.[0-9]+)?");
    // bench/run names the commit, and says so when src/ or bench/ differ from it.
    const std::regex measured("^(Measured on [0-9]{4}-[0-9]{2}-[0-9]{2} at )(commit ([0-9a-f]{12})"
                              "(, with uncommitted changes to src/ or bench/,)?|an unknown commit "
                              "\\(no git checkout\\))( by `bench/run`: .*)");
    // A cell is a dash or a number, and a range in brackets may follow: "12.5 (11–14)" matches,
    // while "12.5 ms" and an empty cell do not.
    const std::regex value("(–|[0-9]+(\\.[0-9]+)?( \\([0-9.]+–[0-9.]+\\))?)");
    std::istringstream lines(text);
    std::string section;
    // Set by the latest header and used by the rows after it. It starts at 0, so a row that comes
    // before any header is counted as bad.
    std::size_t cells_in_a_row = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (line.rfind('#', 0) == 0) {
            section = line;
            form.headings.push_back(line);
        } else if (std::regex_match(line, found, measured)) {
            // The fourth group is the remark about uncommitted changes. Without it the commit is
            // taken from the third group, which is itself empty for an unknown commit, so the
            // field stays empty in that case too.
            if (found[4].length() == 0) {
                form.commit = found[3];
            }
            // The first and fifth groups are put around a fixed word, and then the date is
            // blanked, which gives "Measured on N-N-N at COMMIT by" and the rest. The commit has
            // to go first: its digits would otherwise turn into several N between letters.
            form.prose.push_back(
                std::regex_replace(found[1].str() + "COMMIT" + found[5].str(), number, "N"));
        } else if (line.rfind("Measured on", 0) == 0) {
            // Reached when the line begins as expected but does not have the full form. The text
            // added here matches no line of a proper report, so the comparison of the prose fails
            // and shows the reason.
            form.prose.push_back("a first line without a date and a commit: " + line);
        } else if (section == "## Machine" && line.rfind("- ", 0) == 0) {
            // The key lies between the dash and the first colon: in "- Renderer: x" the colon is
            // at 10, and 10 - 2 = 8 characters give "Renderer". The machine's values are dropped,
            // since they differ from one machine to the next.
            form.machine_keys.push_back(line.substr(2, line.find(": ") - 2));
        } else if (line.rfind("| Figure |", 0) == 0) {
            // A reference, so the cells go straight into the form. Any table outside the Figures
            // section counts as the trace's.
            std::vector<std::string> &columns =
                section == "## Figures" ? form.columns : form.trace_columns;
            std::istringstream cells(line.substr(std::string("| Figure |").size()));
            for (std::string cell; std::getline(cells, cell, '|');) {
                if (cell.size() > 2) {
                    // Splitting at the bars leaves a space on each side of a cell, so one
                    // character is cut from both ends.
                    columns.push_back(cell.substr(1, cell.size() - 2));
                }
            }
            // One more than the columns, for the cell that holds the figure's name.
            cells_in_a_row = columns.size() + 1;
        } else if (line.rfind("| ", 0) == 0) {
            std::vector<std::string> cells;
            std::istringstream row(line.substr(1));
            for (std::string cell; std::getline(row, cell, '|');) {
                // The first bar was cut off before splitting, so "| A | 1 | 2 |" gives the cells
                // A, 1 and 2. That is three, which fits a header with two columns. A cell of two
                // characters or fewer is kept as it stands, and fails the value check below if it
                // is blank.
                cells.push_back(cell.size() > 2 ? cell.substr(1, cell.size() - 2) : cell);
            }
            (section == "## Figures" ? form.figures : form.trace_figures).push_back(cells.at(0));
            // Both the count and the form must be right. The loop starts at 1 because the first
            // cell is the figure's name.
            bool measured_values = cells.size() == cells_in_a_row;
            for (std::size_t i = 1; i < cells.size(); ++i) {
                measured_values = measured_values && std::regex_match(cells[i], value);
            }
            if (!measured_values) {
                form.bad_rows.push_back(line);
            }
        } else if (section == "## Figures" && line.rfind("- ", 0) == 0) {
            form.notes.push_back(std::regex_replace(line, number, "N"));
        } else if (!line.empty() && line.rfind("|---", 0) != 0) {
            // What no earlier branch took is prose. Blank lines and the ruled lines of tables are
            // dropped, so spacing does not count as a difference.
            form.prose.push_back(std::regex_replace(line, number, "N"));
        }
    }
    return form;
}

} // namespace

TEST(benchmarks, documented_figures_have_the_form_bench_run_writes_at_a_commit_of_this_bench)
{
    harness::temporary_directory directory;
    // Run for the report alone, so the returned figures are not used. The fresh report shows the
    // form that the script writes today, and the documented one is measured against it.
    short_benchmark({}, directory.file("benchmarks.md"));
    const report_form written = form_of(harness::read_file(directory.file("benchmarks.md")));
    // bench/page writes the last section, the page's; the rest is bench/run's, with the
    // reading of a trace as it was before its reader's last change, where the docs keep it.
    const std::string docs = harness::read_file(source_dir + "/docs/benchmarks.md");
    // If the heading is not found, find gives npos and the whole document is kept. The line breaks
    // in the searched text make it match a full heading line and not a mention in the prose.
    const std::string ours =
        docs.substr(0, docs.find("\n## The page beside a hand-written page\n"));
    const std::string before_heading =
        "\n## Reading a trace at its cap, before the reader's last change\n";
    const report_form documented = form_of(ours.substr(0, ours.find(before_heading)));
    ASSERT_FALSE(written.figures.empty()) << "the short run wrote no table";

    EXPECT_EQ(documented.headings, written.headings);
    EXPECT_EQ(documented.prose, written.prose);
    // The machine, then each runtime measured: the table's columns, every one bench/run knows.
    std::vector<std::string> machine = {written.machine_keys.begin(),
                                        written.machine_keys.end() - 1};
    const std::vector<std::string> runtimes = {"compat, scaling on", "compat, scaling off",
                                               "classic"};
    // The short run measured one runtime, whose key is the last one in its machine list. That key
    // is dropped above and the full set of runtimes put in its place, so the list needs at least
    // one key. The order counts, here and in the table's columns.
    machine.insert(machine.end(), runtimes.begin(), runtimes.end());
    EXPECT_EQ(documented.machine_keys, machine);
    EXPECT_EQ(documented.columns, runtimes);
    EXPECT_EQ(documented.trace_columns, written.trace_columns);
    EXPECT_EQ(documented.trace_figures, written.trace_figures);
    EXPECT_FALSE(written.trace_figures.empty()) << "the short run did not read a trace";
    // Every figure, the instruction counts of a full run (--update-docs) among them, each with
    // a measured value for every runtime.
    std::vector<std::string> figures = written.figures;
    // The short run does not count instructions, so these rows are added by hand. They must come
    // last in the documented table, in this order.
    figures.insert(figures.end(), {"Instructions per frame, draw_frame alone",
                                   "Instructions per frame, whole frame"});
    EXPECT_EQ(documented.figures, figures);
    EXPECT_EQ(documented.bad_rows, std::vector<std::string>());
    std::vector<std::string> notes = written.notes;
    // The documented report has one note more, the one about instructions. Asserted because the
    // two checks below take the last note off and look at it, which needs a list that is not
    // empty.
    ASSERT_EQ(documented.notes.size(), notes.size() + 1);
    EXPECT_EQ(std::vector<std::string>(documented.notes.begin(), documented.notes.end() - 1),
              notes);
    EXPECT_EQ(documented.notes.back().rfind("- Instructions: callgrind", 0), 0u)
        << documented.notes.back();

    // The commit named is one at which bench/ is what it is now, where there is a history.
    ASSERT_FALSE(documented.commit.empty())
        << "docs/benchmarks.md names no commit, or one with uncommitted changes";
    // Needs both a checkout and a git to ask. "command -v" is built into the shell, so it is run
    // through sh. A source archive without a history passes this part over.
    const bool history =
        std::filesystem::exists(source_dir + "/.git") &&
        harness::run_command("sh", {"-c", "command -v git"}).status == harness::exited_with(0);
    if (history) {
        // Compares the files as they are now, edits not yet committed included, with the named
        // commit. With --quiet, git ends with 1 for a difference and with another status when it
        // does not know the commit, so both cases fail and git's own words are added.
        const harness::command_result same = harness::run_command(
            "git", {"-C", source_dir, "diff", "--quiet", documented.commit, "--", "bench"});
        EXPECT_EQ(same.status, harness::exited_with(0))
            << "bench/ has changed since " << documented.commit
            << ", the commit the figures were measured at: run bench/run --update-docs "
            << same.errors;
    }
}

TEST(figures, name_a_commit_at_which_what_they_measure_is_what_it_is_now)
{
    // docs/figures.md, as scripts/figures writes it: its date and commit, what it measured, and
    // a row for each label's count and each artefact.
    const std::string figures = harness::read_file(source_dir + "/docs/figures.md");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(
        figures, found,
        std::regex("Written by `scripts/figures` on [0-9]{4}-[0-9]{2}-[0-9]{2} at commit "
                   "([0-9a-f]{12}),")))
        << "docs/figures.md names no date and commit: run scripts/figures";
    // Copied at once, because the next search writes its result into the same match object.
    const std::string commit = found[1];
    ASSERT_TRUE(std::regex_search(figures, found, std::regex("\nMeasured from: ([^\n]+)\n")))
        << "docs/figures.md does not say what it measured: run scripts/figures";
    std::vector<std::string> measured;
    // A string of its own for the iterator below, which keeps pointing into the text it was given.
    const std::string paths = found[1];
    const std::regex path("`([^`]+)`");
    for (auto match = std::sregex_iterator(paths.begin(), paths.end(), path);
         match != std::sregex_iterator(); ++match) {
        // The names between backquotes, without them: "`src`, `tests`" gives src and tests. They
        // become path arguments for git below, so the document itself decides what is compared.
        measured.push_back((*match)[1]);
    }
    EXPECT_NE(std::find(measured.begin(), measured.end(), "tests"), measured.end()) << paths;
    for (const char *row : {"| `judge` | ", "| `compat` | ", "| `tools` | ", "| `windows` | ",
                            "| `arm64` | ", "| `web` | ", "| `triangle_1.0.0_amd64.deb` | "}) {
        // The opening bar and backquotes belong to the text looked for, so a label mentioned in
        // the prose does not count as its row.
        EXPECT_NE(figures.find(row), std::string::npos) << "docs/figures.md has no row " << row;
    }

    // What it measured is, in this tree, as that commit has it, where there is a history.
    const bool history =
        std::filesystem::exists(source_dir + "/.git") &&
        harness::run_command("sh", {"-c", "command -v git"}).status == harness::exited_with(0);
    if (history) {
        // With --stat, git lists the files that changed and ends with 0 whether there are any or
        // not. That is why the status and the output are checked separately: a bad status means
        // that git could not compare, and any output means that something differs. The "--" keeps
        // paths from being taken for revisions.
        std::vector<std::string> arguments = {"-C", source_dir, "diff", "--stat", commit, "--"};
        arguments.insert(arguments.end(), measured.begin(), measured.end());
        const harness::command_result changed = harness::run_command("git", arguments);
        EXPECT_EQ(changed.status, harness::exited_with(0)) << said(changed);
        EXPECT_EQ(changed.output, "")
            << "what docs/figures.md measures has changed since " << commit
            << ", the commit its figures were measured at: run scripts/figures after the "
               "scripts it names; "
            << said(changed);
    }
}

TEST(benchmarks, update_the_docs_only_with_every_runtime_in_the_build_trees_report)
{
    const std::string docs = harness::read_file(source_dir + "/docs/benchmarks.md");
    // Two ways to ask for an update that would be incomplete: one that measures a single variant,
    // and one that sends the report somewhere other than the build tree. Either must be refused
    // with status 1 and a message that names the option.
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--update-docs", "--variants", "1"},
          std::vector<std::string>{"--update-docs", "--output", "elsewhere.md"}}) {
        const harness::command_result run =
            harness::run_command(source_dir + "/bench/run", options);
        EXPECT_EQ(run.status, harness::exited_with(1)) << options[1] << ": " << said(run);
        EXPECT_NE(run.errors.find("--update-docs"), std::string::npos) << said(run);
    }
    // Checked after both attempts, so a refusal that comes after the file has already been touched
    // fails as well.
    EXPECT_EQ(harness::read_file(source_dir + "/docs/benchmarks.md"), docs);
}

namespace
{

// The anchors a Markdown file's headings give, as GitHub makes them: "## With CMake alone"
// is #with-cmake-alone.
std::set<std::string> heading_anchors(const std::string &text)
{
    std::set<std::string> anchors;
    std::istringstream lines(text);
    bool in_code = false;
    for (std::string line; std::getline(lines, line);) {
        // A fence both opens and closes a block, so each one flips the state. Without this, a
        // comment in a shell example, such as "# build it", would be taken for a heading.
        if (line.rfind("```", 0) == 0) {
            in_code = !in_code;
        }
        // The position of the first other character is also the number of hashes: 2 for "## With
        // CMake alone". 0 means no heading, npos means an empty line or nothing but hashes, and
        // "#include" fails for want of a space. npos is tested before the character is looked up.
        const std::size_t hashes = line.find_first_not_of('#');
        if (in_code || hashes == 0 || hashes == std::string::npos || line[hashes] != ' ') {
            continue;
        }
        std::string anchor;
        // Spaces become hyphens one by one and punctuation is dropped, so "CI & presets" gives
        // "ci--presets". Bytes from 0x80 up are kept, which leaves letters outside ASCII whole.
        // The casts are needed because isalnum and tolower are undefined for negative values, and
        // char may be signed.
        for (const char c : line.substr(hashes + 1)) {
            if (c == ' ') {
                anchor += '-';
            } else if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ||
                       static_cast<unsigned char>(c) >= 0x80) {
                anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        anchors.insert(anchor);
    }
    return anchors;
}

} // namespace

namespace
{

// The tables of docs/testing.md's section on environment variables, in their order: each a map
// from a row's variable, without its backquotes, to its other cells, joined by " | ".
std::vector<std::map<std::string, std::string>> documented_variables()
{
    const std::string text = harness::read_file(source_dir + "/docs/testing.md");
    const std::string heading = "\n## Environment variables\n";
    const std::size_t start = text.find(heading);
    EXPECT_NE(start, std::string::npos) << "docs/testing.md has no heading" << heading;
    // The section ends at the next heading of the same level. If there is none, end is npos, the
    // length taken below is larger than what is left, and substr stops at the end of the file.
    const std::size_t end = text.find("\n## ", start + heading.size());
    // The check for the heading does not stop the function, and substr would throw for a start of
    // npos, so an empty text is read in that case. The result is then no tables, which the
    // caller's check of their number reports.
    std::istringstream lines(start == std::string::npos ? "" : text.substr(start, end - start));
    std::vector<std::map<std::string, std::string>> tables;
    bool in_table = false;
    const std::regex row(R"(\| `([^`]+)` \| (.*) \|)");
    for (std::string line; std::getline(lines, line);) {
        // Any line that does not begin with a bar ends the current table, so the next one that
        // does opens a new entry in the result. Two tables with nothing between them would be read
        // as one.
        if (line.rfind('|', 0) != 0) {
            in_table = false;
            continue;
        }
        if (!in_table) {
            tables.emplace_back();
            in_table = true;
        }
        std::smatch cells;
        // Header and ruled lines do not match, since their first cell is not in backquotes, but
        // they have already opened the table. "| `X` | meaning | none |" gives X and "meaning |
        // none", because the last group runs up to the final bar.
        if (std::regex_match(line, cells, row)) {
            EXPECT_EQ(tables.back().count(cells[1]), 0u) << cells[1] << " is listed twice";
            tables.back()[cells[1]] = cells[2];
        }
    }
    return tables;
}

// What one table lists and the other does not, or lists otherwise, a line each.
std::string differences(const std::map<std::string, std::string> &documented,
                        const std::map<std::string, std::string> &read)
{
    // The first loop finds variables that are read but not listed, or listed with other cells. The
    // second finds those listed and not read. The result is empty when the two maps agree, which
    // is what the callers compare with.
    std::string found;
    for (const auto &[name, cells] : read) {
        const auto row = documented.find(name);
        if (row == documented.end()) {
            found += "not listed: | `" + name + "` | " + cells + " |\n";
        } else if (row->second != cells) {
            found += "listed as | `" + name + "` | " + row->second + " |, not | `" + name + "` | " +
                     cells + " |\n";
        }
    }
    for (const auto &[name, cells] : documented) {
        if (read.count(name) == 0) {
            found += "listed, but not read: " + name + "\n";
        }
    }
    return found;
}

} // namespace

TEST(documents, list_the_environment_variables_that_the_harness_and_the_scripts_read)
{
    const std::vector<std::map<std::string, std::string>> tables = documented_variables();
    ASSERT_EQ(tables.size(), 2u) << "docs/testing.md's section on environment variables has "
                                    "not the two tables, the harness's and the scripts'";
    // The harness's: the rows of harness/environment.h, meaning and default.
    std::map<std::string, std::string> harness_rows;
    for (const harness::variable_row &variable : harness::variable_rows) {
        // Joined with the same " | " that documented_variables leaves between cells, so the two
        // texts can be compared directly. The wording in the docs must therefore match the
        // header's to the letter.
        harness_rows[variable.name] = std::string(variable.meaning) + " | " + variable.shown;
    }
    EXPECT_EQ(differences(tables[0], harness_rows), "")
        << "in docs/testing.md's table of the harness's variables";

    // The scripts': every TRIANGLE_ variable that a script reads ("$TRIANGLE_X" or
    // "${TRIANGLE_X"), and none that they do not.
    std::vector<std::filesystem::path> scripts = {source_dir + "/.ci/run"};
    for (const auto &entry : std::filesystem::directory_iterator(source_dir + "/scripts")) {
        scripts.push_back(entry.path());
    }
    const std::regex read_by_a_script(R"(\$\{?(TRIANGLE_[A-Z0-9_]+))");
    std::map<std::string, std::string> read, listed;
    for (const std::filesystem::path &script : scripts) {
        const std::string text = harness::read_file(script.string());
        for (auto match = std::sregex_iterator(text.begin(), text.end(), read_by_a_script);
             match != std::sregex_iterator(); ++match) {
            // The value is left empty here and in the listed map below, so differences compares
            // names alone. The pattern needs a "$" before the name, so a script that merely sets a
            // variable does not count as reading it.
            read[(*match)[1]] = "";
        }
    }
    ASSERT_FALSE(read.empty()) << "no script reads a TRIANGLE_ variable";
    for (const auto &[name, cells] : tables[1]) {
        // Rows for other variables may stand in the table and are not looked for in the scripts,
        // but the check of the row's form below applies to them too.
        if (name.rfind("TRIANGLE_", 0) == 0) {
            listed[name] = "";
        }
        // One bar inside the joined cells means exactly two of them, the meaning and the default.
        EXPECT_EQ(std::count(cells.begin(), cells.end(), '|'), 1)
            << name << "'s row in the scripts' table has no meaning and default: " << cells;
    }
    EXPECT_EQ(differences(listed, read), "")
        << "in docs/testing.md's table of the scripts' variables";
}

TEST(documents, link_only_to_files_and_headings_that_exist)
{
    // The project's own documents: README.md and the other Markdown files at the root, and
    // those in docs/.
    std::vector<std::filesystem::path> documents;
    for (const std::string &directory : {source_dir, source_dir + "/docs"}) {
        for (const auto &entry : std::filesystem::directory_iterator(directory)) {
            if (entry.path().extension() == ".md") {
                documents.push_back(entry.path());
            }
        }
    }
    // [text](target "title"), ![alt](target), and [name]: target.
    const std::regex inline_link(R"(\]\(<?([^)\s>]+)>?(\s+"[^"]*")?\))");
    const std::regex reference(R"(^\s*\[[^\]]+\]:\s*(\S+))");
    // A target that begins with a scheme, such as "https:" or "mailto:", leads out of the project
    // and is not followed, so the test needs no network.
    const std::regex elsewhere("^[a-z][a-z0-9+.-]*:");
    int readme_links = 0;
    for (const std::filesystem::path &document : documents) {
        std::istringstream lines(harness::read_file(document.string()));
        bool in_code = false;
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            // Counted before anything can skip the line, so the number in a failure message is the
            // line's real one, code blocks included.
            ++number;
            if (line.rfind("```", 0) == 0) {
                in_code = !in_code;
            }
            std::vector<std::string> targets;
            for (auto match = std::sregex_iterator(line.begin(), line.end(), inline_link);
                 !in_code && match != std::sregex_iterator(); ++match) {
                targets.push_back((*match)[1]);
            }
            if (std::smatch match; !in_code && std::regex_search(line, match, reference)) {
                targets.push_back(match[1]);
            }
            for (const std::string &target : targets) {
                if (std::regex_search(target, elsewhere)) {
                    continue;
                }
                // The comparison adds 1 or 0. Only links that stay within the project get this
                // far, so the check at the end asks for at least one such link in README.md.
                readme_links += document.filename() == "README.md";
                const std::string where = std::filesystem::relative(document, source_dir).string() +
                                          ":" + std::to_string(number) + " links to " + target;
                const std::size_t hash = target.find('#');
                // "#usage" points into the document itself. Otherwise the part before the hash is
                // taken from the document's own folder, not from the project's root:
                // "../README.md#usage" in docs/ leads to README.md. Without a hash, substr keeps
                // the whole target.
                const std::filesystem::path file =
                    hash == 0 ? document : document.parent_path() / target.substr(0, hash);
                if (!std::filesystem::exists(file)) {
                    ADD_FAILURE() << where << ", which does not exist";
                } else if (hash != std::string::npos) {
                    // Reached when the file exists and the link names a heading. The text after
                    // the hash must equal the anchor made from a heading, capitals included.
                    EXPECT_EQ(heading_anchors(harness::read_file(file.string()))
                                  .count(target.substr(hash + 1)),
                              1U)
                        << where << ", a heading that " << file.filename().string()
                        << " does not have";
                }
            }
        }
    }
    // Without this, a pattern that stopped matching links would let the test pass with nothing
    // checked.
    EXPECT_GT(readme_links, 0) << "no link was found in README.md";
}

TEST(test_summary, counts_each_labels_tests_by_kind_and_names_the_skipped_ones_with_their_reasons)
{
    // A project whose tests pass, fail and skip themselves the ways the suite's do: a
    // placeholder that says why; a GoogleTest case that skips with the harness's skipped check;
    // one whose check came back of the harness's kind, and one that failed with a check that
    // mentions a skip, both failures. Each prints as the suite's tests print, through the
    // harness's checks, and is marked skipped as tests/CMakeLists.txt marks them. The judge's
    // label, which runs first, is listed first.
    harness::temporary_directory directory;
    // The texts are built with the harness's own describe, so a change to how a check is printed
    // reaches this test and shows whether the summary still understands it. The third text has
    // "Skipped: " in the middle of a line on purpose.
    const std::map<std::string, std::string> outputs = {
        {"gtest_case.out", "t.cpp:3: Skipped\n" +
                               harness::describe(harness::check::skipped("needs an X display")) +
                               "\n[  SKIPPED ] t\n"},
        {"display_fails.out",
         "t.cpp:9: Failure\nExpected equality of these values:\n  run_->start()\n    Which is: " +
             harness::describe(harness::check::harness_failed("cannot start Xvfb")) +
             "\n  \"\"\n[  FAILED  ] t\n"},
        {"check_fails.out", "t.cpp:5: Failure\n    Which is: " +
                                harness::describe(harness::check("the window shows Skipped: no")) +
                                "\n[  FAILED  ] t\n"},
    };
    for (const auto &[name, text] : outputs) {
        std::ofstream(directory.file(name)) << text;
    }
    {
        // The block closes the file before CMake reads it. The project names no language, so no
        // compiler is looked for. The skip pattern asks for the mark at the start of a line, which
        // is why check_fails stays a failure, and gtest_case has two labels so that it must be
        // counted under both.
        std::ofstream project(directory.file("CMakeLists.txt"));
        project << R"(cmake_minimum_required(VERSION 3.19)
project(fixture NONE)
enable_testing()
set(skipped "(^|\n)Skipped: ")
add_test(NAME passes COMMAND true)
add_test(NAME placeholder COMMAND echo "Skipped: nothing to run on: no such runtime here")
add_test(NAME gtest_case COMMAND cat gtest_case.out)
add_test(NAME display_fails COMMAND sh -c "cat display_fails.out && false")
add_test(NAME check_fails COMMAND sh -c "cat check_fails.out && false")
add_test(NAME judged COMMAND true)
set_tests_properties(placeholder gtest_case display_fails check_fails PROPERTIES
                     SKIP_REGULAR_EXPRESSION "${skipped}" WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(passes PROPERTIES LABELS a)
set_tests_properties(placeholder PROPERTIES LABELS b)
set_tests_properties(gtest_case PROPERTIES LABELS "a;c")
set_tests_properties(display_fails check_fails PROPERTIES LABELS c)
set_tests_properties(judged PROPERTIES LABELS judge)
)";
    }
    const std::string build = directory.file("build");
    const harness::command_result configured =
        harness::run_command(TRIANGLE_CMAKE, {"-S", directory.path(), "-B", build});
    ASSERT_EQ(configured.status, harness::exited_with(0)) << said(configured);

    // As scripts/test runs the suite.
    const harness::command_result run =
        harness::run_command("bash", {"-c", "source \"$0\" && run_ctest \"$1\"",
                                      source_dir + "/scripts/common.sh", build});
    EXPECT_NE(run.status, harness::exited_with(0)) << "a test failed; " << said(run);
    // If the heading is missing, find gives npos, and min turns that into the output's length.
    // substr then gives an empty text where npos would make it throw, and the check below fails
    // with the full output shown.
    const auto summary =
        run.output.substr(std::min(run.output.find("Tests per label:"), run.output.size()));
    // The numbers of spaces are left open, the rest is fixed. Label c has three tests: check_fails
    // failed, display_fails is one the harness could not do its part in, and gtest_case skipped,
    // hence 0, 1, 1 and 1. gtest_case counts for a and c but is named once among the two skipped
    // tests.
    EXPECT_TRUE(std::regex_search(
        summary,
        std::regex("Tests per label:\n"
                   "  judge +1 passed, 0 failed, 0 harness could not, 0 skipped\n"
                   "  a +1 passed, 0 failed, 0 harness could not, 1 skipped\n"
                   "  b +0 passed, 0 failed, 0 harness could not, 1 skipped\n"
                   "  c +0 passed, 1 failed, 1 harness could not, 1 skipped\n"
                   "Tests the harness could not do its part in \\(1\\), so that nothing is "
                   "known of the program there:\n"
                   "  display_fails\n"
                   "Skipped tests \\(2\\), with their reasons:\n"
                   "  gtest_case: needs an X display\n"
                   "  placeholder: nothing to run on: no such runtime here\n$")))
        << said(run);

    // As scripts/test-on checks each stack's labels.
    struct requirement {
        std::vector<std::string> options;
        int exit_code;
        std::vector<std::string> said; // on stderr, or on stdout for an exemption
    };
    // A required label needs a test that was not skipped, not one that passed: c is accepted
    // though two of its tests failed. Label b has just the skipped placeholder and d has nothing,
    // so the second row fails with both reasons. The third row exempts the placeholder by name,
    // and b is then accepted.
    const requirement requirements[] = {
        {{"--require", "a,c"}, 0, {}},
        {{"--require", "a,b,d"},
         1,
         {"the label b ran only skipped tests (1)", "the label d ran no test"}},
        {{"--require", "a,b", "--skipped-by-design", "placeholder"},
         0,
         {"exempt: placeholder is skipped by design here: nothing to run on: no such runtime "
          "here"}},
    };
    for (const requirement &each : requirements) {
        std::vector<std::string> arguments = each.options;
        // The build tree goes last, after the options. The results come from the ctest run above,
        // which has to be finished before this loop.
        arguments.push_back(build);
        const harness::command_result checked =
            harness::run_command(source_dir + "/scripts/test-summary", arguments);
        // The second option is the list of labels, which tells the rows apart in a failure
        // message.
        SCOPED_TRACE(each.options[1]);
        EXPECT_EQ(checked.status, harness::exited_with(each.exit_code)) << said(checked);
        for (const std::string &words : each.said) {
            // The streams are joined because a refusal is written to stderr and an exemption to
            // stdout.
            EXPECT_NE((checked.output + checked.errors).find(words), std::string::npos)
                << said(checked);
        }
    }
}

TEST(test_summary, says_that_the_tests_still_run_when_ctest_is_quiet)
{
    // A test that runs longer than the ticker's 5 s, and prints nothing meanwhile, as a long
    // test under emulation does: the run says that it is still going.
    harness::temporary_directory directory;
    // Seven seconds lie past the first tick at 5 and before a second one at 10, so one message is
    // due. A shorter sleep would end before the ticker speaks, and a longer one would only slow
    // the suite.
    std::ofstream(directory.file("CMakeLists.txt")) << R"(cmake_minimum_required(VERSION 3.19)
project(fixture NONE)
enable_testing()
add_test(NAME long COMMAND sleep 7)
set_tests_properties(long PROPERTIES LABELS a)
)";
    const std::string build = directory.file("build");
    const harness::command_result configured =
        harness::run_command(TRIANGLE_CMAKE, {"-S", directory.path(), "-B", build});
    ASSERT_EQ(configured.status, harness::exited_with(0)) << said(configured);
    const harness::command_result run =
        harness::run_command("bash", {"-c", "source \"$0\" && run_ctest \"$1\"",
                                      source_dir + "/scripts/common.sh", build});
    EXPECT_EQ(run.status, harness::exited_with(0)) << said(run);
    // The message has to come on stderr, which keeps stdout for ctest's lines and the summary that
    // the next check reads there.
    EXPECT_NE(run.errors.find("    ... still running the tests (5 s since its last line)\n"),
              std::string::npos)
        << said(run);
    EXPECT_TRUE(std::regex_search(
        run.output, std::regex("\n  a +1 passed, 0 failed, 0 harness could not, 0 skipped\n")))
        << said(run);
}
