// Reading Wine's debug output of a Windows run into the observer's words.
#include "wine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <utility>
#include <vector>

namespace harness
{

const char *const wine_debug_channels = "-all,+pid,+loaddll,+debugstr,+opengl,+file";

namespace
{

// "0020:0024:trace:opengl:glClear mask 16384": process, thread, class, channel, function and
// the rest.
const std::regex debug_line(
    R"(^([0-9a-f]{4,}):[0-9a-f]{4,}:(trace|warn|fixme|err):([a-z0-9_]+):([A-Za-z0-9_]+) ?(.*)$)");
const std::regex loaded(R"re(^Loaded L"(.*)" at [0-9A-Fa-f]+: (native|builtin)$)re");
const std::regex created(R"re(access=([0-9a-f]+) name=L"(.*)" objattr=.* disp=([0-9]+) )re");

// Wine's quoting of a text (debugstr_a and debugstr_w) undone: \" \\ \n \t \r \xNN \uNNNN.
std::string unquoted(const std::string &quoted)
{
    std::string text;
    const std::size_t end = quoted.size() > 0 ? quoted.size() - 1 : 0;
    for (std::size_t i = 1; i < end; ++i) {
        if (quoted[i] != '\\' || i + 1 >= end) {
            text += quoted[i];
            continue;
        }
        const char escaped = quoted[++i];
        if (escaped == 'n') {
            text += '\n';
        } else if (escaped == 't') {
            text += '\t';
        } else if (escaped == 'r') {
            text += '\r';
        } else if (escaped == 'x' && i + 2 < end + 1) {
            text += static_cast<char>(std::stoi(quoted.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += escaped;
        }
    }
    return text;
}

// "x -0.750000, y 0.000000" as "-0.75 0": the values alone, doubles written as the observer
// writes them, exactly enough to give the same double back.
std::string gl_arguments(const std::string &rest)
{
    std::string values;
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t end = rest.find(", ", start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        const std::string argument = rest.substr(start, end - start);
        const std::size_t space = argument.rfind(' ');
        std::string value = space == std::string::npos ? argument : argument.substr(space + 1);
        if (value.find('.') != std::string::npos) {
            char *parsed_up_to = nullptr;
            const double number = std::strtod(value.c_str(), &parsed_up_to);
            if (parsed_up_to != nullptr && *parsed_up_to == '\0') {
                char exact[64];
                std::snprintf(exact, sizeof exact, "%.17g", number);
                value = exact;
            }
        }
        if (!value.empty()) {
            values += " " + value;
        }
        start = end + 2;
    }
    return values;
}

// Opened to change it, or with a disposition other than FILE_OPEN (1), which may create it.
bool for_writing(unsigned long access, int disposition)
{
    const unsigned long writes = 0x40000000UL    // GENERIC_WRITE
                                 | 0x10000000UL  // GENERIC_ALL
                                 | 0x00010000UL  // DELETE
                                 | 0x00000002UL  // FILE_WRITE_DATA
                                 | 0x00000004UL; // FILE_APPEND_DATA
    return (access & writes) != 0 || disposition != 1;
}

// "\??\Z:\tmp\x" as "/tmp/x"; "\??\C:\..." lies in the prefix's own drive_c.
std::optional<std::string> unix_path(const std::string &nt_name)
{
    static const std::string z_drive = "\\??\\Z:";
    if (nt_name.compare(0, z_drive.size(), z_drive) != 0) {
        return std::nullopt;
    }
    std::string path = nt_name.substr(z_drive.size());
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool ends_with(const std::string &text, const std::string &ending)
{
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

} // namespace

std::int64_t monotonic_nanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

wine_translation::wine_translation(std::string executable, std::string prefix)
    : executable_(std::move(executable)), prefix_(std::move(prefix))
{
}

wine_line wine_translation::read(const std::string &line)
{
    std::smatch parts;
    if (!std::regex_match(line, parts, debug_line)) {
        return {std::nullopt, line};
    }
    const std::string pid = parts[1], channel = parts[3], function = parts[4], rest = parts[5];
    std::smatch found;
    if (program_pid_.empty()) {
        // The process is the program's from the moment its executable is loaded.
        if (channel != "loaddll" || !std::regex_match(rest, found, loaded) ||
            !ends_with(unquoted('"' + found[1].str() + '"'), "\\" + executable_)) {
            return {};
        }
        program_pid_ = pid;
    }
    if (pid != program_pid_) {
        return {};
    }
    if (channel == "opengl" && function.size() > 2 && function.compare(0, 2, "gl") == 0 &&
        std::isupper(static_cast<unsigned char>(function[2]))) {
        return {function + gl_arguments(rest), std::nullopt};
    }
    if (channel == "debugstr" && function == "OutputDebugStringA") {
        return {unquoted(rest), std::nullopt};
    }
    if (channel == "loaddll" && std::regex_match(rest, found, loaded)) {
        return {"note loaded " + unquoted('"' + found[1].str() + '"') + " (" + found[2].str() + ")",
                std::nullopt};
    }
    if (channel == "file" && function == "NtCreateFile" &&
        std::regex_search(rest, found, created) &&
        for_writing(std::stoul(found[1].str(), nullptr, 16), std::stoi(found[3].str()))) {
        const std::string name = unquoted('"' + found[2].str() + '"');
        const std::optional<std::string> path = unix_path(name);
        if (name.compare(0, 7, "\\??\\C:\\") == 0 ||
            (path && path->compare(0, prefix_.size() + 1, prefix_ + "/") == 0)) {
            return {};
        }
        return {"NtCreateFile for writing " + (path ? *path : name), std::nullopt};
    }
    return {};
}

std::string windows_loaded_problem(const std::set<std::string> &libraries)
{
    // Windows' file names are the same in any case.
    auto loaded = [&](const std::string &ending) {
        return std::any_of(libraries.begin(), libraries.end(), [&](std::string module) {
            std::transform(module.begin(), module.end(), module.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            return ends_with(module, ending);
        });
    };
    if (!loaded("\\triangle\\sdlreal.dll (native)") || !loaded("\\triangle\\sdl.dll (native)")) {
        return "the program did not run on the zip's SDL.dll behind the forwarding one";
    }
    if (!loaded("\\system32\\opengl32.dll (builtin)")) {
        return "the program did not use Wine's own opengl32.dll";
    }
    return "";
}

} // namespace harness
