// One run of the program on a private display, on a host (host.h) that launches it and gives
// its trace: the one way the tests, the screenshot tool and the benchmarks run it.
//
// Every wait of a session takes at most the time it is given, or the host's patience for it
// under emulation (host::patience); a wait for the trace (wait_for and those built on it)
// counts only the time that the program sits in its wait for events, up to ten times it. Every
// check of a session reports the same way: it returns a check (check.h), fine when all is well, and
// otherwise what went wrong followed by what the program did (how it stands, its last calls and its
// stderr), so that a caller only compares the result with "". Where the harness could not do its
// part (a display that does not start or fails on the way, a program it cannot start, a picture
// it cannot keep, a trace it cannot read), the check is of that kind, and so is the harness_error
// that the display's failures on the way become, which carries the same account.
#ifndef TRIANGLE_HARNESS_SESSION_H
#define TRIANGLE_HARNESS_SESSION_H

#include "check.h"
#include "display.h"
#include "host.h"
#include "input.h"
#include "picture.h"
#include "process.h"
#include "trace.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace harness
{

// How the program is started, beyond its arguments.
struct launch_options {
    environment_changes environment; // on top of the session's
    bool sigint_ignored = false;     // as a shell starts a background job
    // How long start() waits for the window, and again for start-up to settle: more for a
    // program under valgrind (and more again under emulation, see host::patience).
    std::chrono::milliseconds patience = std::chrono::seconds(20);
};

// What the program did, as every report of the harness says it: how it `stands` (as "is
// still running"), its last calls in `log`, and what it wrote on stderr.
std::string account(const std::string &stands, const trace &log, const std::string &errors);

class session
{
  public:
    // Starts a private display of the runtime's kind and connects to it, with the runtime's
    // host (make_host) to run the program on.
    explicit session(const runtime &program_runtime);
    // The same with a host the caller made, as the page's (page.h), on a display of its
    // runtime's kind.
    explicit session(std::unique_ptr<harness::host> program_host);
    session(const session &) = delete;
    session &operator=(const session &) = delete;
    ~session();

    // The program's whole environment for a launch; `changes` go on top of the session's.
    environment_changes environment(const environment_changes &changes = {}) const;
    // What another client of the session's display needs in its environment.
    environment_changes display_environment() const
    {
        return display_->client_environment();
    }
    // Starts the program and returns at once.
    void launch(const std::vector<std::string> &arguments = {}, const launch_options &options = {});
    // Starts the program and waits until its window shows and start-up has settled: every
    // event SDL queued as the window opened, and every one the display sends once it shows,
    // has had its frame, and the program waits for the next.
    check start(const std::vector<std::string> &arguments = {}, const launch_options &options = {});
    // When the program was launched, and when wait_for_window() (which start() calls) first
    // saw its window shown.
    std::chrono::steady_clock::time_point launched_at() const
    {
        return launched_at_;
    }
    std::chrono::steady_clock::time_point shown_at() const
    {
        return shown_at_;
    }
    // Waits at most `timeout` for the program's window to show; says whether it did.
    bool wait_for_window(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Waits until `ready` holds of the trace: for `timeout` of the program sitting in its wait
    // for events with no call since, and ten times `timeout` at most (each under the runtime's
    // patience, host::patience).
    check wait_for(const std::string &what, const std::function<bool(const trace &)> &ready,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the program has been given an event of each of `types` after its first
    // `first` events and is idle again (trace::idle): every frame drawn, back in its wait,
    // and no event it queued for itself pending.
    check wait_until_handled(std::size_t first, const std::vector<int> &types,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the program has been given, after its first `first` events, just the key
    // and button events `expected`, in order (events of other kinds may come among them: see
    // is_ordered_input), and is idle again. A failure says what was `sent`, what was expected
    // and what came.
    check wait_for_input(std::size_t first, const std::vector<expected_input> &expected,
                         const std::string &sent,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the program to end, and checks how: it exited with `exit_code`, and its run
    // ended as the run's shape has it (after the quit event's frame, SDL_Quit and exit status
    // 0; after a failure, SDL_Quit, the failure line and exit status 1; nothing else after
    // SDL_Quit).
    check wait_for_end(int exit_code, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the program to end the way a closed window ends it: exit status 0, one last
    // frame for the quit event, SDL_Quit last, and nothing written.
    check wait_for_clean_end(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends the close request and waits for the clean end.
    check close(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The end of every run: a program still running is closed as a user closes it (and
    // killed, as a failure, if that does not end it); a program that has ended is judged as
    // wait_for_end() judges it, and fails if it ended when the session had not asked it to.
    // Then the run's shape, and the runtime it ran on, are checked, also of a program started
    // with this session's environment by other means. A host that ends the run itself
    // (host::end_of_run) ends it instead, and judges it. Only the first call does anything.
    check finish();

    // What a user does to the window, through the display. Each returns once the display
    // has taken it; the program's answer is waited for with wait_until_handled().
    // The pointer, moved to a place in the window.
    void move_pointer(int x, int y);
    // A press and release of a pointer button where the pointer is: 1 left, 2 middle, 3 right.
    void click(int button);
    // A press and release of the key with this X keysym name, the window given the keyboard.
    void press_key(const std::string &keysym_name);
    // The keyboard layout of the session's display, by its xkb names: "us" (as a session
    // starts), "fr", "de", "ru", or a layout and its variant, as "us" and "intl" (with dead
    // keys). On X it is the server's keymap (Xvfb's XKB), on Wayland the virtual keyboard's.
    // SDL and Wine read the keymap as they start, so it is set before the program is
    // launched: a logic error after. keys(), key() and press_key() then follow it.
    void use_layout(const std::string &layout, const std::string &variant = "");
    // Every key of the display's keymap that gives a keysym: its keycode and the name of the
    // first keysym it gives under the layout (as "a" or "q", "eacute", "Cyrillic_ef",
    // "dead_acute").
    std::vector<keymap_key> keys();
    // A press (`down`) or release of one key, by its keycode, the window given the keyboard.
    void key(int code, bool down);
    // A press or release of a pointer button where the pointer is, 1 to 9 (see display.h).
    void button(int number, bool down);
    // The keyboard taken from the window; key() gives it back.
    void take_focus();
    // The window iconified and restored (on X).
    void iconify_and_restore();
    // Sends a pointer motion to a new place in the window and waits until it is handled.
    check nudge(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The close request that the user's close button sends; close() waits for the end too.
    void request_close();
    // The window made to fill the screen, as a window manager does at the user's request, or
    // back; gives the window's size then.
    std::pair<int, int> set_fullscreen(bool fullscreen);
    // The window moved to the screen's corner at this size, whatever its size hints say, as
    // some window managers do (on X).
    void resize(int width, int height);
    // The window asked to take this size, as when the user drags its border (on Wayland).
    void ask_size(int width, int height);
    // The window made a tile that fills the screen, or floating again (on Wayland); gives
    // the window's size then.
    std::pair<int, int> set_tiled(bool tiled);
    // Another window shown over this one and removed again (on X).
    void cover_and_uncover();
    // The window destroyed by another client, as `xdotool windowclose` does (on X).
    void destroy_window();
    // The display server ended under the program.
    void stop_display();
    // A signal sent to the program, as from a terminal or a session manager.
    void send_signal(int signal_number);

    // What the display says of the window now.
    window_facts facts();
    std::pair<int, int> screen_size() const
    {
        return display_->screen_size();
    }
    // What the window shows, as the user sees it.
    picture capture();
    // Waits until the window shows `expected`. If it never does, saves what it shows and what
    // was expected as PNG files and names them.
    check picture_problem(const expectation &expected);
    check picture_problem();
    // Where pictures that do not match are saved: this path, with "-seen.png" and
    // "-expected.png" added.
    void keep_evidence_as(const std::string &path)
    {
        evidence_ = path;
    }

    // How the program stands, its last calls and what it wrote on stderr, for reports.
    std::string what_it_did();

    const runtime &program_runtime() const
    {
        return host_->program_runtime();
    }
    // What runs the program, and what its platform does of its own accord.
    const harness::host &host() const
    {
        return *host_;
    }
    // The SDL video driver the program uses on this session's display: "x11" or "wayland",
    // or "windib" for the Windows build under Wine.
    std::string driver() const
    {
        return host_->video_driver(display_->driver());
    }
    bool on_x() const
    {
        return display_->driver() == "x11";
    }
    // The observer's trace, brought up to date.
    const trace &log()
    {
        log_.refresh();
        return log_;
    }
    // The program's process: its pid, whether it runs, and how it ended.
    pid_t pid() const
    {
        return host_->pid();
    }
    bool running()
    {
        return host_->running();
    }
    std::optional<exit_status> exit()
    {
        return host_->wait_for_exit(std::chrono::milliseconds(0));
    }
    std::string program_stdout() const
    {
        return host_->program_stdout();
    }
    std::string program_stderr() const
    {
        return host_->program_stderr();
    }

  private:
    // `what` went wrong, followed by what the program did.
    check report(const check &what);
    // The end of the program that ended with `status`, judged by the run's shape.
    check end_problem(const exit_status &status);
    // Does `act` on the display; what the display throws becomes a harness_error that carries
    // what the program did.
    template <typename action> auto through_display(const action &act) -> decltype(act());
    // The program's shown window; a logic error before start() or wait_for_window() saw it.
    window_id shown_window() const;

    std::unique_ptr<harness::host> host_;
    temporary_directory directory_;
    std::unique_ptr<harness::display> display_;
    trace log_;
    window_id window_ = 0;
    std::chrono::steady_clock::time_point launched_at_, shown_at_;
    int nudges_ = 0;
    // Whether the session asked for the end (a close, a signal, the display taken away, or a
    // test that waits for it), and whether the display or the window is gone, so that the
    // runtime may end the process itself.
    bool end_asked_ = false, display_lost_ = false;
    bool end_judged_ = false; // a wait for the end has judged it already
    bool finished_ = false;
    std::string evidence_;
};

} // namespace harness

#endif
