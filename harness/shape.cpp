// The shape of a whole run: the frame's calls and the parts of a run, in their order, and what
// each source of calls sees of them. Every call the trace takes in is judged here.
#include "trace.h"

#include <cstring>

namespace harness
{

namespace
{

// The start-up calls, in order; a run that gets through them pushes its exposure next.
const record_id start_up_calls[] = {sdl_init_record, sdl_wm_set_caption_record,
                                    sdl_set_video_mode_record, sdl_video_driver_name_record};

// SDL_INIT_NOPARACHUTE, which SDL's entry module on Windows starts SDL with before main.
constexpr long long init_noparachute = 0x00100000;

// Where SDL supplies the process's entry point, which starts SDL, calls main and quits SDL at
// exit.
bool has_entry_module(call_source source)
{
    return source == call_source::wine;
}

// A GL call, of the program or not.
bool is_gl(const call &logged)
{
    const char *name = records[logged.record].name;
    return name[0] == 'g' && name[1] == 'l';
}

// A step that failed, after which the program shuts SDL down and writes its failure line.
bool failed(const call &logged)
{
    switch (logged.record) {
    case sdl_init_record:
        return logged.fields[1].integer != 0;
    case sdl_set_video_mode_record:
        return logged.fields[4].text == "NULL";
    case sdl_video_driver_name_record: // a driver that shows no window
        return logged.fields[0].text == "offscreen" || logged.fields[0].text == "dummy";
    case sdl_wait_event_failed_record:
        return true;
    default:
        return false;
    }
}

} // namespace

const std::vector<call> &frame()
{
    static const std::vector<call> calls = {
        make_call(gl_clear_record, {integer_field(0x4000)}), // GL_COLOR_BUFFER_BIT
        make_call(gl_begin_record, {integer_field(4)}),      // GL_TRIANGLES
        make_call(gl_color3ub_record, {integer_field(255), integer_field(0), integer_field(0)}),
        make_call(gl_vertex2d_record, {real_field(-0.75), real_field(-0.75)}),
        make_call(gl_color3ub_record, {integer_field(0), integer_field(255), integer_field(0)}),
        make_call(gl_vertex2d_record, {real_field(0), real_field(0.75)}),
        make_call(gl_color3ub_record, {integer_field(0), integer_field(0), integer_field(255)}),
        make_call(gl_vertex2d_record, {real_field(0.75), real_field(-0.75)}),
        make_call(gl_end_record, {}),
        make_call(gl_flush_record, {}),
        make_call(sdl_gl_swap_buffers_record, {}),
    };
    return calls;
}

std::vector<std::string> frame_calls()
{
    std::vector<std::string> texts;
    for (const call &part : frame()) {
        texts.push_back(part.text);
    }
    return texts;
}

bool sees(call_source source, run_part part)
{
    switch (source) {
    case call_source::observer:
    case call_source::wine:
        return true;
    case call_source::browser_page:
        return part != run_part::shut_down && part != run_part::failure_line;
    }
    return false;
}

void run_shape::enter(step next)
{
    step_ = next;
    place_ = 0;
    // What the source does not show is taken as kept, up to the next part it shows.
    if (step_ == step::starting && !sees(source_, run_part::start_up)) {
        step_ = step::exposure_due;
    }
    if (step_ == step::exposure_due && !sees(source_, run_part::exposure)) {
        step_ = step::turn_due;
    }
    if (step_ == step::turn_due && last_event_ != sdl_quit && !sees(source_, run_part::wait)) {
        step_ = step::in_wait;
    }
    if (step_ == step::in_wait && !sees(source_, run_part::event)) {
        ++events_;
        step_ = step::in_frame;
    }
}

bool run_shape::main_ended() const
{
    return (step_ == step::shut_down && !failed_) || step_ == step::ended;
}

bool run_shape::take_entry_module(const call &logged)
{
    if (!has_entry_module(source_)) {
        return false;
    }
    if (!entry_started_) {
        entry_started_ = logged.is(sdl_init_record) &&
                         logged.fields[0].integer == init_noparachute &&
                         logged.fields[1].integer == 0;
        return entry_started_;
    }
    if (!entry_ended_ && main_ended() && logged.is(sdl_quit_record)) {
        entry_ended_ = true;
        return true;
    }
    return false;
}

void run_shape::take(const call &logged)
{
    if (!problem_.ok() || take_entry_module(logged)) {
        return;
    }
    bool kept = false;
    // Before the entry module's SDL_Init and after its SDL_Quit, nothing else belongs.
    switch (has_entry_module(source_) && (!entry_started_ || entry_ended_) ? step::ended : step_) {
    case step::starting:
        // Under Wine, SDL.dll's own GL calls while it opens the window come before the
        // forwarding SDL.dll records SDL_SetVideoMode, which it does once the call returns.
        if (source_ == call_source::wine && start_up_calls[place_] == sdl_set_video_mode_record &&
            is_gl(logged)) {
            return;
        }
        kept = logged.is(start_up_calls[place_]);
        if (kept && failed(logged)) {
            failed_ = logged;
            enter(step::failed);
        } else if (kept && ++place_ == std::size(start_up_calls)) {
            enter(step::exposure_due);
        }
        break;
    case step::exposure_due:
        kept = logged.pushed_event() == sdl_video_expose;
        if (kept) {
            enter(step::turn_due);
        }
        break;
    case step::turn_due:
        // Only the quit event ends the loop, and only once its frame is drawn.
        kept = last_event_ == sdl_quit ? logged.is(sdl_quit_record) : logged.is_wait();
        if (kept) {
            enter(last_event_ == sdl_quit ? step::shut_down : step::in_wait);
        }
        break;
    case step::in_wait:
        kept = logged.delivered_event() || failed(logged);
        if (kept && failed(logged)) {
            failed_ = logged;
            enter(step::failed);
        } else if (kept) {
            ++events_;
            last_event_ = *logged.delivered_event();
            enter(step::in_frame);
        }
        break;
    case step::in_frame:
        kept = logged.same_as(frame()[place_]);
        if (kept && ++place_ == frame().size()) {
            enter(step::turn_due);
        }
        break;
    case step::failed:
        kept = logged.sdl_error().has_value() || logged.is(sdl_quit_record);
        if (logged.is(sdl_quit_record)) {
            enter(step::shut_down);
        }
        break;
    case step::shut_down:
        kept = failed_ && logged.stderr_text().has_value();
        if (kept) {
            enter(step::ended);
        }
        break;
    case step::ended:
        break;
    }
    if (!kept) {
        problem_ =
            "\"" + logged.readable() + "\" came " + position() + ", where " + due() + " belongs";
    }
}

std::string run_shape::position() const
{
    if (has_entry_module(source_) && !entry_started_) {
        return "before main";
    }
    if (entry_ended_) {
        return "after the entry module's SDL_Quit";
    }
    const std::string event =
        sees(source_, run_part::event)
            ? "event " + std::to_string(events_) + " (" + event_name(last_event_) + ")"
            : "frame " + std::to_string(events_);
    switch (step_) {
    case step::starting:
        return "during start-up";
    case step::exposure_due:
        return "after start-up";
    case step::turn_due:
        return events_ == 0                     ? "before the first event"
               : sees(source_, run_part::event) ? "after the frame of " + event
                                                : "after " + event;
    case step::in_wait:
        return "in the wait for event " + std::to_string(events_ + 1);
    case step::in_frame:
        return sees(source_, run_part::event) ? "in the frame of " + event : "in " + event;
    case step::failed:
        return "after the failed step \"" + failed_->text + "\"";
    case step::shut_down:
        return "after SDL_Quit";
    case step::ended:
        return "after the failure line";
    }
    return "";
}

std::string run_shape::due() const
{
    if (has_entry_module(source_) && !entry_started_) {
        return "the entry module's \"SDL_Init " + std::to_string(init_noparachute) + " = 0\"";
    }
    if (entry_ended_) {
        return "the end";
    }
    if (has_entry_module(source_) && main_ended()) {
        return "the entry module's SDL_Quit at exit";
    }
    switch (step_) {
    case step::starting:
        return records[start_up_calls[place_]].name;
    case step::exposure_due:
        return "the first frame's \"SDL_PushEvent type SDL_VIDEOEXPOSE\"";
    case step::turn_due:
        return last_event_ == sdl_quit ? "SDL_Quit" : "the next SDL_WaitEvent";
    case step::in_wait:
        return "the wait's result";
    case step::in_frame:
        return "\"" + frame()[place_].text + "\"";
    case step::failed:
        return "SDL_GetError or SDL_Quit";
    case step::shut_down:
        return !failed_ ? "the end, with nothing written" : "the failure line on stderr";
    case step::ended:
        return "the end";
    }
    return "";
}

check run_shape::end_problem(std::optional<int> exit_code, bool runtime_may_end_it) const
{
    // A run that broke its shape is judged by that break alone.
    if (!problem_.ok() || !sees(source_, run_part::shut_down)) {
        return "";
    }
    const bool shut_down = (step_ == step::shut_down || step_ == step::ended) &&
                           (!has_entry_module(source_) || entry_ended_);
    const std::string status = exit_code ? "exit status " + std::to_string(*exit_code) : "";
    if (runtime_may_end_it && !shut_down) {
        return !exit_code || *exit_code == 1
                   ? ""
                   : "the runtime's own end gives exit status 1, but the program ended " +
                         position() + " with " + status;
    }
    if (!shut_down || (step_ == step::shut_down && failed_)) {
        return "the program ended " + position() + ", where " + due() + " belongs";
    }
    const int expected = step_ == step::ended ? 1 : 0;
    if (exit_code && *exit_code != expected) {
        return "the program ended with " + status + " " + position() + ", where exit status " +
               std::to_string(expected) + " belongs";
    }
    return "";
}

} // namespace harness
