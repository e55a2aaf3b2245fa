// The observer's log of the program's own SDL and GL calls, parsed once into calls, and
// what the tests count in it: the events the program was given and the frames it drew.
#ifndef TRIANGLE_TESTS_TRACE_H
#define TRIANGLE_TESTS_TRACE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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
    sdl_video_expose = 17,
};

struct call {
    std::int64_t nanoseconds = 0; // CLOCK_MONOTONIC
    std::string text;             // the name and its arguments, as in "glBegin 4"

    // The program has entered SDL_WaitEvent and waits there until it returns.
    bool is_wait() const;
    // SDL_WaitEvent returned an event to the program: its type.
    std::optional<int> delivered_event() const;
    // The program presented a frame.
    bool is_frame() const;
};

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
    // True while the program is blocked in SDL_WaitEvent: its last call is the wait.
    bool waiting() const;
    // True when nothing has been logged for `quiet`.
    bool quiet_for(std::chrono::milliseconds quiet) const;
    // What breaks the rule that every delivered event gets exactly one frame, in order: an
    // event, its frame, the next event. Empty when the trace keeps it.
    std::string frame_per_event_problem() const;
    // The last `count` calls, one a line, for failure messages.
    std::string tail(std::size_t count = 16) const;

  private:
    std::string path_;
    std::size_t read_up_to_ = 0;
    std::vector<call> calls_;
    std::vector<int> events_;
    int frames_ = 0;
};

} // namespace harness

#endif
