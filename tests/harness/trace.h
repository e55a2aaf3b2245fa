// The observer's log of the program's own SDL and GL calls, read back.
#ifndef TRIANGLE_TESTS_TRACE_H
#define TRIANGLE_TESTS_TRACE_H

#include <chrono>
#include <cstdint>
#include <functional>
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

    std::string name() const
    {
        return text.substr(0, text.find(' '));
    }
};

class trace
{
  public:
    explicit trace(std::string path) : path_(std::move(path)) {}

    const std::string &path() const
    {
        return path_;
    }
    std::vector<call> calls() const;
    // Types of the events SDL_WaitEvent delivered to the program, in order.
    std::vector<int> events() const;
    // How many frames the program presented.
    int frames() const;

    // Re-reads the log until `ready` holds, for at most `timeout`; says whether it did.
    bool wait_until(const std::function<bool(const trace &)> &ready,
                    std::chrono::milliseconds timeout) const;
    bool wait_for_frames(int count, std::chrono::milliseconds timeout) const;
    // Waits until nothing new has been logged for `quiet`; false if that never happens
    // within `timeout`.
    bool wait_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const;

  private:
    std::string path_;
};

} // namespace harness

#endif
