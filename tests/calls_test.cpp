// The program's own calls, as the observer saw them, and what it imports.
#include "fixture.h"

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace
{

std::vector<std::string> texts(const harness::call_list &calls)
{
    std::vector<std::string> result;
    for (const harness::call &logged : calls) {
        result.push_back(logged.readable());
    }
    return result;
}

// The names a command prints, one a line: the field `column` (from 1) of the lines that
// `wanted` picks, without a symbol version ("@GLIBC_2.2.5").
std::set<std::string> names_from(const std::string &command, std::size_t column,
                                 const std::string &wanted = "")
{
    std::set<std::string> names;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return names;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream words(line);
        const std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
        if (fields.size() >= column && std::string(line).find(wanted) != std::string::npos) {
            const std::string &name = fields[column - 1];
            names.insert(name.substr(0, name.find('@')));
        }
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

// The machine an ELF executable is built for, as its header names it (e_machine): 62 for
// x86-64, 183 for aarch64; 0 when the file is no ELF file.
int elf_machine(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char header[20] = {};
    file.read(reinterpret_cast<char *>(header), sizeof header);
    if (!file || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
        return 0;
    }
    return header[18] | header[19] << 8; // both architectures are little-endian
}

// What the toolchain adds to an executable by itself, besides what the program calls: on every
// architecture, the start-up and shut-down code; on some, more.
const std::set<std::string> added_on_every_architecture = {
    // the start and the end
    "__libc_start_main",
    "__cxa_finalize",
    // profiling and transactional memory, when the program is built for them
    "__gmon_start__",
    "_ITM_deregisterTMCloneTable",
    "_ITM_registerTMCloneTable",
};
const std::map<int, std::set<std::string>> added_by_architecture = {
    {62, {}}, // x86-64
    // aarch64: its start-up code (_start) calls abort, and its compiler clears the rest of a
    // zero-filled buffer (the failure's details) with memset.
    {183, {"abort", "memset"}},
};

} // namespace

TEST_F(triangle_run, makes_exactly_its_start_up_frame_and_shut_down_calls)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(run_->nudge(), "");
    ASSERT_EQ(run_->close(), "");

    const std::vector<std::string> opening = {
        "SDL_Init 32 = 0",
        "SDL_WM_SetCaption \"Mon premier programme OpenGL !\" NULL",
        "SDL_SetVideoMode 640 480 32 2 = surface",
        "SDL_VideoDriverName = " + run_->driver(),
        "SDL_PushEvent type SDL_VIDEOEXPOSE = 0", // the first frame's exposure
    };
    EXPECT_EQ(texts(run_->log().calls()), calls_of_a_run(opening, run_->log().events()));
}

TEST_F(triangle_run, imports_only_what_it_needs)
{
    // What the executable takes from libraries is all it can call or use: no GL state beyond
    // the frame's own calls, no SDL_GL_SetAttribute, and nothing that opens a file. That is
    // its undefined symbols, and the data copied into it from a library at start (a copy
    // relocation, as of stderr).
    const std::string program = "'" + runtime_.program + "'";
    std::set<std::string> imported = names_from("nm -D --undefined-only " + program, 2);
    for (const std::string &copied : names_from("readelf -rW " + program, 5, "_COPY ")) {
        imported.insert(copied);
    }
    // A sanitized build also calls its sanitizers' runtime, which the compiler's
    // instrumentation adds: the names of that runtime, and only those, are left out.
    for (auto name = imported.begin(); name != imported.end();) {
        const bool sanitizer = name->rfind("__asan_", 0) == 0 || name->rfind("__ubsan_", 0) == 0 ||
                               name->rfind("__sanitizer_", 0) == 0;
        name = sanitizer ? imported.erase(name) : std::next(name);
    }
    // A build with _FORTIFY_SOURCE, as distributions' packaging makes, calls the C library's
    // checking forms of fprintf and snprintf in their place, but keeps the plain snprintf
    // where the compiler proves the buffer large enough; with a stack protector, it calls its
    // failure handler. Each is this tree's program, where its flags say so.
    const bool fortified = runtime_.program == TRIANGLE_FORTIFIED_PROGRAM;
    const bool stack_protected = runtime_.program == TRIANGLE_STACK_PROTECTED_PROGRAM;
    if (fortified) {
        imported.erase("snprintf");
    }
    std::set<std::string> expected = {
        // SDL and OpenGL
        "SDL_Init",
        "SDL_WM_SetCaption",
        "SDL_SetVideoMode",
        "SDL_VideoDriverName",
        "SDL_PushEvent",
        "SDL_WaitEvent",
        "SDL_GL_SwapBuffers",
        "SDL_GetError",
        "SDL_Quit",
        "glClear",
        "glBegin",
        "glColor3ub",
        "glVertex2d",
        "glEnd",
        "glFlush",
        // the C library: the failure line, the driver's name
        fortified ? "__fprintf_chk" : "fprintf",
        "stderr",
        fortified ? "__snprintf_chk" : "snprintf",
        "strcmp",
    };
    // What the toolchain adds, by the executable's architecture; one that the table does not
    // know fails, since no one has looked at what its toolchain adds.
    expected.insert(added_on_every_architecture.begin(), added_on_every_architecture.end());
    const int machine = elf_machine(runtime_.program);
    const auto added = added_by_architecture.find(machine);
    ASSERT_NE(added, added_by_architecture.end())
        << runtime_.program << " is built for the ELF machine " << machine
        << ", whose toolchain's own imports are not known";
    expected.insert(added->second.begin(), added->second.end());
    // And by build.
    if (stack_protected) {
        expected.insert("__stack_chk_fail");
    }
    EXPECT_EQ(imported, expected) << "for the ELF machine " << machine << ", "
                                  << (fortified ? "with" : "without") << " _FORTIFY_SOURCE, "
                                  << (stack_protected ? "with" : "without") << " a stack protector";
}
