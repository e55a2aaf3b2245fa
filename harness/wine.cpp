// Reading Wine's debug output of a Windows run into the observer's words.
#include "wine.h"

#include "environment.h"
#include "trace.h"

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

// "x -0.750000, y 0.000000" as " -0.750000 0.000000": the values alone, as a record's
// fields are written.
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
        const std::string value =
            space == std::string::npos ? argument : argument.substr(space + 1);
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

// A GL call of Wine's trace as its record: one of the program's GL calls when its name and
// values make one, by value ("glVertex2d -0.750000 0.000000" is the vertex at -0.75, 0),
// written again in the one form every source writes; one of the rest of OpenGL 1.1 that the
// observer records by name, by its name alone; any other GL call as gl_other_record.
std::string gl_record(const std::string &function, const std::string &values)
{
    const std::optional<call> read = read_call(function + values);
    if (read && records[read->record].name == function) {
        return make_call(read->record, read->fields).text;
    }
    for (const record_type &type : records) {
        if (type.name == function && type.format == function) {
            return make_call(type.id, {}).text;
        }
    }
    return make_call(gl_other_record, {word_field(function.substr(2) + values)}).text;
}

// A line of the forwarding SDL.dll: a record, written again in the one form; else the line as
// it came, which the trace refuses, naming it.
std::string forwarded_record(const std::string &line)
{
    const std::optional<call> read = read_call(line);
    return read ? make_call(read->record, read->fields).text : line;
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

wine_line wine_translation::read(const std::string &line, bool whole)
{
    std::smatch parts;
    if (!std::regex_match(line, parts, debug_line)) {
        // The C runtime's text mode writes each "\n" as "\r\n"; the record has the text the
        // program gave it.
        field written;
        written.type = field::kind::text;
        written.text =
            line.substr(0, whole && ends_with(line, "\r") ? line.size() - 1 : line.size()) +
            (whole ? "\n" : "");
        return {make_call(fprintf_record, {word_field("stderr"), written}).text, line};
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
        return {gl_record(function, gl_arguments(rest)), std::nullopt};
    }
    if (channel == "debugstr" && function == "OutputDebugStringA") {
        const std::string piece = unquoted(rest);
        if (!piece.empty() && piece.front() == continued_mark) {
            continued_ += piece.substr(1);
            return {};
        }
        const std::string joined = continued_ + piece;
        continued_.clear();
        return {forwarded_record(joined), std::nullopt};
    }
    if (channel == "loaddll" && std::regex_match(rest, found, loaded)) {
        const std::string module = unquoted('"' + found[1].str() + '"');
        return {
            make_call(loaded_note_record, {word_field(module + " (" + found[2].str() + ")")}).text,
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
        field written;
        written.type = field::kind::text;
        written.text = path ? *path : name;
        return {make_call(written_note_record, {written}).text, std::nullopt};
    }
    return {};
}

check windows_loaded_problem(const std::set<std::string> &libraries)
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

std::string wine_runner()
{
    return environment_or(variable::wine_runner, "");
}

namespace
{

class wine_host : public host
{
  public:
    explicit wine_host(harness::runtime program_runtime) : host(std::move(program_runtime)) {}

    // The zip, run by triangle-wine; a wrapper has no place around it.
    std::vector<std::string> command(const std::vector<std::string> &arguments) const override
    {
        std::vector<std::string> result = {wine_runner(), program_runtime().program};
        result.insert(result.end(), arguments.begin(), arguments.end());
        return result;
    }

    call_source source() const override
    {
        return call_source::wine;
    }

    // Windows' own video driver, on the X display Wine draws on.
    std::string video_driver(const std::string &) const override
    {
        return "windib";
    }

    check loaded_problem(const std::set<std::string> &libraries) const override
    {
        return windows_loaded_problem(libraries);
    }

    // Wine passes no POSIX signal on to a Windows program, merges fast pointer motion, and
    // composes dead keys as Windows does; a lock key's state is Wine's as well as the X
    // server's. wineserver runs beside the program.
    host_traits traits() const override
    {
        host_traits result;
        result.passes_signals = false;
        result.keeps_every_motion = false;
        result.composes_dead_keys = true;
        result.keeps_its_own_locks = true;
        result.has_own_runner = true;
        result.companion = "wineserver";
        return result;
    }
};

} // namespace

std::unique_ptr<host> make_wine_host(const runtime &program_runtime)
{
    return std::make_unique<wine_host>(program_runtime);
}

} // namespace harness
