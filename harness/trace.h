// The observer's log of the program's own calls, read once into calls through the records of
// records.h, and what the tests count in it: the events the program was given and the frames
// it drew. What a frame is, and the check that every frame is exactly that, live here and
// nowhere else.
#ifndef TRIANGLE_HARNESS_TRACE_H
#define TRIANGLE_HARNESS_TRACE_H

#include "records.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace harness
{

// SDL 1.2's event types, as the observer logs them.
enum sdl_event_type : int {
    sdl_active_event = 1,
    sdl_key_down = 2,
    sdl_key_up = 3,
    sdl_mouse_motion = 4,
    sdl_mouse_button_down = 5,
    sdl_mouse_button_up = 6,
    sdl_quit = 12,
    sdl_video_resize = 16,
    sdl_video_expose = 17,
};

// "SDL_VIDEOEXPOSE" for 17, and so on; the number where SDL 1.2 has no such type.
std::string event_name(int type);

// One field of a record, as read from its line.
struct field {
    enum class kind { integer, real, word, text };
    kind type = kind::integer;
    long long integer = 0;
    double real = 0;
    std::string text; // of a word, or of a quoted text without its quotes and escapes

    bool operator==(const field &other) const;
};

struct call {
    std::int64_t nanoseconds = 0; // CLOCK_MONOTONIC
    record_id record = record_count;
    std::vector<field> fields; // in the order of the record's format
    std::string text;          // the record as its format writes it, as in "glBegin 4"

    bool is(record_id id) const
    {
        return record == id;
    }
    // The same record with the same values, whatever the source wrote them as.
    bool same_as(const call &other) const
    {
        return record == other.record && fields == other.fields;
    }
    // The program has entered SDL_WaitEvent and waits there until it returns.
    bool is_wait() const
    {
        return is(sdl_wait_event_entered_record);
    }
    // SDL_WaitEvent returned an event to the program: its type.
    std::optional<int> delivered_event() const;
    // The program presented a frame.
    bool is_frame() const
    {
        return is(sdl_gl_swap_buffers_record);
    }
    // What the program wrote on stderr with this call, if it was such a write.
    std::optional<std::string> stderr_text() const;
    // The text SDL_GetError gave the program, if this was that call.
    std::optional<std::string> sdl_error() const;
};

// A record with these fields, its text written by the record's format.
call make_call(record_id record, std::vector<field> fields, std::int64_t nanoseconds = 0);
// The record that `text` is, read by the first format that matches all of it.
std::optional<call> read_call(const std::string &text, std::int64_t nanoseconds = 0);

// The calls of one frame, in order: the triangle's rows in table order, colour before
// position, then the flush and the swap.
const std::vector<call> &frame();
// The same, as their texts.
std::vector<std::string> frame_calls();

class trace
{
  public:
    explicit trace(std::string path) : path_(std::move(path)) {}

    const std::string &path() const
    {
        return path_;
    }
    // Takes in the calls logged since the last refresh; what follows describes the trace as
    // it stood then.
    void refresh();
    // Every call, in order.
    const std::vector<call> &calls() const
    {
        return calls_;
    }
    // Types of the events delivered to the program, in order.
    const std::vector<int> &events() const
    {
        return events_;
    }
    // How many frames the program presented.
    int frames() const
    {
        return frames_;
    }
    // How many events SDL had queued at start-up: the first event and what its wait left in
    // the queue, which holds all that the display sent before the window was shown. Zero
    // before the first event.
    std::size_t start_up_events() const
    {
        return start_up_events_;
    }
    // The SDL, GL and display libraries the process had mapped.
    const std::set<std::string> &libraries() const
    {
        return libraries_;
    }
    // True while the program is blocked in SDL_WaitEvent: its last call is the wait.
    bool waiting() const;
    // True when nothing has been logged for `quiet`.
    bool quiet_for(std::chrono::milliseconds quiet) const;
    // The first break of the trace's rules: a line that is no record, or a delivered event
    // that does not get exactly one frame, made of exactly the frame's calls, before the
    // program waits again. Empty while the trace keeps them; a run ended between an event
    // and its frame keeps them too.
    const std::string &problem() const
    {
        return problem_;
    }
    // The last `count` calls, one a line, event types by name, for failure messages.
    std::string tail(std::size_t count = 16) const;

  private:
    // Takes in one call or note, from whichever source.
    void add(call logged);
    void check_frames(const call &logged);

    std::string path_;
    std::size_t read_up_to_ = 0;
    std::vector<call> calls_;
    std::vector<int> events_;
    int frames_ = 0;
    std::size_t start_up_events_ = 0;
    std::set<std::string> libraries_;
    // Where the frame of the last delivered event stands: how many of its calls have come,
    // or -1 when no frame is due.
    int frame_position_ = -1;
    std::string problem_;
};

} // namespace harness

#endif
