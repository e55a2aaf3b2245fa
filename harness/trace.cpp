// Parsing the observer's log, and the rules every run of the program keeps.
#include "trace.h"

#include <ctime>
#include <fstream>
#include <iterator>

namespace harness
{

namespace
{

const std::string wait_entered = "SDL_WaitEvent";
const std::string event_delivered = "SDL_WaitEvent = 1 type ";
const std::string frame_presented = "SDL_GL_SwapBuffers";
const std::string pending_note = "note pending ";
const std::string loaded_note = "note loaded ";
const std::string any_note = "note ";

// The observer's quoted text back as it was written.
std::string unquote(const std::string &quoted)
{
    std::string text;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 2 < quoted.size()) {
            ++i;
            text += quoted[i] == 'n' ? '\n' : quoted[i];
        } else {
            text += quoted[i];
        }
    }
    return text;
}

std::optional<std::string> quoted_after(const std::string &text, const std::string &prefix)
{
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    return unquote(text.substr(prefix.size()));
}

// "SDL_WaitEvent = 1 type 17" as "SDL_WaitEvent = 1 type SDL_VIDEOEXPOSE".
std::string readable(const call &logged)
{
    if (const auto type = logged.delivered_event()) {
        return event_delivered + event_name(*type);
    }
    return logged.text;
}

} // namespace

std::string event_name(int type)
{
    switch (type) {
    case sdl_active_event:
        return "SDL_ACTIVEEVENT";
    case sdl_key_down:
        return "SDL_KEYDOWN";
    case sdl_key_up:
        return "SDL_KEYUP";
    case sdl_mouse_motion:
        return "SDL_MOUSEMOTION";
    case sdl_mouse_button_down:
        return "SDL_MOUSEBUTTONDOWN";
    case sdl_mouse_button_up:
        return "SDL_MOUSEBUTTONUP";
    case sdl_quit:
        return "SDL_QUIT";
    case sdl_video_resize:
        return "SDL_VIDEORESIZE";
    case sdl_video_expose:
        return "SDL_VIDEOEXPOSE";
    default:
        return "event type " + std::to_string(type);
    }
}

const std::vector<std::string> &frame_calls()
{
    static const std::vector<std::string> calls = {
        "glClear 16384",
        "glBegin 4",
        "glColor3ub 255 0 0",
        "glVertex2d -0.75 -0.75",
        "glColor3ub 0 255 0",
        "glVertex2d 0 0.75",
        "glColor3ub 0 0 255",
        "glVertex2d 0.75 -0.75",
        "glEnd",
        "glFlush",
        frame_presented,
    };
    return calls;
}

bool call::is_wait() const
{
    return text == wait_entered;
}

std::optional<int> call::delivered_event() const
{
    if (text.compare(0, event_delivered.size(), event_delivered) != 0) {
        return std::nullopt;
    }
    return std::stoi(text.substr(event_delivered.size()));
}

bool call::is_frame() const
{
    return text == frame_presented;
}

std::optional<std::string> call::stderr_text() const
{
    return quoted_after(text, "fprintf stderr ");
}

std::optional<std::string> call::sdl_error() const
{
    return quoted_after(text, "SDL_GetError = ");
}

void trace::refresh()
{
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(read_up_to_));
    const std::string added{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The observer writes whole lines; a line still being written waits for the next read.
    std::size_t start = 0;
    for (std::size_t end; (end = added.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = added.substr(start, end - start);
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        call logged{std::stoll(line.substr(0, space)), line.substr(space + 1)};
        if (logged.text.compare(0, pending_note.size(), pending_note) == 0) {
            if (events_.size() == 1) {
                start_up_events_ = 1 + std::stoul(logged.text.substr(pending_note.size()));
            }
            continue;
        }
        if (logged.text.compare(0, loaded_note.size(), loaded_note) == 0) {
            libraries_.insert(logged.text.substr(loaded_note.size()));
            continue;
        }
        if (logged.text.compare(0, any_note.size(), any_note) == 0) {
            notes_.push_back(logged.text.substr(any_note.size()));
            continue;
        }
        if (const auto type = logged.delivered_event()) {
            events_.push_back(*type);
        }
        frames_ += logged.is_frame();
        check_frames(logged);
        calls_.push_back(std::move(logged));
    }
    read_up_to_ += start;
}

void trace::check_frames(const call &logged)
{
    if (!frame_problem_.empty()) {
        return;
    }
    const std::vector<std::string> &frame = frame_calls();
    const std::string event = events_.empty() ? std::string()
                                              : "event " + std::to_string(events_.size()) + " (" +
                                                    event_name(events_.back()) + ")";
    if (frame_position_ >= 0) {
        const std::string &due = frame[static_cast<std::size_t>(frame_position_)];
        if (logged.text != due) {
            frame_problem_ = "the frame of " + event + " has \"" + readable(logged) +
                             "\" where \"" + due + "\" belongs";
            return;
        }
        ++frame_position_;
        if (static_cast<std::size_t>(frame_position_) == frame.size()) {
            frame_position_ = -1;
        }
        return;
    }
    if (logged.delivered_event()) {
        frame_position_ = 0;
        return;
    }
    for (const std::string &part : frame) {
        if (logged.text == part) {
            frame_problem_ =
                "\"" + logged.text + "\" was called outside a frame" +
                (event.empty() ? ", before any event" : ", after the frame of " + event);
            return;
        }
    }
}

bool trace::waiting() const
{
    return !calls_.empty() && calls_.back().is_wait();
}

bool trace::quiet_for(std::chrono::milliseconds quiet) const
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const std::int64_t last = calls_.empty() ? 0 : calls_.back().nanoseconds;
    return now_ns - last >= std::chrono::nanoseconds(quiet).count();
}

std::string trace::tail(std::size_t count) const
{
    if (calls_.empty()) {
        return "  (no call logged)\n";
    }
    const std::size_t first = calls_.size() > count ? calls_.size() - count : 0;
    std::string text = first > 0 ? "  ... " + std::to_string(first) + " earlier\n" : "";
    for (std::size_t i = first; i < calls_.size(); ++i) {
        text += "  " + readable(calls_[i]) + "\n";
    }
    return text;
}

} // namespace harness
