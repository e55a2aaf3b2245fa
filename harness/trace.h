// The observer's log of the program's own calls, read once into calls through the records of
// records.h, and what the tests count in it: the events the program was given and the frames
// it drew. What a frame is, and the shape that every whole run must keep, are defined here and
// nowhere else (in shape.cpp), with what each source of calls can see of them.
#ifndef TRIANGLE_HARNESS_TRACE_H
#define TRIANGLE_HARNESS_TRACE_H

#include "check.h"
#include "records.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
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

// What a delivered input event held, as the source noted it right after the event's record.
struct input_event {
    std::size_t event = 0; // its place among the events the program was given, from 0
    int type = 0;          // sdl_key_down and so on
    int state = 0;         // 1 pressed, 0 released (keys and buttons)
    int sym = 0, scancode = 0, modifiers = 0; // a key's
    int button = 0;                           // a button's number
    int x = 0, y = 0;                         // a button's or a motion's place in the window
    int buttons = 0;                          // the buttons held during a motion, as a mask

    // "the press of the key of symbol 97 and scancode 38", "the release of button 3 at 2,7",
    // "a motion to 0,479 with the buttons 0x1 held".
    std::string describe() const;
};

// One field of a record, as read from its line.
struct field {
    enum class kind { integer, real, word, text };
    kind type = kind::integer;
    long long integer = 0;
    double real = 0;
    std::string text; // of a word, or of a quoted text without its quotes and escapes
    bool cut = false; // a quoted text that ended with the cut mark: `text` is what was kept

    bool operator==(const field &other) const;
};

// A field of each kind, as make_call() takes them.
field integer_field(long long value);
field real_field(double value);
field word_field(std::string text);
field text_field(std::string text);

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
    // The program queued an event for itself with SDL_PushEvent: its type.
    std::optional<int> pushed_event() const;
    // The text, with event types by name: "SDL_WaitEvent = 1 type SDL_VIDEOEXPOSE".
    std::string readable() const;
    // The program presented a frame.
    bool is_frame() const
    {
        return is(sdl_gl_swap_buffers_record);
    }
    // What the program wrote on stderr with this call, if it was such a write; where the
    // observer cut its line, what was kept of it (see cut()).
    std::optional<std::string> stderr_text() const;
    // One of its texts was cut short to fit the observer's line.
    bool cut() const;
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

// Where the calls of a run come from. Each source sees some parts of the run (see sees()),
// and a run is judged by the parts its source sees.
enum class call_source {
    observer, // preloaded into the program: every part
    // The Windows build under Wine (see wine.h): the forwarding SDL.dll's records of the
    // program's SDL calls, Wine's trace of every GL call of the process and the program's
    // lines on stderr, so every part. Two things come with them that a Linux run does not
    // have: SDL's own entry module, which calls SDL_Init(SDL_INIT_NOPARACHUTE) before main
    // and SDL_Quit once more at exit, and the GL calls SDL.dll makes of its own while
    // SDL_SetVideoMode opens the window.
    wine,
    browser_page, // the page's wrapped imports: every part up to the end, which a page never has
};

// The parts of a whole run, in their order. Every run has this shape, and nothing else:
// 1. start_up: SDL_Init, SDL_WM_SetCaption, SDL_SetVideoMode, SDL_VideoDriverName;
// 2. exposure: the one SDL_PushEvent, of an SDL_VIDEOEXPOSE, that asks for the first frame;
// 3. then only turns of the loop, each a wait (SDL_WaitEvent entered), its event (the wait
//    returns one) and that event's frame (frame() above, the swap last), and back to the wait;
// 4. shut_down: SDL_Quit, once the frame of the quit event is drawn;
// 5. failure_line: where a step failed instead (SDL_Init, SDL_SetVideoMode, a video driver
//    that shows no window, or the wait), SDL_GetError as often as it likes, SDL_Quit and then
//    the one line on stderr;
// and then the end: exit status 0 after the close, 1 after the failure line. Where SDL's own
// entry module calls main (on Windows), the run starts with its SDL_Init and ends with its
// SDL_Quit.
enum class run_part { start_up, exposure, wait, event, frame, shut_down, failure_line };

// Whether the source shows this part of a run. A part it does not show is taken as kept.
bool sees(call_source source, run_part part);

// The shape of one run, checked call by call.
class run_shape
{
  public:
    explicit run_shape(call_source source = call_source::observer) : source_(source)
    {
        enter(step::starting);
    }

    // Takes the program's next call. The first call out of place is the run's problem, named
    // with the part, and the event whose turn it broke, where it came; nothing after it is
    // judged.
    void take(const call &logged);
    [[nodiscard]] const check &problem() const
    {
        return problem_;
    }
    // The step that failed (SDL_Init, SDL_SetVideoMode, the video driver's name or the wait),
    // once the run has taken it; nothing while none has.
    const std::optional<call> &failed_step() const
    {
        return failed_;
    }
    // What is wrong with a run that ends where it stands now, with this exit code (none when
    // it is not known): fine when the end is right. Where the runtime may end the process
    // itself (as Xlib does when the display goes away), it may end anywhere with status 1.
    check end_problem(std::optional<int> exit_code, bool runtime_may_end_it) const;

  private:
    enum class step {
        starting,
        exposure_due,
        turn_due,
        in_wait,
        in_frame,
        failed,
        shut_down,
        ended
    };
    void enter(step next);
    // Where the run stands, and what belongs next there, for messages.
    std::string position() const;
    std::string due() const;

    // Takes a call of SDL's own entry module, where the source has one: true when it was one.
    bool take_entry_module(const call &logged);
    // main has returned, or ended the process: its SDL_Quit after the close, or its failure
    // line, has come.
    bool main_ended() const;

    call_source source_;
    step step_ = step::starting;
    bool entry_started_ = false, entry_ended_ = false; // the entry module's SDL_Init and SDL_Quit
    std::size_t place_ = 0; // the next of the start-up calls, or of the frame's calls
    std::size_t events_ = 0;
    int last_event_ = 0;
    std::optional<call> failed_; // the step that failed, as "SDL_SetVideoMode ... = NULL"
    check problem_;
};

// Calls kept as their texts and records, one after another in blocks that never move, so that
// a long trace takes about as much memory as its file. A call comes back whole: its fields are
// read again from its text by its own record's format.
class call_list
{
  public:
    class iterator
    {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = call;
        using difference_type = std::ptrdiff_t;
        using reference = call;
        struct pointer {
            call held;
            const call *operator->() const
            {
                return &held;
            }
        };

        iterator() = default;
        iterator(const call_list *list, std::size_t at) : list_(list), at_(at) {}
        call operator*() const
        {
            return (*list_)[at_];
        }
        pointer operator->() const
        {
            return {**this};
        }
        call operator[](difference_type offset) const
        {
            return *(*this + offset);
        }
        iterator &operator++()
        {
            ++at_;
            return *this;
        }
        iterator operator++(int)
        {
            iterator before = *this;
            ++at_;
            return before;
        }
        iterator &operator--()
        {
            --at_;
            return *this;
        }
        iterator operator--(int)
        {
            iterator before = *this;
            --at_;
            return before;
        }
        iterator &operator+=(difference_type offset)
        {
            at_ = static_cast<std::size_t>(static_cast<difference_type>(at_) + offset);
            return *this;
        }
        iterator &operator-=(difference_type offset)
        {
            return *this += -offset;
        }
        friend iterator operator+(iterator place, difference_type offset)
        {
            return place += offset;
        }
        friend iterator operator+(difference_type offset, iterator place)
        {
            return place += offset;
        }
        friend iterator operator-(iterator place, difference_type offset)
        {
            return place -= offset;
        }
        friend difference_type operator-(const iterator &a, const iterator &b)
        {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const iterator &a, const iterator &b)
        {
            return a.at_ == b.at_;
        }
        friend bool operator!=(const iterator &a, const iterator &b)
        {
            return a.at_ != b.at_;
        }
        friend bool operator<(const iterator &a, const iterator &b)
        {
            return a.at_ < b.at_;
        }
        friend bool operator>(const iterator &a, const iterator &b)
        {
            return a.at_ > b.at_;
        }
        friend bool operator<=(const iterator &a, const iterator &b)
        {
            return a.at_ <= b.at_;
        }
        friend bool operator>=(const iterator &a, const iterator &b)
        {
            return a.at_ >= b.at_;
        }

      private:
        const call_list *list_ = nullptr;
        std::size_t at_ = 0;
    };

    std::size_t size() const
    {
        return kept_.size();
    }
    bool empty() const
    {
        return kept_.empty();
    }
    call operator[](std::size_t at) const;
    call front() const
    {
        return (*this)[0];
    }
    call back() const
    {
        return (*this)[size() - 1];
    }
    // The record and time of a call, without reading its fields again.
    record_id record(std::size_t at) const
    {
        return static_cast<record_id>(kept_[at].record);
    }
    std::int64_t nanoseconds(std::size_t at) const
    {
        return kept_[at].nanoseconds;
    }
    iterator begin() const
    {
        return {this, 0};
    }
    iterator end() const
    {
        return {this, size()};
    }
    void push_back(const call &logged);

  private:
    // A call's text lies whole in one block: a long one gets a block of its own.
    struct kept_call {
        std::int64_t nanoseconds;
        std::uint32_t block, offset, length;
        std::uint32_t record;
    };
    static constexpr std::size_t block_size = std::size_t{64} * 1024;
    std::deque<kept_call> kept_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = block_size; // of the last block
};

class trace
{
  public:
    // The calls logged in the file at `path`, by `source`, which decides what of a run's shape
    // can be judged.
    explicit trace(std::string path, call_source source = call_source::observer)
        : path_(std::move(path)), shape_(source)
    {
    }

    const std::string &path() const
    {
        return path_;
    }
    // Takes in the calls logged since the last refresh; what follows describes the trace as
    // it stood then. Once the trace has broken its rules (see problem()), it keeps nothing
    // more of what follows but the libraries mapped and the count of the calls it left out:
    // what it holds then is the run up to and including its first break.
    void refresh();
    // Every call, in order, up to the first break of the trace's rules.
    const call_list &calls() const
    {
        return calls_;
    }
    // How many lines came after the first break, which the trace did not keep (but for the
    // libraries they name).
    std::size_t left_out() const
    {
        return left_out_;
    }
    // Types of the events delivered to the program, in order.
    const std::vector<int> &events() const
    {
        return events_;
    }
    // What the delivered key, button and motion events held, in order, where the source
    // noted it.
    const std::vector<input_event> &inputs() const
    {
        return inputs_;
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
    // The source's other findings, as the command line of a Windows run, in order, up to the
    // first break.
    const call_list &notes() const
    {
        return notes_;
    }
    // True while the program is blocked in SDL_WaitEvent: its last call is the wait.
    bool waiting() const;
    // Events the program queued for itself that have not come back to it yet.
    std::size_t queued_by_itself() const;
    // The program is idle: it has drawn a frame for every event, waits for the next, and no
    // event it queued for itself is pending; and its run keeps its shape.
    bool idle() const;
    // True when nothing has been logged for `quiet`.
    bool quiet_for(std::chrono::milliseconds quiet) const;
    // The first break of the trace's rules: the first call out of the run's shape, or a trace
    // that grew to the observer's cap, which the program failed; or a line that is no record,
    // or no note of the observer's where it stands, which the harness could not read. Fine
    // while the trace keeps them; a run cut short keeps them too, and end_problem() judges its
    // end.
    [[nodiscard]] const check &problem() const;
    // What is wrong with the run's end, if it ended now with this exit code (see run_shape).
    check end_problem(std::optional<int> exit_code, bool runtime_may_end_it) const
    {
        return shape_.end_problem(exit_code, runtime_may_end_it);
    }
    // The step that failed, as the run's shape has it (see run_shape).
    const std::optional<call> &failed_step() const
    {
        return shape_.failed_step();
    }
    // The error text SDL held right after the program's call failed, as the failing call set
    // it; empty when no call failed.
    const std::string &failure_error() const
    {
        return failure_error_;
    }
    // The last `count` calls kept, one a line, event types by name, for failure messages;
    // with the count of those left out after the first break.
    std::string tail(std::size_t count = 16) const;

  private:
    // Takes in one line of the log, whole, without its newline.
    void add_line(const std::string &line);
    // Takes in one call or note, from whichever source.
    void add(call logged);
    bool broken() const
    {
        return !problem_.ok() || !shape_.problem().ok();
    }

    std::string path_;
    std::size_t read_up_to_ = 0;
    call_list calls_;
    std::size_t left_out_ = 0;
    std::int64_t last_logged_ = 0; // the time of the last record read, kept or not
    std::vector<int> events_;
    std::vector<input_event> inputs_;
    int frames_ = 0;
    std::size_t start_up_events_ = 0;
    std::set<std::string> libraries_;
    call_list notes_;
    std::string failure_error_;
    std::map<int, std::size_t> queued_; // by event type
    run_shape shape_;
    check problem_;
};

} // namespace harness

#endif
