// What the program gives desktops: its icon's sizes, and its desktop entry, read as
// launchers and docks read it.
#ifndef TRIANGLE_TESTS_DESKTOP_H
#define TRIANGLE_TESTS_DESKTOP_H

#include "check.h"
#include "process.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

// The sizes the icon theme asks for, in pixels, smallest first.
constexpr int icon_sizes[] = {16, 32, 48, 64, 128, 256};

// The value of `key` in the [Desktop Entry] group of the entry at `path`; empty when it has
// none.
inline std::string desktop_entry_value(const std::string &path, const std::string &key)
{
    std::istringstream lines(harness::read_file(path));
    bool in_group = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind('[', 0) == 0) {
            in_group = line == "[Desktop Entry]";
        } else if (in_group && line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

// The name a dock matches a window's class with (WM_CLASS on X, the app_id on Wayland) to
// find its entry: the entry's StartupWMClass, or lacking one, the entry's file name without
// ".desktop".
inline std::string desktop_entry_window_class(const std::string &path)
{
    const std::string declared = desktop_entry_value(path, "StartupWMClass");
    return declared.empty() ? std::filesystem::path(path).stem().string() : declared;
}

// Fine when appstreamcli's `validate` or `validate-tree` found nothing wrong, else its
// report. Its errors and warnings count, but for the missing homepage: the project has none
// to name, and AppStream 1.0 warns of it (0.16 does not). An appstreamcli that ended other
// than with its status for errors or warnings could not do the harness's part.
inline harness::check appstream_problems(const harness::command_result &validation)
{
    const std::string report = validation.output + validation.errors;
    if (validation.status == harness::exited_with(0)) {
        return harness::check();
    }
    if (validation.status != harness::exited_with(3)) { // 3: errors or warnings
        return harness::check::harness_failed("appstreamcli ended with " +
                                              validation.status.describe() + ": " + report);
    }
    std::istringstream lines(report);
    bool other = false;
    for (std::string line; std::getline(lines, line);) {
        other = other || (std::regex_search(line, std::regex("^ *[EW]: ")) &&
                          !std::regex_search(line, std::regex(": url-homepage-missing$")));
    }
    return other ? harness::check(report) : harness::check();
}

#endif
