// The scripts and tools around the program, run as a user would run them.
#include "picture.h"
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace {

const std::string source_dir = TRIANGLE_SOURCE_DIR;

// Runs a command to its end, with its output in `directory`.
harness::exit_status run_to_end(const harness::temporary_directory &directory,
                                const std::string &path, const std::vector<std::string> &arguments,
                                std::chrono::seconds timeout = std::chrono::seconds(300))
{
    harness::process command;
    command.start(path, arguments, {}, directory.file("stdout"), directory.file("stderr"));
    const auto status = command.wait_for_exit(timeout);
    return status.value_or(harness::exit_status{});
}

// Differences beyond +-1 per channel between two pictures, as a report; empty when alike.
std::string differences(const harness::picture &expected, const harness::picture &seen)
{
    if (expected.width() != seen.width() || expected.height() != seen.height()) {
        return "sizes differ";
    }
    std::string report;
    int count = 0;
    for (int y = 0; y < seen.height(); ++y) {
        for (int x = 0; x < seen.width(); ++x) {
            const harness::rgb a = expected.at(x, y), b = seen.at(x, y);
            if (std::max({std::abs(a.red - b.red), std::abs(a.green - b.green),
                          std::abs(a.blue - b.blue)}) > 1 &&
                count++ < 10) {
                report += "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") differs\n";
            }
        }
    }
    return count ? std::to_string(count) + " pixels differ:\n" + report : "";
}

} // namespace

TEST(screenshot, saves_the_triangle_and_matches_the_readme_picture)
{
    harness::temporary_directory directory;
    const std::string shot = directory.file("shot.png");
    const harness::exit_status status =
        run_to_end(directory, source_dir + "/scripts/screenshot", {shot});
    ASSERT_EQ(status.describe(), "exit status 0") << harness::read_file(directory.file("stderr"));
    EXPECT_NE(harness::read_file(directory.file("stdout")).find(shot), std::string::npos)
        << "it does not say where the picture is";

    const harness::picture picture = harness::read_png(shot);
    EXPECT_EQ(harness::compare_with_triangle(picture), "");
    EXPECT_EQ(differences(harness::read_png(source_dir + "/docs/triangle.png"), picture), "")
        << "docs/triangle.png is stale: run scripts/screenshot docs/triangle.png";
}
