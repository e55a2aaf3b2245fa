// Running the program on a private display.
#include "session.h"

#include "environment.h"
#include "x_display.h"
#ifdef TRIANGLE_HARNESS_WAYLAND
#include "wayland_display.h"
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace harness
{

namespace
{

// An exact match on `kind` picks the display. A build without TRIANGLE_HARNESS_WAYLAND has no
// branch for "wayland", so that kind ends in the same error as an unknown one, which the session's
// constructor turns into a harness_error.
std::unique_ptr<display> make_display(const std::string &kind, const std::string &directory)
{
    if (kind == "x11") {
        return std::make_unique<x_display>(directory);
    }
#ifdef TRIANGLE_HARNESS_WAYLAND
    if (kind == "wayland") {
        return std::make_unique<wayland_display>(directory);
    }
#endif
    throw std::runtime_error("this harness has no display of the kind \"" + kind + "\"");
}

// The program has been given an event of each of `types` after its first `first` events,
// and is idle again: back in its wait, every frame drawn, nothing it queued for itself pending.
bool handled(const trace &log, std::size_t first, const std::vector<int> &types)
{
    const std::vector<int> &events = log.events();
    // Clamped so that the iterator cannot pass the end: with `first` 12 and only 10 events so far,
    // the search starts at the end and finds nothing yet.
    const auto since = events.begin() + static_cast<std::ptrdiff_t>(std::min(first, events.size()));
    // Each type is looked for on its own from the same place, so neither order nor repetition
    // counts: one motion event satisfies a list that names motion twice. An empty list leaves only
    // the idle test.
    return std::all_of(
               types.begin(), types.end(),
               [&](int type) { return std::find(since, events.end(), type) != events.end(); }) &&
           log.idle();
}

bool has_library(const std::set<std::string> &libraries, const std::string &name)
{
    return std::any_of(libraries.begin(), libraries.end(), [&](const std::string &path) {
        // The slash ties `name` to the start of a path component, while its end stays open:
        // "libEGL_mesa" matches "/usr/lib/libEGL_mesa.so.0" but not "/usr/lib/xlibEGL_mesa.so".
        return path.find("/" + name) != std::string::npos;
    });
}

} // namespace

session::session(const runtime &program_runtime) : session(make_host(program_runtime)) {}

// Members are built in the order the class declares them, not the order written here. log_ needs
// both host_ and directory_, so it must stay declared after them; display_ is null until the body
// fills it.
session::session(std::unique_ptr<harness::host> program_host)
    : host_(std::move(program_host)), log_(directory_.file("calls.log"), host_->source())
{
    const std::string &kind = host_->program_runtime().display;
    try {
        display_ = make_display(kind, directory_.path());
    } catch (const std::exception &error) {
        throw harness_error(
            check::harness_failed("cannot start the " + kind + " display: " + error.what()));
    }
    // A compositor's display has made it already, for its sockets.
    if (mkdir(directory_.file("runtime").c_str(), 0700) != 0 && errno != EEXIST) {
        throw harness_error(check::harness_failed("cannot make " + directory_.file("runtime") +
                                                  ": " + std::strerror(errno)));
    }
}

// The program is killed while its display still exists, and only then is the display taken down.
// The temporary directory outlives both, as members are destroyed after this body has run.
session::~session()
{
    host_->kill_and_reap();
    display_.reset();
}

environment_changes session::environment(const environment_changes &changes) const
{
    // Three layers, each overwriting the one before: the host's variables, the display's, then the
    // caller's. A name set in all three ends up with the caller's value.
    environment_changes result = host_->environment(log_.path(), directory_.file("runtime"));
    for (const auto &[name, value] : display_->client_environment()) {
        result[name] = value;
    }
    for (const auto &[name, value] : changes) {
        result[name] = value;
    }
    return result;
}

void session::launch(const std::vector<std::string> &arguments, const launch_options &options)
{
    // Taken before the environment is built and the process made, so times measured from it
    // include the whole cost of launching.
    launched_at_ = std::chrono::steady_clock::now();
    host_->launch(arguments, environment(options.environment), directory_.file("stdout"),
                  directory_.file("stderr"), options.sigint_ignored);
}

check session::start(const std::vector<std::string> &arguments, const launch_options &options)
{
    try {
        launch(arguments, options);
    } catch (const std::exception &error) {
        return report(
            check::harness_failed(std::string("cannot start the program: ") + error.what()));
    }
    // This also comes back early, with false, when the program ends before showing a window, so
    // the report can come well before the patience runs out.
    if (!wait_for_window(options.patience)) {
        return report("no window appeared");
    }
    const std::vector<int> once_shown = display_->events_once_shown();
    // Counts from event 0, since events may have arrived before the window was seen. The patience
    // is given afresh here, on top of what the wait for the window used.
    check settled = wait_for(
        "the start-up events and their frames",
        [&](const trace &log) {
            // Zero start-up events must not pass: an empty trace would satisfy the size comparison
            // at once, 0 being at least 0.
            return log.start_up_events() > 0 && log.events().size() >= log.start_up_events() &&
                   handled(log, 0, once_shown);
        },
        options.patience);
    // Returned as it is, because wait_for() has already added the account of what the program did.
    if (!settled.ok()) {
        return settled;
    }
    // The window shows, so the video driver is the one the runtime has on this display.
    const std::string named = "SDL_VideoDriverName = " + driver();
    const call_list &calls = log().calls();
    // The logged text must equal the whole line, not just contain the driver's name.
    if (std::none_of(calls.begin(), calls.end(),
                     [&](const call &logged) { return logged.text == named; })) {
        return report("the program did not use SDL's " + driver() + " video driver");
    }
    const std::set<std::string> &libraries = log().libraries();
    // This asks the display for its driver, not the session's driver(), which goes through the
    // host's translation. Loading Mesa's GLX library fails the check even when both the Wayland
    // and EGL libraries are there too.
    if (display_->driver() == "wayland" &&
        (!has_library(libraries, "libwayland-client") || !has_library(libraries, "libEGL_mesa") ||
         has_library(libraries, "libGLX_mesa"))) {
        return report("the program's OpenGL did not go through EGL on Wayland");
    }
    return "";
}

bool session::wait_for_window(std::chrono::milliseconds timeout)
{
    // Each pass looks for the window before asking whether the program still runs, so a window
    // found in the pass where the program ends still counts. window_ is rewritten every time, with
    // 0 for none, and shown_window() and finish() rely on that 0.
    poll_until(host_->patience(timeout), [this] {
        window_ = display_->find_window(caption).value_or(0);
        return window_ != 0 || !host_->running();
    });
    // Set on failure too, so shown_at() tells when a window appeared only if this returned true.
    shown_at_ = std::chrono::steady_clock::now();
    return window_ != 0;
}

window_id session::shown_window() const
{
    if (window_ == 0) {
        throw std::logic_error("the program's window has not been seen yet");
    }
    return window_;
}

// A program that has ended can no longer make `ready` hold, so the wait ends with it. A
// trace that breaks the run's shape fails every wait at once. The time allowed is time that the
// program spends in its wait for events with no call since, up to ten times it in all: a
// program that still draws the frames of what it was sent, only slowly, is waited for, while
// one that waits for what never came is not. Pinned to two busy cores of a busy machine, a
// frame under emulation was seen to take over 200 s, and a batch of keys natively over 10 s.
check session::wait_for(const std::string &what, const std::function<bool(const trace &)> &ready,
                        std::chrono::milliseconds timeout)
{
    bool held = false, ended = false, broken = false;
    timeout = host_->patience(timeout);
    const auto began = std::chrono::steady_clock::now();
    auto last_call = began;
    std::size_t calls = log().calls().size();
    // With a timeout of 10 s left unchanged by the host, a program whose last call comes at 4 s
    // and which then sits waiting fails at about 14 s; one that makes a call every 5 s is given up
    // to 100 s.
    poll_until(timeout * 10, [&] {
        // Asked before the trace is read: if the program has ended, the reading that follows can
        // hold its last calls. The other way round, a program could log the awaited call and end
        // between the two, and the wait would fail wrongly.
        ended = !host_->running();
        const trace &current = log();
        broken = !current.problem().ok();
        held = !broken && ready(current);
        const auto now = std::chrono::steady_clock::now();
        // A new call, or a program that is not in its wait, restarts the quiet time, so a long
        // frame that logs nothing does not count against the program.
        if (current.calls().size() != calls || !current.waiting()) {
            calls = current.calls().size();
            last_call = now;
        }
        return held || ended || broken || now - last_call >= timeout;
    });
    // Tested before the other outcomes: when the last pass finds both that `ready` holds and that
    // the program has ended, the wait has succeeded.
    if (held) {
        return "";
    }
    if (broken) {
        return report(
            log_.problem().worded("while waiting for " + what + ": " + log_.problem().problem()));
    }
    if (ended) {
        return report(end_asked_ ? "stopped waiting for " + what + " when the program ended"
                                 : "the program ended by itself, when no one asked it to, while "
                                   "waiting for " +
                                       what);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    return report("waited " + std::to_string(waited.count()) + " ms in vain for " + what +
                  " (the program sat in its wait for " + std::to_string(timeout.count()) +
                  " ms with no call, or the wait reached ten times that)");
}

// Take `first` from the event count before sending the input, as nudge() does. Counted afterwards,
// it could already include the awaited event, and the wait would look past it.
check session::wait_until_handled(std::size_t first, const std::vector<int> &types,
                                  std::chrono::milliseconds timeout)
{
    std::string what = "events of the types";
    for (const int type : types) {
        what += " " + event_name(type);
    }
    return wait_for(
        what + ", their frames and the next wait",
        [&](const trace &log) { return handled(log, first, types); }, timeout);
}

check session::wait_for_input(std::size_t first, const std::vector<expected_input> &expected,
                              const std::string &sent, std::chrono::milliseconds timeout)
{
    // Lives outside the lambda so that the last pass's match can be read once the wait is over.
    input_progress progress;
    const check waited = wait_for(
        std::to_string(expected.size()) + " key and button events, their frames and the next wait",
        [&](const trace &current) {
            // Matched again from the start on each pass, over all the ordered inputs since
            // `first`, so no state carries over between passes.
            progress = match_inputs(expected, ordered_inputs_since(current.inputs(), first));
            // A mismatch also ends the wait, as more events cannot mend it. A fine result from
            // wait_for() therefore does not mean that the inputs matched, and the problem is
            // tested again below.
            return !progress.problem.empty() ||
                   (progress.matched == expected.size() && current.idle());
        },
        timeout);
    if (waited.ok() && progress.problem.empty()) {
        return "";
    }
    // Every event that came, of every kind, as the ordered ones alone do not show what came
    // between them.
    std::string all = "every event that came, in order:\n";
    // log_ is read here without a refresh, so the events and the inputs that describe them come
    // from the same reading of the trace.
    const std::vector<input_event> &inputs = log_.inputs();
    for (std::size_t i = first; i < log_.events().size(); ++i) {
        // An input records the index of its event. With `first` 3 and six events, indexes 3, 4 and
        // 5 are listed: in full where an input has that index, otherwise by the event's name
        // alone.
        const auto noted = std::find_if(inputs.begin(), inputs.end(),
                                        [&](const input_event &each) { return each.event == i; });
        all += "    " + (noted != inputs.end() ? noted->describe() : event_name(log_.events()[i])) +
               "\n";
    }
    const std::string judged =
        input_report(sent, expected, ordered_inputs_since(log_.inputs(), first)) + all;
    // A mismatch still needs the account, which report() adds. A failed wait already carries it,
    // so only the comparison is appended.
    return waited.ok()
               ? report("the key and button events are not those sent: " + progress.problem + "\n" +
                        judged)
               : waited.worded(waited.problem() + "\n" + judged);
}

check session::wait_for_end(int exit_code, std::chrono::milliseconds timeout)
{
    // Set before waiting, so that neither wait_for() nor finish() later says that the program
    // ended unasked.
    end_asked_ = true;
    const exit_status expected = exited_with(exit_code);
    timeout = host_->patience(timeout);
    const auto status = host_->wait_for_exit(timeout);
    if (!status) {
        return report("waited " + std::to_string(timeout.count()) + " ms in vain for the end, " +
                      expected.describe());
    }
    // Set before the status is compared, so that finish() does not judge the same end again, even
    // when it was the wrong one. A timeout returns earlier and leaves it false, so finish() still
    // deals with the program.
    end_judged_ = true;
    if (*status != expected) {
        return report("expected the program to end with " + expected.describe());
    }
    return end_problem(*status);
}

check session::end_problem(const exit_status &status)
{
    // The exit code below is read only for a program that exited; one ended by a signal stops
    // here.
    if (!status.exited) {
        return report("the program did not exit by itself");
    }
    const check problem = log().end_problem(status.code, display_lost_);
    return problem.ok() ? problem : report(problem);
}

check session::wait_for_clean_end(std::chrono::milliseconds timeout)
{
    check problem = wait_for_end(0, timeout);
    // Output is looked at only when the end itself was fine, so an earlier failure is not replaced
    // by this vaguer one.
    if (problem.ok() && (!program_stdout().empty() || !program_stderr().empty())) {
        problem = report("the program wrote something");
    }
    return problem;
}

check session::close(std::chrono::milliseconds timeout)
{
    request_close();
    return wait_for_clean_end(timeout);
}

check session::finish()
{
    // A repeated call returns a fine check whatever the first one found, so the first result must
    // be kept.
    if (finished_) {
        return check();
    }
    finished_ = true;
    // A program started another way, as in a terminal, but with the session's environment
    // logs here all the same; its trace is judged without its exit status.
    if (host_->pid() <= 0) {
        // An empty trace means that nothing ran with this session's environment, which is no
        // failure. Otherwise the missing exit status is passed on as std::nullopt.
        const trace &logged = log();
        check problems;
        if (logged.calls().empty()) {
            return problems;
        }
        if (!logged.problem().ok()) {
            problems += report(logged.problem());
        }
        const check ended = logged.end_problem(std::nullopt, false);
        if (!ended.ok()) {
            problems += report(ended);
        }
        return problems;
    }
    check problems;
    // A value, even an empty list, means that the host has ended the run itself; with none, the
    // session goes on to end or judge the program.
    if (auto ended = host_->end_of_run(log_)) {
        for (const check &problem : *ended) {
            problems += report(problem);
        }
    } else if (host_->running()) {
        // Without a window there is nothing to send the request to, and shown_window() would
        // throw.
        if (window_ != 0) {
            try {
                problems = close();
            } catch (const harness_error &error) {
                // The error already holds the account from through_display(), so it is reworded
                // rather than reported a second time.
                problems = error.result().worded("cannot send the close request: " +
                                                 error.result().problem());
            } catch (const std::exception &error) {
                problems = report(check::harness_failed(
                    std::string("cannot send the close request: ") + error.what()));
            }
        } else {
            problems = report("the program was still running, without a window");
        }
        // Asked again however the close went, since a request that could not be sent or was not
        // obeyed leaves the program running.
        if (host_->running()) {
            host_->kill_and_reap();
            problems = problems.worded(problems.problem() + "\nso it was killed");
        }
    } else if (!end_judged_) {
        // Whoever ended it, its end is judged; a program that ended when no one asked it to
        // fails the test it ended in.
        if (!end_asked_) {
            problems = report("the program ended by itself, when no one asked it to");
        }
        problems += end_problem(*exit());
    }
    // Read anew after the program was closed or killed, so that its last calls are judged too.
    const trace &ended = log();
    if (!ended.problem().ok()) {
        problems += report(ended.problem());
    }
    const check loaded = host_->loaded_problem(ended.libraries());
    if (!loaded.ok()) {
        problems += report(loaded);
    }
    return problems;
}

check session::nudge(std::chrono::milliseconds timeout)
{
    // The place follows from the count: the first nudge goes to (331, 150), the 239th to (569,
    // 150) and the 240th to (330, 151). Two nudges in a row thus never share a place, which
    // matters because a pointer that does not move gives no motion event.
    const std::size_t before = log().events().size();
    ++nudges_;
    // Where the program's surface is however the window was enlarged: in its own 640x480
    // at the upper left (the classic runtime), and in a 640x480 surface that a compositor
    // centres on a 1280x720 screen or leaves in a tile's corner.
    move_pointer(330 + nudges_ % 240, 150 + (nudges_ / 240) % 180);
    return wait_until_handled(before, {sdl_mouse_motion}, timeout);
}

// The order of the handlers matters, as std::exception would catch the others' errors too. A logic
// error, meaning misuse by the caller, keeps its kind and gains the account; a harness_error
// passes unchanged; anything else becomes a harness failure. The trailing return type lets actions
// with and without a result share this.
template <typename action> auto session::through_display(const action &act) -> decltype(act())
{
    try {
        return act();
    } catch (const std::logic_error &error) {
        throw std::logic_error(report(error.what()).problem());
    } catch (const harness_error &) {
        throw;
    } catch (const std::exception &error) {
        throw harness_error(report(check::harness_failed(error.what())));
    }
}

void session::move_pointer(int x, int y)
{
    // shown_window() is called inside the action, so that its logic error gains the account as
    // well.
    through_display([&] { display_->move_pointer(shown_window(), x, y); });
}

void session::click(int button)
{
    through_display([&] { display_->click(shown_window(), button); });
}

void session::press_key(const std::string &keysym_name)
{
    through_display([&] { display_->press_key(shown_window(), keysym_name); });
}

void session::use_layout(const std::string &layout, const std::string &variant)
{
    if (host_->pid() > 0) {
        throw std::logic_error("the keyboard layout is chosen before the program starts, since "
                               "SDL reads the keymap as it starts");
    }
    through_display([&] { display_->use_layout(layout, variant); });
}

std::vector<keymap_key> session::keys()
{
    return through_display([&] { return display_->keys(); });
}

void session::key(int code, bool down)
{
    through_display([&] { display_->key(shown_window(), code, down); });
}

void session::button(int number, bool down)
{
    through_display([&] { display_->button(shown_window(), number, down); });
}

void session::take_focus()
{
    through_display([&] { display_->take_focus(shown_window()); });
}

void session::iconify_and_restore()
{
    through_display([&] { display_->iconify_and_restore(shown_window()); });
}

void session::request_close()
{
    // Set before the request goes out, so that a program that ends at once is not taken for one
    // that ended by itself.
    end_asked_ = true;
    through_display([&] { display_->request_close(shown_window()); });
}

std::pair<int, int> session::set_fullscreen(bool fullscreen)
{
    through_display([&] { display_->set_fullscreen(shown_window(), fullscreen); });
    // The size is not measured: it is the screen's when filling it, and otherwise the program's
    // own 640x480.
    return fullscreen ? display_->screen_size() : std::make_pair(640, 480);
}

void session::resize(int width, int height)
{
    through_display([&] { display_->resize(shown_window(), width, height); });
}

void session::ask_size(int width, int height)
{
    display_->ask_size(shown_window(), width, height);
}

std::pair<int, int> session::set_tiled(bool tiled)
{
    return display_->set_tiled(shown_window(), tiled);
}

void session::cover_and_uncover()
{
    through_display([&] { display_->cover_and_uncover(shown_window()); });
}

void session::destroy_window()
{
    // display_lost_ reaches the trace's judgement through end_problem(), which allows for an end
    // that the program did not make itself.
    end_asked_ = display_lost_ = true;
    through_display([&] { display_->destroy(shown_window()); });
}

void session::stop_display()
{
    end_asked_ = display_lost_ = true;
    through_display([&] { display_->stop(); });
}

void session::send_signal(int signal_number)
{
    end_asked_ = true;
    host_->send_signal(signal_number);
}

window_facts session::facts()
{
    return through_display([&] { return display_->facts(shown_window()); });
}

picture session::capture()
{
    return through_display([&] { return display_->capture(shown_window()); });
}

// The picture becomes visible to other clients a moment after the swap; a wrong picture
// never settles into the right one, so waiting for it to match cannot hide a fault.
check session::picture_problem(const expectation &expected)
{
    check problem;
    picture seen;
    try {
        // Looks every 20 ms for up to 5 s, or the host's patience for that. `seen` and `problem`
        // keep the last capture and its verdict, which the report below uses.
        poll_until(
            host_->patience(std::chrono::seconds(5)),
            [&] {
                seen = capture();
                problem = compare(expected, seen);
                return problem.ok();
            },
            std::chrono::milliseconds(20));
    } catch (const harness_error &error) {
        return error.result().worded("cannot capture the window: " + error.result().problem());
    }
    if (problem.ok()) {
        return problem;
    }
    // Shared by every session in the process and raised only on failure, so that names do not
    // clash: evidence kept as "out.png" gives "out.png-1", then "out.png-2". Without such a path,
    // the process id keeps programs running side by side apart.
    static int pictures = 0;
    return report(
        compare_and_keep(expected, seen,
                         (evidence_.empty() ? "picture-" + std::to_string(getpid()) : evidence_) +
                             "-" + std::to_string(++pictures)));
}

check session::picture_problem()
{
    return picture_problem(triangle_of_size(640, 480));
}

check session::report(const check &what)
{
    // Always adds the account, so callers pass it only failures that do not carry one yet.
    return what.worded(what.problem() + "; " + what_it_did());
}

std::string session::what_it_did()
{
    // One refreshed trace serves both for how the program stands and for its last calls, so the
    // two agree.
    const trace &current = log();
    return account(host_->stands(current), current, program_stderr()) + host_->more_of_the_run();
}

std::string account(const std::string &stands, const trace &log, const std::string &errors)
{
    return "the program " + stands + "; its last calls:\n" + log.tail() +
           (errors.empty() ? "and it wrote nothing on stderr" : "and on stderr:\n" + errors);
}

} // namespace harness
