// without-console.exe COMMAND [ARGUMENT...]: starts a Windows program as Explorer starts one,
// with no console and no standard streams, waits for it to end and exits with its exit code.
// Each message box the program shows is reported on this program's standard output, once, as
// "message box: TITLE: TEXT". Built with MinGW-w64 for the windows tests (triangle-wine
// --without-console).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace
{

// The command line after this program's own name, as CreateProcess takes it.
std::wstring rest_of_command_line()
{
    const wchar_t *line = GetCommandLineW();
    if (*line == L'"') {
        line = std::wcschr(line + 1, L'"');
        line = line != nullptr ? line + 1 : L"";
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t') {
            ++line;
        }
    }
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    return line;
}

struct box_search {
    DWORD process;
    std::set<HWND> *reported;
};

// A control's text, if it is a static one with text: the message box's line.
BOOL CALLBACK read_static_text(HWND control, LPARAM found)
{
    char kind[32] = "";
    char text[2048] = "";
    GetClassNameA(control, kind, sizeof kind);
    if (_stricmp(kind, "Static") == 0 && GetWindowTextA(control, text, sizeof text) > 0) {
        *reinterpret_cast<std::string *>(found) = text;
    }
    return TRUE;
}

// Reports each shown dialog of the process that has not been reported yet.
BOOL CALLBACK report_box(HWND window, LPARAM parameter)
{
    const box_search &search = *reinterpret_cast<box_search *>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char kind[32] = "";
    GetClassNameA(window, kind, sizeof kind);
    if (owner != search.process || std::strcmp(kind, "#32770") != 0 || !IsWindowVisible(window) ||
        search.reported->count(window) != 0) {
        return TRUE;
    }
    char title[512] = "";
    GetWindowTextA(window, title, sizeof title);
    std::string text;
    EnumChildWindows(window, read_static_text, reinterpret_cast<LPARAM>(&text));
    std::printf("message box: %s: %s\n", title, text.c_str());
    std::fflush(stdout);
    search.reported->insert(window);
    return TRUE;
}

} // namespace

int main()
{
    std::wstring command = rest_of_command_line();
    if (command.empty()) {
        std::fprintf(stderr, "usage: without-console.exe COMMAND [ARGUMENT...]\n");
        return 125;
    }
    // No standard handles at all, and none inherited: what a GUI program started from
    // Explorer has.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &started)) {
        std::fprintf(stderr, "without-console.exe: cannot start the program (error %lu)\n",
                     GetLastError());
        return 125;
    }
    std::set<HWND> reported;
    box_search search{started.dwProcessId, &reported};
    while (WaitForSingleObject(started.hProcess, 20) == WAIT_TIMEOUT) {
        EnumWindows(report_box, reinterpret_cast<LPARAM>(&search));
    }
    DWORD code = 125;
    GetExitCodeProcess(started.hProcess, &code);
    return static_cast<int>(code);
}
