// What desktops and software centres take from the package, and Windows from the exe: the
// icons, made from the program's own picture, the desktop entry, the metainfo file, and the
// Windows icon resource.
#include "desktop.h"
#include "picture.h"
#include "process.h"
#include "skip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string source_dir = TRIANGLE_SOURCE_DIR;
const std::string icons_dir = source_dir + "/packaging/icons";
const std::string desktop_entry = source_dir + "/packaging/org.example.triangle.desktop";
const std::string metainfo = source_dir + "/packaging/org.example.triangle.metainfo.xml";

std::string icon_file(int size)
{
    return icons_dir + "/triangle-" + std::to_string(size) + ".png";
}

std::string evidence(const std::string &name)
{
    return "evidence/tools/" + name;
}

} // namespace

class icon : public ::testing::TestWithParam<int>
{
};

TEST_P(icon, is_the_triangle_letterboxed_into_its_square)
{
    // The whole 640x480 picture at the icon's width, centred between black bands above and
    // below, each band an eighth of the size. Each pixel of the icon is the mean of the
    // window's pixels under it, and the mean of the blend over a square is the blend at its
    // centre. So the tolerance is +-1 per channel, for rounding, at pixels wholly inside the
    // triangle, and exactly black at those wholly outside; pixels that reach across an edge,
    // within half a pixel's diagonal of it, are not judged (nor triangle_in's band).
    const int size = GetParam();
    harness::expectation expected =
        harness::triangle_in(size, size, {0, size / 8, size, size * 3 / 4}, std::sqrt(0.5));
    for (int &tolerance : expected.tolerance) {
        tolerance = std::min(tolerance, 1);
    }
    EXPECT_EQ(harness::compare_and_keep(expected, harness::read_png(icon_file(size)),
                                        evidence("icon-" + std::to_string(size))),
              "");
}

INSTANTIATE_TEST_SUITE_P(theme_sizes, icon, ::testing::ValuesIn(icon_sizes));

TEST(icons, are_what_the_icons_script_makes_from_the_window)
{
    // The committed icons are the program's own picture: the script takes the window's
    // picture on a private X server and scales it down. It must still give them.
    harness::temporary_directory directory;
    const harness::command_result made =
        harness::run_command(source_dir + "/scripts/icons", {directory.path()});
    ASSERT_EQ(made.status, harness::exited_with(0)) << made.errors;
    for (const int size : icon_sizes) {
        const std::string name = "triangle-" + std::to_string(size) + ".png";
        EXPECT_EQ(harness::compare_and_keep(harness::same_as(harness::read_png(icon_file(size)), 1,
                                                             "packaging/icons/" + name),
                                            harness::read_png(directory.file(name)),
                                            evidence("remade-" + name)),
                  "")
            << "packaging/icons is stale: run scripts/icons";
    }
}

TEST(icons, windows_icon_holds_each_size_unchanged)
{
    harness::temporary_directory directory;
    const std::string ico = icons_dir + "/triangle.ico";
    const harness::command_result listed = harness::run_command("icotool", {"--list", ico});
    ASSERT_EQ(listed.status, harness::exited_with(0)) << listed.errors;
    std::vector<int> sizes;
    std::istringstream lines(listed.output);
    const std::regex image(".*--index=([0-9]+) --width=([0-9]+) --height=([0-9]+).*");
    for (std::string line; std::getline(lines, line);) {
        std::smatch fields;
        ASSERT_TRUE(std::regex_match(line, fields, image)) << line;
        const int size = std::stoi(fields[2]);
        EXPECT_EQ(fields[3], fields[2]) << "image " << fields[1] << " is not square";
        sizes.push_back(size);
        const std::string extracted = directory.file(std::to_string(size) + ".png");
        const harness::command_result extract = harness::run_command(
            "icotool", {"--extract", "--index=" + fields[1].str(), "--output=" + extracted, ico});
        ASSERT_EQ(extract.status, harness::exited_with(0)) << extract.errors;
        EXPECT_EQ(harness::compare_and_keep(
                      harness::same_as(harness::read_png(icon_file(size)), 0, icon_file(size)),
                      harness::read_png(extracted), evidence("ico-" + std::to_string(size))),
                  "");
    }
    EXPECT_EQ(sizes, std::vector<int>(std::begin(icon_sizes), std::end(icon_sizes)));
}

TEST(windows_resource, gives_an_exe_the_icon_group_sdl_app)
{
    // The resource script as the Windows build compiles it, linked into an empty program:
    // tests/check-exe-icon, which checks the real exe too, must find the whole icon in it.
    // MinGW-w64 is the Windows build's, which scripts/test does not install.
    if (harness::run_command("sh", {"-c", "command -v x86_64-w64-mingw32-windres"}).status !=
        harness::exited_with(0)) {
        SKIP_BECAUSE("MinGW-w64's windres is not installed (scripts/test-on windows installs "
                     "it, and its windows label checks the icon of the real exe)");
    }
    harness::temporary_directory directory;
    const std::string object = directory.file("triangle-rc.o"), exe = directory.file("empty.exe");
    const harness::command_result compiled = harness::run_command(
        "x86_64-w64-mingw32-windres",
        {source_dir + "/packaging/triangle.rc", "--output-format=coff", "--output=" + object});
    ASSERT_EQ(compiled.status, harness::exited_with(0)) << compiled.errors;
    const std::string source = directory.file("empty.cpp");
    std::ofstream(source) << "int main() { return 0; }\n";
    const harness::command_result linked =
        harness::run_command("x86_64-w64-mingw32-g++", {source, object, "-o", exe});
    ASSERT_EQ(linked.status, harness::exited_with(0)) << linked.errors;
    const harness::command_result checked =
        harness::run_command(source_dir + "/tests/check-exe-icon", {exe});
    EXPECT_EQ(checked.status, harness::exited_with(0)) << checked.errors;
}

TEST(desktop_entry, is_valid)
{
    const harness::command_result checked =
        harness::run_command("desktop-file-validate", {desktop_entry});
    EXPECT_EQ(checked.status, harness::exited_with(0));
    // Its warnings and hints, which do not change the exit status, too.
    EXPECT_EQ(checked.output + checked.errors, "");
}

TEST(metainfo, is_valid)
{
    EXPECT_EQ(appstream_problems(harness::run_command(
                  "appstreamcli", {"validate", "--no-net", "--explain", metainfo})),
              "");
}

namespace
{

// What a command printed, or a failure.
std::string output_of(const std::string &command, const std::vector<std::string> &arguments)
{
    const harness::command_result run = harness::run_command(command, arguments);
    EXPECT_EQ(run.status, harness::exited_with(0)) << command << ": " << run.errors;
    return run.output;
}

// The first line a command printed.
std::string line_of(const std::string &command, const std::vector<std::string> &arguments)
{
    const std::string output = output_of(command, arguments);
    return output.substr(0, output.find('\n'));
}

} // namespace

TEST(metainfo, has_the_entrys_id_the_licence_a_content_rating_and_the_changelogs_release)
{
    const std::string text = harness::read_file(metainfo);
    const std::filesystem::path entry(desktop_entry);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, std::regex("<id>([^<]*)</id>")));
    EXPECT_EQ(found[1].str(), entry.stem().string()) << "the id is not the desktop entry's";
    ASSERT_TRUE(std::regex_search(
        text, found, std::regex("<launchable type=\"desktop-id\">([^<]*)</launchable>")));
    EXPECT_EQ(found[1].str(), entry.filename().string());

    const std::string copyright = harness::read_file(source_dir + "/packaging/copyright");
    std::smatch licence;
    ASSERT_TRUE(std::regex_search(copyright, licence, std::regex("\nLicense: ([^\n]*)\n")));
    ASSERT_TRUE(std::regex_search(text, found, std::regex("<project_license>([^<]*)<")))
        << "it names no licence";
    EXPECT_EQ(found[1].str(), licence[1].str()) << "it names another licence than the package";
    // Software centres hide what is not rated; an empty rating says there is nothing to warn of.
    EXPECT_TRUE(std::regex_search(text, std::regex("<content_rating type=\"oars-1\\.[01]\"")))
        << "it has no content rating";

    // The newest release comes first in both, and its notes are the changelog's items.
    const std::string changelog = source_dir + "/packaging/changelog";
    const std::string version = line_of("dpkg-parsechangelog", {"-l", changelog, "-S", "Version"});
    const std::string date =
        line_of("date", {"-u", "+%F", "-d",
                         line_of("dpkg-parsechangelog", {"-l", changelog, "-S", "Date"})});
    ASSERT_TRUE(std::regex_search(text, found,
                                  std::regex("<release version=\"([^\"]*)\" date=\"([^\"]*)\"")));
    EXPECT_EQ(found[1].str() + " " + found[2].str(), version + " " + date)
        << "the newest release is not the changelog's";
    const std::string release = text.substr(static_cast<std::size_t>(found.position(0)));
    const std::string notes = release.substr(0, release.find("</release>"));
    // Items as "  * Text", continued on lines that start with four spaces.
    std::istringstream changes(
        output_of("dpkg-parsechangelog", {"-l", changelog, "-S", "Changes"}));
    std::vector<std::string> items;
    for (std::string line; std::getline(changes, line);) {
        if (line.rfind("  * ", 0) == 0) {
            items.push_back(line.substr(4));
        } else if (line.rfind("    ", 0) == 0 && !items.empty()) {
            items.back() += " " + line.substr(4);
        }
    }
    ASSERT_FALSE(items.empty()) << "the changelog's newest entry has no items";
    for (const std::string &item : items) {
        EXPECT_NE(notes.find(item), std::string::npos)
            << "the release notes lack the changelog's \"" << item << "\":\n"
            << notes;
    }
}
