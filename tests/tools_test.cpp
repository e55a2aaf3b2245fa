// The scripts and tools around the program, run as a user would run them.
#include "desktop.h"
#include "picture.h"
#include "process.h"
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace
{

const std::string source_dir = TRIANGLE_SOURCE_DIR;
const std::string binary_dir = TRIANGLE_BINARY_DIR;

// Where a picture that does not match is kept, as in the real-window suite.
std::string evidence(const std::string &name)
{
    return "evidence/tools/" + name;
}

} // namespace

TEST(screenshot, saves_the_triangle_and_matches_the_readme_picture)
{
    harness::temporary_directory directory;
    const std::string shot = directory.file("shot.png");
    const harness::command_result run =
        harness::run_command(source_dir + "/scripts/screenshot", {shot});
    ASSERT_EQ(run.status.describe(), "exit status 0") << run.errors;
    EXPECT_NE(run.output.find(shot), std::string::npos) << "it does not say where the picture is";

    const harness::picture picture = harness::read_png(shot);
    EXPECT_EQ(harness::compare_and_keep(harness::triangle_of_size(640, 480), picture,
                                        evidence("screenshot")),
              "");
    EXPECT_EQ(harness::compare_and_keep(
                  harness::same_as(harness::read_png(source_dir + "/docs/triangle.png"), 1,
                                   "docs/triangle.png"),
                  picture, evidence("readme_picture")),
              "")
        << "docs/triangle.png is stale: run scripts/screenshot docs/triangle.png";
}

TEST(run_script, without_a_display_saves_the_picture_instead)
{
    const std::string picture = binary_dir + "/triangle.png";
    std::filesystem::remove(picture);
    const harness::command_result run =
        harness::run_command(source_dir + "/scripts/run", {}, {{"DISPLAY", std::nullopt}});
    ASSERT_EQ(run.status.describe(), "exit status 0") << run.errors;
    EXPECT_NE(run.output.find(picture), std::string::npos)
        << "it does not say where the picture is";
    EXPECT_EQ(harness::compare_and_keep(harness::triangle_of_size(640, 480),
                                        harness::read_png(picture), evidence("headless_run")),
              "");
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
    const harness::command_result install =
        harness::run_command(TRIANGLE_CMAKE, {"--install", binary_dir, "--prefix", prefix});
    ASSERT_EQ(install.status.describe(), "exit status 0") << install.errors;

    std::set<std::string> installed;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(prefix)) {
        if (!entry.is_directory()) {
            installed.insert(std::filesystem::relative(entry.path(), prefix).string());
        }
    }
    std::set<std::string> expected = desktop_files();
    expected.insert({"bin/triangle", "share/man/man1/triangle.1"});
    EXPECT_EQ(installed, expected);

    // The entry's icon, at the size of its folder in the icon theme.
    const std::string icon =
        desktop_entry_value(prefix + "/share/applications/org.example.triangle.desktop", "Icon");
    ASSERT_NE(icon, "") << "the desktop entry names no icon";
    for (const int size : icon_sizes) {
        const std::string folder = icon_folder(size);
        const std::string path =
            prefix + "/share/icons/hicolor/" + folder + "/apps/" + icon + ".png";
        ASSERT_TRUE(std::filesystem::is_regular_file(path))
            << "the entry's icon is not at " << path;
        const harness::picture picture = harness::read_png(path);
        EXPECT_EQ(std::to_string(picture.width()) + "x" + std::to_string(picture.height()), folder)
            << path;
    }
    // The metainfo file and the desktop entry it names, as installed together.
    EXPECT_EQ(appstream_problems(
                  harness::run_command("appstreamcli", {"validate-tree", "--no-net", prefix})),
              "");

    harness::runtime installed_program = harness::runtime::from_environment();
    installed_program.program = prefix + "/bin/triangle";
    harness::session run(installed_program);
    run.keep_evidence_as(evidence("installed_program"));
    ASSERT_EQ(run.start(), "");
    ASSERT_EQ(run.nudge(), "");
    EXPECT_EQ(run.picture_problem(), "");
    EXPECT_EQ(run.close(), "");
    EXPECT_EQ(run.finish(), "");
}

TEST(debian_package, depends_on_sdl_and_libgl_and_is_lintian_clean)
{
    harness::temporary_directory directory;
    const harness::command_result built =
        harness::run_command(TRIANGLE_CPACK, {"-G", "DEB", "-B", directory.path(), "--config",
                                              binary_dir + "/CPackConfig.cmake"});
    ASSERT_EQ(built.status.describe(), "exit status 0") << built.output;
    std::string package;
    for (const auto &entry : std::filesystem::directory_iterator(directory.path())) {
        if (entry.path().extension() == ".deb") {
            package = entry.path().string();
        }
    }
    ASSERT_FALSE(package.empty()) << "cpack made no .deb";

    const harness::command_result fields =
        harness::run_command("dpkg-deb", {"-f", package, "Depends"});
    ASSERT_EQ(fields.status.describe(), "exit status 0") << fields.errors;
    const std::string &depends = fields.output;
    EXPECT_NE(depends.find("libsdl1.2debian"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libgl1"), std::string::npos) << depends;

    const harness::command_result contents = harness::run_command("dpkg-deb", {"-c", package});
    ASSERT_EQ(contents.status.describe(), "exit status 0") << contents.errors;
    for (const std::string &file : desktop_files()) {
        EXPECT_NE(contents.output.find(" ./usr/" + file + "\n"), std::string::npos)
            << "the package lacks /usr/" << file << "; it has:\n"
            << contents.output;
    }

    // The metainfo file and the desktop entry, as the package installs them.
    const std::string unpacked = directory.file("unpacked");
    const harness::command_result unpacking =
        harness::run_command("dpkg-deb", {"-x", package, unpacked});
    ASSERT_EQ(unpacking.status.describe(), "exit status 0") << unpacking.errors;
    const std::string appstream = appstream_problems(
        harness::run_command("appstreamcli", {"validate-tree", "--no-net", unpacked}));
    EXPECT_EQ(appstream, "");

    const harness::command_result linted = harness::run_command("lintian", {package});
    EXPECT_EQ(linted.status.describe(), "exit status 0") << linted.output;
    std::istringstream lines(linted.output);
    for (std::string line; std::getline(lines, line);) {
        // Lintian's own run of validate-tree (Debian 13's) fails on AppStream 1.0's warning of
        // the missing homepage; that warning alone is let pass, as above.
        if (line.rfind("W: triangle: appstream-metadata-validation-failed ", 0) == 0 &&
            appstream.empty()) {
            continue;
        }
        EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
    }
}

namespace
{

// Runs bench/run briefly with these options, and gives the value of each figure it printed;
// a figure missing from its table, or from the file it wrote, is a failure.
std::map<std::string, std::string> short_benchmark(const std::vector<std::string> &options)
{
    harness::temporary_directory directory;
    const std::string report = directory.file("benchmarks.md");
    std::vector<std::string> arguments = {"--runs",         "1",   "--events",   "5",
                                          "--idle-seconds", "1",   "--variants", "1",
                                          "--output",       report};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const harness::command_result run = harness::run_command(source_dir + "/bench/run", arguments);
    EXPECT_EQ(run.status.describe(), "exit status 0") << run.errors;
    EXPECT_NE(run.errors.find("[1/"), std::string::npos) << "no progress was shown";
    const std::string written = harness::read_file(report);
    EXPECT_NE(written.find("- Renderer: "), std::string::npos) << written;
    std::map<std::string, std::string> values;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const auto bar = line.find(" | ");
        if (line.rfind("| ", 0) != 0 || bar == std::string::npos ||
            line.find("---") != std::string::npos) {
            continue;
        }
        EXPECT_NE(written.find(line), std::string::npos) << "the file lacks: " << line;
        const auto end = line.find(" |", bar + 3);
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
        ASSERT_EQ(values.count(figure), 1u) << figure << " is missing";
        EXPECT_NE(values.at(figure), "\u2013") << figure << " has no value";
    }
    EXPECT_EQ(values.at("Idle frames drawn"), "0");
    EXPECT_EQ(values.at("Frames per delivered event"), "1");
}

TEST(benchmarks, callgrind_counts_the_instructions_of_a_frame)
{
    const auto values = short_benchmark({"--instructions"});
    const char *const alone = "Instructions per frame, draw_frame alone";
    const char *const whole = "Instructions per frame, whole frame";
    ASSERT_EQ(values.count(alone), 1u) << alone << " is missing";
    ASSERT_EQ(values.count(whole), 1u) << whole << " is missing";
    // The frame's own code is a small part of a frame: the runtime and the driver do the rest.
    EXPECT_GT(std::atof(values.at(alone).c_str()), 0) << values.at(alone);
    EXPECT_GT(std::atof(values.at(whole).c_str()), 10 * std::atof(values.at(alone).c_str()))
        << values.at(whole);
}
