// The records of the observer's log: each record's name, the line it is written as and the
// names of its fields. The observer writes every line through this table and the trace reads
// every line through it, so that the two cannot drift apart: a record missing here fails the
// build of whichever side names it, and a line that matches no record here fails the run that
// logged it, naming the line.
//
// A line is a monotonic time stamp in nanoseconds, a space, and the record as its format
// writes it. In a format, %d and %u are integers, %.17g is a double written exactly, and %s
// is a word, or a text quoted with quote_text() below. A line holds at most line_size bytes,
// its newline included; where a text does not fit, it is cut and ends with the cut mark. The
// observer is preloaded into the program, so this header holds constant data and plain
// functions only.
#ifndef TRIANGLE_HARNESS_RECORDS_H
#define TRIANGLE_HARNESS_RECORDS_H

#include "observed_api.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace harness
{

#define TRIANGLE_OTHER_GL_ID(name, parameters, arguments) name##_record,
enum record_id : int {
    // The program's calls, with their arguments and results.
    sdl_init_record,
    sdl_wm_set_caption_record,
    sdl_gl_set_attribute_record,
    sdl_set_video_mode_record,
    sdl_video_driver_name_record,
    sdl_wait_event_entered_record,   // the program has entered the wait
    sdl_wait_event_delivered_record, // the wait returned an event
    sdl_wait_event_failed_record,    // the wait returned without one
    sdl_push_event_record,
    sdl_gl_swap_buffers_record,
    sdl_get_error_record,
    sdl_quit_record,
    fprintf_record, // what the program wrote, and on which stream
    gl_clear_record,
    gl_begin_record,
    gl_color3ub_record,
    gl_vertex2d_record,
    gl_end_record,
    gl_flush_record,
    // What a wrong program could call instead: polling, queuing, timers and delays here, and
    // the rest of OpenGL 1.1 in the last rows. This program calls none of them.
    sdl_poll_event_record,
    sdl_peep_events_record,
    sdl_pump_events_record,
    sdl_delay_record,
    sdl_get_ticks_record,
    sdl_add_timer_record,
    sdl_remove_timer_record,
    sdl_set_timer_record,
    // The observer's own findings, which are not calls.
    pending_note_record, // on each delivered event, the events SDL's queue still held
    loaded_note_record,  // an SDL, GL or display library mapped into the process
    error_note_record,   // right after a call of the program failed, the error SDL held
    // A Windows run's findings: the process's command line, once, as the entry module got it,
    // and a file the process opened to write, outside Wine's own prefix.
    command_line_note_record,
    written_note_record,
    // The observer's own limits: a line it could not cut inside a text, written instead as a
    // quoted text, and the last line of a trace that reached its cap, with the cap in bytes.
    cut_note_record,
    trace_cap_note_record,
    // What an input event that the wait delivered holds, right after its record: a key's
    // state (1 pressed, 0 released), symbol, scancode and modifiers; a pointer button's state,
    // number and place; a motion's place and the buttons held.
    key_note_record,
    button_note_record,
    motion_note_record,
    TRIANGLE_OTHER_GL_CALLS(TRIANGLE_OTHER_GL_ID) // the rest of OpenGL 1.1, as listed above
    // Any other GL call of the process, as Wine's trace shows SDL.dll's own: read after every
    // other record, so that only a call none of them is comes out as this.
    gl_other_record,
    record_count
};
#undef TRIANGLE_OTHER_GL_ID

struct record_type {
    record_id id;
    bool note;          // an observer's finding rather than a call of the program
    const char *name;   // the function, or "note"
    const char *format; // the whole record, as printf writes it
    const char *fields; // the names of the format's fields, in order, one space between
};

// In the order of record_id.
#define TRIANGLE_OTHER_GL_ROW(name, parameters, arguments) {name##_record, false, #name, #name, ""},
inline constexpr record_type records[] = {
    {sdl_init_record, false, "SDL_Init", "SDL_Init %u = %d", "flags result"},
    {sdl_wm_set_caption_record, false, "SDL_WM_SetCaption", "SDL_WM_SetCaption %s %s",
     "title icon"},
    {sdl_gl_set_attribute_record, false, "SDL_GL_SetAttribute", "SDL_GL_SetAttribute %d %d = %d",
     "attribute value result"},
    {sdl_set_video_mode_record, false, "SDL_SetVideoMode", "SDL_SetVideoMode %d %d %d %u = %s",
     "width height bpp flags result"},
    {sdl_video_driver_name_record, false, "SDL_VideoDriverName", "SDL_VideoDriverName = %s",
     "result"},
    {sdl_wait_event_entered_record, false, "SDL_WaitEvent", "SDL_WaitEvent", ""},
    {sdl_wait_event_delivered_record, false, "SDL_WaitEvent", "SDL_WaitEvent = %d type %d",
     "result type"},
    {sdl_wait_event_failed_record, false, "SDL_WaitEvent", "SDL_WaitEvent = 0", ""},
    {sdl_push_event_record, false, "SDL_PushEvent", "SDL_PushEvent type %d = %d", "type result"},
    {sdl_gl_swap_buffers_record, false, "SDL_GL_SwapBuffers", "SDL_GL_SwapBuffers", ""},
    {sdl_get_error_record, false, "SDL_GetError", "SDL_GetError = %s", "result"},
    {sdl_quit_record, false, "SDL_Quit", "SDL_Quit", ""},
    {fprintf_record, false, "fprintf", "fprintf %s %s", "stream text"},
    {gl_clear_record, false, "glClear", "glClear %u", "mask"},
    {gl_begin_record, false, "glBegin", "glBegin %u", "mode"},
    {gl_color3ub_record, false, "glColor3ub", "glColor3ub %u %u %u", "red green blue"},
    {gl_vertex2d_record, false, "glVertex2d", "glVertex2d %.17g %.17g", "x y"},
    {gl_end_record, false, "glEnd", "glEnd", ""},
    {gl_flush_record, false, "glFlush", "glFlush", ""},
    {sdl_poll_event_record, false, "SDL_PollEvent", "SDL_PollEvent = %d", "result"},
    {sdl_peep_events_record, false, "SDL_PeepEvents", "SDL_PeepEvents %d %d %u = %d",
     "count action mask result"},
    {sdl_pump_events_record, false, "SDL_PumpEvents", "SDL_PumpEvents", ""},
    {sdl_delay_record, false, "SDL_Delay", "SDL_Delay %u", "milliseconds"},
    {sdl_get_ticks_record, false, "SDL_GetTicks", "SDL_GetTicks = %u", "result"},
    {sdl_add_timer_record, false, "SDL_AddTimer", "SDL_AddTimer %u = %s", "interval result"},
    {sdl_remove_timer_record, false, "SDL_RemoveTimer", "SDL_RemoveTimer = %d", "result"},
    {sdl_set_timer_record, false, "SDL_SetTimer", "SDL_SetTimer %u = %d", "interval result"},
    {pending_note_record, true, "note", "note pending %d", "events"},
    {loaded_note_record, true, "note", "note loaded %s", "path"},
    {error_note_record, true, "note", "note error %s", "text"},
    {command_line_note_record, true, "note", "note command line %s", "text"},
    {written_note_record, true, "note", "note written %s", "path"},
    {cut_note_record, true, "note", "note cut %s", "line"},
    {trace_cap_note_record, true, "note", "note trace too long %d", "cap"},
    {key_note_record, true, "note", "note key %d %d %d %d", "state sym scancode modifiers"},
    {button_note_record, true, "note", "note button %d %d %d %d", "state button x y"},
    {motion_note_record, true, "note", "note motion %d %d %d", "x y buttons"},
    TRIANGLE_OTHER_GL_CALLS(TRIANGLE_OTHER_GL_ROW) // the rest of OpenGL 1.1
    {gl_other_record, false, "gl", "gl%s", "rest"},
};
#undef TRIANGLE_OTHER_GL_ROW

namespace record_rules
{

constexpr bool starts_with(const char *text, const char *prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text != *prefix) {
            return false;
        }
    }
    return true;
}

constexpr int conversions(const char *format)
{
    int count = 0;
    for (; *format != '\0'; ++format) {
        count += *format == '%';
    }
    return count;
}

constexpr int names(const char *fields)
{
    int count = *fields != '\0';
    for (; *fields != '\0'; ++fields) {
        count += *fields == ' ';
    }
    return count;
}

// Every record in its place, its format starting with its name, and a name for each field.
constexpr bool table_is_whole()
{
    if (sizeof records / sizeof records[0] != record_count) {
        return false;
    }
    for (int i = 0; i < record_count; ++i) {
        const record_type &type = records[i];
        if (type.id != i || !starts_with(type.format, type.name) ||
            conversions(type.format) != names(type.fields)) {
            return false;
        }
    }
    return true;
}

} // namespace record_rules

static_assert(record_rules::table_is_whole(),
              "every record_id needs its row in records, in order, with a name for each field");

// The longest line of the log, its newline included.
inline constexpr std::size_t line_size = 512;

// Starts a piece of a line that goes on in the next piece: the forwarding SDL.dll sends its
// lines under Wine in pieces short enough for Wine's debug channel, which shows only the first
// 290 bytes or so of a string. No record starts with it.
inline constexpr char continued_mark = '+';

static_assert(
    [] {
        for (const record_type &type : records) {
            if (type.format[0] == continued_mark) {
                return false;
            }
        }
        return true;
    }(),
    "no record may start as a piece of a longer line does");

// Ends a quoted text that was cut short, just before its closing quote. A backslash in the
// text is written as two, so the mark cannot come from the text itself.
inline constexpr char cut_mark[] = "\\c";

// How quote_text() writes one character of a text: into `piece`, and how many bytes it took.
inline std::size_t quoted_character(char c, char piece[2])
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '"' || byte == '\n') {
        piece[0] = '\\';
        piece[1] = byte == '\n' ? 'n' : c;
        return 2;
    }
    piece[0] = byte < 0x20 ? '?' : c;
    return 1;
}

// `text` as a quoted field: in double quotes, with backslashes, quotes and newlines escaped
// and other control characters as '?'. Where it would not fit `size` (at least 5) bytes, it
// is cut between two characters and ends with the cut mark.
inline void quote_text(const char *text, char *out, std::size_t size)
{
    char piece[2];
    std::size_t whole = 3; // the quotes and the end
    for (const char *c = text; *c != '\0'; ++c) {
        whole += quoted_character(*c, piece);
    }
    std::size_t used = 0;
    out[used++] = '"';
    for (const char *c = text; *c != '\0'; ++c) {
        const std::size_t length = quoted_character(*c, piece);
        // A text cut short keeps room for the mark, the closing quote and the end.
        if (whole > size && used + length + sizeof cut_mark + 1 > size) {
            for (const char *mark = cut_mark; *mark != '\0'; ++mark) {
                out[used++] = *mark;
            }
            break;
        }
        for (std::size_t i = 0; i < length; ++i) {
            out[used++] = piece[i];
        }
    }
    out[used++] = '"';
    out[used] = '\0';
}

// `line` holds the first line_size - 1 bytes of a line that did not fit, after a time stamp of
// `stamp` bytes. Cuts it inside the text it ends in, which then ends with the cut mark, and
// returns its length, newline not included. A line cut outside its texts could not be read,
// so it becomes a cut note, with the record as its text.
inline int cut_line(char *line, int stamp)
{
    const int room = static_cast<int>(line_size) - 1 - static_cast<int>(sizeof cut_mark);
    bool quoted = false;
    int kept = 0;
    for (int i = stamp; i <= room;) {
        if (quoted) {
            kept = i;
        }
        if (i == room) {
            break;
        }
        if (quoted && line[i] == '\\') {
            i += 2;
        } else {
            quoted = quoted != (line[i] == '"');
            ++i;
        }
    }
    if (quoted) {
        std::snprintf(line + kept, line_size - kept, "%s\"", cut_mark);
        return kept + static_cast<int>(sizeof cut_mark);
    }
    char quoted_line[line_size - 64];
    quote_text(line + stamp, quoted_line, sizeof quoted_line);
    return stamp + std::snprintf(line + stamp, line_size - stamp, records[cut_note_record].format,
                                 quoted_line);
}

// The most a trace may hold, in bytes: `value` (TRIANGLE_OBSERVER_TRACE_CAP's), or 32 MiB where
// it is unset. A program that spins on a failed call would otherwise fill the disk.
inline long long trace_cap(const char *value)
{
    const long long cap = value && *value ? std::strtoll(value, nullptr, 10) : 32LL << 20;
    const long long most = std::numeric_limits<int>::max();
    return std::max(0LL, std::min(cap, most));
}

// Where the line in `line` (a time stamp of `stamp` bytes, then `length` - `stamp` bytes of its
// record) would take a trace of `written` bytes past its cap, keeping room for the last line, it
// becomes that line, the cap's note, and the trace is `full`: nothing more goes in. Returns the
// length of what to write then, newline included, or 0 for nothing.
inline int capped_line(char *line, int stamp, int length, long long written, long long cap,
                       bool &full)
{
    const int note_room = 64;
    if (full) {
        return 0;
    }
    if (written + length + 1 > cap - note_room) {
        full = true;
        length =
            stamp + std::snprintf(line + stamp, line_size - stamp,
                                  records[trace_cap_note_record].format, static_cast<int>(cap));
        if (written + length + 1 > cap) {
            return 0;
        }
    }
    line[length++] = '\n';
    return length;
}

// A text field that may be absent, as the caption's icon name: quoted into `out` as
// quote_text() does it, or NULL for a null pointer. Returns what to write.
inline const char *quote_text_or_null(const char *text, char *out, std::size_t size)
{
    if (text == nullptr) {
        return "NULL";
    }
    quote_text(text, out, size);
    return out;
}

} // namespace harness

#endif
