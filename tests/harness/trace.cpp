// Parsing the observer's log.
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

} // namespace

// The log shows a wait twice, as the bare name on entry and with a result on return, so the whole
// text is compared and a return does not count as waiting.
bool call::is_wait() const
{
    return text == wait_entered;
}

std::optional<int> call::delivered_event() const
{
    // A prefix match: "SDL_WaitEvent = 1 type 4" yields 4, while the bare entry line is too short
    // to match.
    if (text.compare(0, event_delivered.size(), event_delivered) != 0) {
        return std::nullopt;
    }
    return std::stoi(text.substr(event_delivered.size()));
}

bool call::is_frame() const
{
    return text == frame_presented;
}

void trace::refresh()
{
    std::ifstream file(path_, std::ios::binary);
    // Resumes just past the last whole line taken in, so no call is parsed or counted twice.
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
        // "123 glBegin 4" becomes time 123 and text "glBegin 4".
        call logged{std::stoll(line.substr(0, space)), line.substr(space + 1)};
        if (const auto type = logged.delivered_event()) {
            events_.push_back(*type);
        }
        frames_ += logged.is_frame();
        // Moved last, because the checks above still read its text.
        calls_.push_back(std::move(logged));
    }
    // Counts only through the last newline: after "5 a\n6 b" it advances by 4, and "6 b" is read
    // again once complete.
    read_up_to_ += start;
}

bool trace::waiting() const
{
    return !calls_.empty() && calls_.back().is_wait();
}

bool trace::quiet_for(std::chrono::milliseconds quiet) const
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The log's times come from the same clock, so the two can be subtracted. With no calls, the
    // quiet time runs from the clock's zero.
    const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const std::int64_t last = calls_.empty() ? 0 : calls_.back().nanoseconds;
    return now_ns - last >= std::chrono::nanoseconds(quiet).count();
}

std::string trace::frame_per_event_problem() const
{
    // Events set this and frames clear it; other calls are passed over. It starts false, so a
    // frame ahead of the first event is reported too.
    bool event_waiting_for_frame = false;
    int events_seen = 0, frames_seen = 0;
    for (const call &logged : calls_) {
        if (logged.delivered_event()) {
            if (event_waiting_for_frame) {
                // The count still names the earlier event, since the one just met is not yet
                // added.
                return "event " + std::to_string(events_seen) + " got no frame before the next one";
            }
            event_waiting_for_frame = true;
            ++events_seen;
        } else if (logged.is_frame()) {
            if (!event_waiting_for_frame) {
                return "frame " + std::to_string(frames_seen + 1) +
                       " was drawn without a new event";
            }
            event_waiting_for_frame = false;
            ++frames_seen;
        }
    }
    // The run may have been ended between an event and its frame; that is not a fault.
    return "";
}

std::string trace::tail(std::size_t count) const
{
    const std::vector<call> &all = calls_;
    std::string text;
    // Of 20 calls with a count of 16, it starts at the fifth and reports 4 earlier. The size test
    // keeps the iterator from going before the beginning.
    for (auto logged = all.size() > count ? all.end() - static_cast<std::ptrdiff_t>(count)
                                          : all.begin();
         logged != all.end(); ++logged) {
        text += "  " + logged->text + "\n";
    }
    if (all.empty()) {
        return "  (no call logged)\n";
    }
    return (all.size() > count ? "  ... " + std::to_string(all.size() - count) + " earlier\n"
                               : std::string()) +
           text;
}

} // namespace harness
