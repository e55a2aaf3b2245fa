// The Windows build under Wine as one more host of a session, and one more source of the
// trace: Wine's debug output of the program's process, read a line at a time into the records
// of records.h, so that the trace's one definition of a frame judges both sources alike.
// triangle-wine (wine/run.cpp) runs the program and does the reading; the host runs
// triangle-wine.
#ifndef TRIANGLE_HARNESS_WINE_H
#define TRIANGLE_HARNESS_WINE_H

#include "check.h"
#include "host.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace harness
{

// The debug channels a run turns on: -all leaves out Wine's own complaints (and the Debian
// launcher's hint about 32-bit Wine), +pid tells the processes apart.
extern const char *const wine_debug_channels;

// CLOCK_MONOTONIC, as the observer stamps its lines.
std::int64_t monotonic_nanoseconds();

// What one line of Wine's standard error stream was.
struct wine_line {
    // A record for the trace, as its format writes it; or a line of the forwarding SDL.dll
    // that is no record, as it came, for the trace to refuse by name.
    std::optional<std::string> record;
    // The program's own text, as it came; its record is the fprintf on stderr that wrote it.
    std::optional<std::string> program_stderr;
};

class wine_translation
{
  public:
    // The program's executable by its file name, and the prefix its Wine runs in, whose files
    // are Wine's own.
    wine_translation(std::string executable, std::string prefix);

    // From the program's process: a GL call, read by its values ("glVertex2d x -0.750000,
    // y 0.000000" as the record "glVertex2d -0.75 0", written in the one form the observer
    // writes), one of the rest of OpenGL 1.1 by its name, any other GL call as
    // gl_other_record, what the forwarding SDL.dll reported, a module loaded
    // (loaded_note_record, "PATH (native)"), and a file opened for writing outside the prefix
    // (written_note_record). A line the forwarding SDL.dll sent in pieces is read once its
    // last piece has come. Other processes' lines and other channels count for nothing; a
    // line that is no debug output at all is the program's own, written on stderr: `whole`
    // when its end of line came, else the last text of the stream, without one.
    wine_line read(const std::string &line, bool whole = true);

  private:
    std::string executable_, prefix_;
    std::string program_pid_;
    std::string continued_; // the pieces of a line of the forwarding SDL.dll so far
};

// Fine when the modules a Windows run loaded show the zip's SDL behind the forwarding one and
// Wine's OpenGL, else what ran instead.
check windows_loaded_problem(const std::set<std::string> &libraries);

// triangle-wine, as TRIANGLE_WINE_RUNNER names it.
std::string wine_runner();

// The host of the Windows build's zip (the runtime's program): run by triangle-wine, traced
// as call_source::wine, on SDL's windib video driver, its modules checked by
// windows_loaded_problem().
std::unique_ptr<host> make_wine_host(const runtime &program_runtime);

} // namespace harness

#endif
