// Xvfb, and the X requests the tests and tools make of it.
#include "x_display.h"

#include "environment.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

namespace harness
{

namespace
{

// Windows may vanish between two requests; such errors are not the test's concern.
int ignore_x_error(Display *, XErrorEvent *)
{
    // Xlib's default handler prints the error and ends the whole process. Returning lets the run
    // go on, and Xlib ignores the value. The call that failed still tells its caller through a
    // zero status or a null result.
    return 0;
}

// Where a window sits on the root window, and its size.
struct placement {
    int x = 0, y = 0, width = 0, height = 0;
};

// The size comes from the window's attributes, the position from translating its own origin (0, 0)
// to the root, because the x and y in the attributes are relative to the parent. Throws for a
// vanished window, so no caller works on an empty rectangle.
placement placement_of(Display *display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) {
        throw std::runtime_error("the window is gone");
    }
    placement place{0, 0, attributes.width, attributes.height};
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &place.x, &place.y,
                          &child);
    return place;
}

// Returns the text before the first newline, so "99\n" gives "99". The deadline is fixed once at
// the start, so bytes that trickle in do not extend the wait.
std::string read_line_with_timeout(int fd, std::chrono::milliseconds timeout)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than one millisecond left already
        // counts as too late.
        if (left.count() <= 0) {
            throw std::runtime_error("Xvfb did not report its display in time");
        }
        pollfd waiting{fd, POLLIN, 0};
        // Zero means the time ran out and a negative result an error such as an interrupting
        // signal. Both go back to the deadline check, which ends the loop.
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        // End of file arrives once no process holds the write end any more, which is how the death
        // of Xvfb is noticed before the deadline.
        if (got <= 0) {
            throw std::runtime_error("Xvfb ended before reporting its display");
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

// Adds the server's display, pid and socket's identity to the file that TRIANGLE_X_SERVERS names,
// if any, in one write: the run's check of what it left outside its folders
// (tests/check-leftovers) looks for what these servers left in /tmp.
void note_server(const std::string &display_number, pid_t server, const x_socket &socket)
{
    const std::string list = environment_or(variable::x_servers, "");
    if (list.empty()) {
        return;
    }
    const int fd = open(list.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + list + ": " + std::strerror(errno));
    }
    const std::string line =
        display_number + " " + std::to_string(server) + " " + socket.identity + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!written) {
        throw std::runtime_error("cannot write " + list);
    }
}

// A file's inode and the time of its last change, as `stat -c %i:%.9Z` writes them.
std::string identity_of(const struct stat &file)
{
    char nanoseconds[16];
    std::snprintf(nanoseconds, sizeof nanoseconds, "%09ld",
                  static_cast<long>(file.st_ctim.tv_nsec));
    return std::to_string(file.st_ino) + ":" + std::to_string(file.st_ctim.tv_sec) + "." +
           nanoseconds;
}

} // namespace

x_display::x_display(const std::string &directory)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
    try {
        server_.start("Xvfb",
                      {"-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                       "tcp"},
                      {}, "/dev/null", directory + "/xvfb.log", false, {pipe_fds[1]});
    } catch (...) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        throw;
    }
    close(pipe_fds[1]);
    try {
        display_name_ = ":" + read_line_with_timeout(pipe_fds[0], std::chrono::seconds(20));
    } catch (...) {
        close(pipe_fds[0]);
        throw;
    }
    close(pipe_fds[0]);
    socket_ = x_server_socket(server_.pid());
    note_server(display_name_.substr(1), server_.pid(), socket_);

    XSetErrorHandler(ignore_x_error);
    connection_ = XOpenDisplay(display_name_.c_str());
    if (connection_ == nullptr) {
        throw std::runtime_error("cannot open X display " + display_name_);
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection_, &event_base, &error_base, &major, &minor)) {
        end_server();
        throw std::runtime_error("the X server has no XTest extension");
    }
}

x_display::~x_display()
{
    end_server();
}

// Every method that talks to the server gets its connection here, so a call after stop() ends in
// an exception instead of a null pointer inside Xlib.
Display &x_display::connection()
{
    if (connection_ == nullptr) {
        throw std::logic_error("the X display was stopped");
    }
    return *connection_;
}

environment_changes x_display::client_environment() const
{
    // A Wayland display in the caller's environment would not be this one.
    return {{"DISPLAY", display_name_}, {"WAYLAND_DISPLAY", std::nullopt}};
}

// Looks once, without waiting, at the root's direct children, which is where top-level windows are
// when no window manager reparents them. The title must match exactly. Children come in stacking
// order from the bottom, so of two windows with the same title the lower one is found.
std::optional<window_id> x_display::find_window(const std::string &title)
{
    Display *x = &connection();
    std::optional<window_id> found;
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            char *window_name = nullptr;
            XWindowAttributes attributes{};
            // The attributes are requested only for a matching title, which saves a round trip for
            // the others. A window that is created but not yet mapped is not viewable and is
            // passed over.
            if (XFetchName(x, children[i], &window_name) && window_name != nullptr &&
                title == window_name && XGetWindowAttributes(x, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
            XFree(window_name);
        }
        XFree(children);
    }
    return found;
}

// A property the window lacks leaves its fields at their defaults. A window that is gone makes
// placement_of() throw.
window_facts x_display::facts(window_id window)
{
    Display *x = &connection();
    window_facts facts;
    char *name = nullptr;
    if (XFetchName(x, window, &name) && name != nullptr) {
        facts.name = name;
    }
    XFree(name);

    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char *data = nullptr;
    const Atom net_wm_name = XInternAtom(x, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    // The length counts 32-bit units, so at most 4096 bytes are read. A property of a type other
    // than UTF8_STRING yields no items.
    if (XGetWindowProperty(x, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &items,
                           &remaining, &data) == Success &&
        data != nullptr) {
        facts.net_name.assign(reinterpret_cast<char *>(data), items);
    }
    XFree(data);

    XClassHint class_hint{};
    if (XGetClassHint(x, window, &class_hint)) {
        facts.app_id = class_hint.res_class != nullptr ? class_hint.res_class : "";
        XFree(class_hint.res_name);
        XFree(class_hint.res_class);
    }

    const placement place = placement_of(x, window);
    facts.width = place.width;
    facts.height = place.height;

    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(x, window, &hints, &supplied)) {
        // The flags tell which limits the program really set. The sizes are copied either way and
        // mean something only where the matching flag is true.
        facts.has_min_size = (hints.flags & PMinSize) != 0;
        facts.has_max_size = (hints.flags & PMaxSize) != 0;
        facts.min_width = hints.min_width;
        facts.min_height = hints.min_height;
        facts.max_width = hints.max_width;
        facts.max_height = hints.max_height;
    }
    return facts;
}

// Whatever covers the window is in the picture too. The window's rectangle must lie wholly on the
// screen: otherwise the server refuses the request, XGetImage returns null and this throws.
picture x_display::capture(window_id window)
{
    Display *x = &connection();
    // Read from the root, so that what shows is what the user would see.
    const placement place = placement_of(x, window);
    XImage *image =
        XGetImage(x, DefaultRootWindow(x), place.x, place.y, static_cast<unsigned>(place.width),
                  static_cast<unsigned>(place.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        throw std::runtime_error("XGetImage failed");
    }
    // Counts the zero bits below a channel's mask: 0xff0000 gives 16, 0x00ff00 gives 8 and
    // 0x0000ff gives 0. The test for zero keeps an empty mask from looping forever.
    auto shift_of = [](unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int red_shift = shift_of(image->red_mask);
    const int green_shift = shift_of(image->green_mask);
    const int blue_shift = shift_of(image->blue_mask);
    picture result(place.width, place.height);
    for (int row = 0; row < place.height; ++row) {
        for (int column = 0; column < place.width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            // With those masks the pixel 0x336699 becomes red 0x33, green 0x66 and blue 0x99.
            result.set(column, row,
                       {static_cast<std::uint8_t>((pixel & image->red_mask) >> red_shift),
                        static_cast<std::uint8_t>((pixel & image->green_mask) >> green_shift),
                        static_cast<std::uint8_t>((pixel & image->blue_mask) >> blue_shift)});
        }
    }
    XDestroyImage(image);
    return result;
}

// The point is relative to the window, while XTest wants screen coordinates: (10, 20) in a window
// at (480, 360) becomes (490, 380).
void x_display::move_pointer(window_id window, int x, int y)
{
    Display *server = &connection();
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(server, window, DefaultRootWindow(server), x, y, &root_x, &root_y,
                          &child);
    XTestFakeMotionEvent(server, DefaultScreen(server), root_x, root_y, CurrentTime);
    // XSync returns when the server has processed the request. The program under test may still
    // have the event waiting.
    XSync(server, False);
}

// The window is ignored: the server delivers the click wherever the pointer is, so move_pointer()
// comes first.
void x_display::click(window_id, int button)
{
    Display *x = &connection();
    XTestFakeButtonEvent(x, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(x, static_cast<unsigned>(button), False, CurrentTime);
    XSync(x, False);
}

void x_display::give_keyboard(window_id window)
{
    Display *x = &connection();
    // With no window manager, the keyboard goes where the focus is set.
    XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
    // A window that takes part in being given the keyboard, as Wine's do, is told so too, as a
    // window manager tells it (ICCCM 4.1.7). When the focus has left Wine's window (taken
    // away, or gone back to the root as the window was unmapped) and Wine reads that while it
    // is still elsewhere, Wine makes its own desktop window the active one; the focus set to
    // its window again does not undo that, and the keys after it reach the desktop, not the
    // program. This message does: Wine activates its window again, and it reads the message
    // before the keys sent after it. Whether Wine read the loss before or after the focus
    // came back depends on how soon it ran, so without the message keys were lost only at
    // times, under load.
    const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
    const Atom take_focus_message = XInternAtom(x, "WM_TAKE_FOCUS", False);
    Atom *listed = nullptr;
    int count = 0;
    bool asks = false;
    if (XGetWMProtocols(x, window, &listed, &count)) {
        asks = std::find(listed, listed + count, take_focus_message) != listed + count;
        XFree(listed);
    }
    if (asks) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(take_focus_message);
        event.xclient.data.l[1] = static_cast<long>(server_time());
        XSendEvent(x, window, False, NoEventMask, &event);
    }
    XSync(x, False);
}

unsigned long x_display::server_time()
{
    Display *x = &connection();
    if (clock_ == 0) {
        XSetWindowAttributes settings{};
        settings.event_mask = PropertyChangeMask;
        clock_ = XCreateWindow(x, DefaultRootWindow(x), -1, -1, 1, 1, 0, 0, InputOnly,
                               CopyFromParent, CWEventMask, &settings);
    }
    // An empty change of a property of its own: the server stamps the event with its time.
    const Atom stamp = XInternAtom(x, "TRIANGLE_HARNESS_TIME", False);
    XChangeProperty(x, clock_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    XIfEvent(
        x, &event,
        [](Display *, XEvent *each, XPointer clock) {
            return each->type == PropertyNotify &&
                           each->xproperty.window == *reinterpret_cast<Window *>(clock)
                       ? True
                       : False;
        },
        reinterpret_cast<XPointer>(&clock_));
    return event.xproperty.time;
}

unsigned x_display::keycode_of(unsigned long keysym)
{
    // Read from the server each time, since Xlib's own table of the keymap is only brought up
    // to date by the events of a change, which this connection does not read.
    Display *x = &connection();
    int first = 0, last = 0;
    XDisplayKeycodes(x, &first, &last);
    int per_code = 0;
    KeySym *map = XGetKeyboardMapping(x, static_cast<KeyCode>(first), last - first + 1, &per_code);
    unsigned found = 0;
    for (int code = first; map != nullptr && found == 0 && code <= last; ++code) {
        for (int level = 0; level < per_code; ++level) {
            if (map[(code - first) * per_code + level] == keysym) {
                found = static_cast<unsigned>(code);
                break;
            }
        }
    }
    XFree(map);
    return found;
}

void x_display::press_key(window_id window, const std::string &keysym_name)
{
    Display *x = &connection();
    const KeySym keysym = XStringToKeysym(keysym_name.c_str());
    const unsigned code = keysym == NoSymbol ? 0 : keycode_of(keysym);
    if (code == 0) {
        throw std::runtime_error("no key for " + keysym_name + " in the keymap");
    }
    give_keyboard(window);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    XSync(x, False);
}

void x_display::use_layout(const std::string &layout, const std::string &variant)
{
    // setxkbmap resolves the names through the rules, as a desktop does, and has the server
    // compile and load the keymap, which it has done when setxkbmap returns. No option is
    // kept from before. The keymap lasts while a client is connected: Xvfb, started without
    // -noreset, goes back to its own when its last client leaves, and this display's
    // connection stays until the display stops.
    const command_result set =
        run_command("setxkbmap",
                    {"-display", display_name_, "-rules", "evdev", "-model", "pc105", "-layout",
                     layout, "-variant", variant, "-option", ""},
                    {}, std::chrono::seconds(30));
    if (set.status != exited_with(0) || !set.errors.empty()) {
        throw std::runtime_error("setxkbmap cannot set the layout " + layout +
                                 (variant.empty() ? "" : " (" + variant + ")") + ": " +
                                 set.status.describe() + ": " + set.output + set.errors);
    }
}

std::vector<keymap_key> x_display::keys()
{
    Display *x = &connection();
    int first = 0, last = 0;
    XDisplayKeycodes(x, &first, &last);
    int per_code = 0;
    KeySym *map = XGetKeyboardMapping(x, static_cast<KeyCode>(first), last - first + 1, &per_code);
    std::vector<keymap_key> found;
    for (int code = first; map != nullptr && code <= last; ++code) {
        keymap_key entry{code, "", false};
        for (int level = 0; level < per_code; ++level) {
            const KeySym symbol = map[(code - first) * per_code + level];
            const char *name = symbol == NoSymbol ? nullptr : XKeysymToString(symbol);
            const std::string named = name != nullptr ? name : std::to_string(symbol);
            if (symbol != NoSymbol) {
                entry.name = entry.name.empty() ? named : entry.name;
                entry.dead = entry.dead || named.rfind("dead_", 0) == 0;
            }
        }
        if (!entry.name.empty()) {
            found.push_back(entry);
        }
    }
    XFree(map);
    return found;
}

void x_display::key(window_id window, int code, bool down)
{
    Display *x = &connection();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    if (focus != window) {
        give_keyboard(window);
        focus_moved_ = true;
    }
    // SDL's X11 drivers take a release and a later press of the same key, less than 2 ms
    // apart in the server's time, for the keyboard's own repeat, and drop them both, wherever
    // the press is in the queue. No hand presses a key again that fast, so a press that would
    // come within 3 ms of the key's release is sent with XTest's delay: the server takes it
    // 3 ms after it reads it, and it had taken the release before.
    const auto now = std::chrono::steady_clock::now();
    const auto released = released_at_.find(code);
    const bool soon = down && released != released_at_.end() &&
                      now - released->second < std::chrono::milliseconds(3);
    XTestFakeKeyEvent(x, static_cast<unsigned>(code), down ? True : False, soon ? 3 : CurrentTime);
    XSync(x, False);
    if (!down) {
        released_at_[code] = std::chrono::steady_clock::now();
    }
}

void x_display::button(window_id, int button, bool down)
{
    Display *x = &connection();
    // SDL2's X11 driver drops a click that it reads within 10 ms of the window's getting the
    // keyboard, taking it for the click that gave it the keyboard. No hand clicks that fast
    // after the window is given the keyboard, so the first press after it is sent with XTest's
    // delay: the server takes it 11 ms after it reads it. A caller that has waited for the
    // program to be told of the focus (as the input tests do) so keeps the press.
    const bool soon = down && focus_moved_;
    XTestFakeButtonEvent(x, static_cast<unsigned>(button), down ? True : False,
                         soon ? 11 : CurrentTime);
    XSync(x, False);
    focus_moved_ = focus_moved_ && !down;
}

void x_display::take_focus(window_id)
{
    Display *x = &connection();
    XSetInputFocus(x, None, RevertToNone, CurrentTime);
    XSync(x, False);
    focus_moved_ = true;
}

void x_display::iconify_and_restore(window_id window)
{
    Display *x = &connection();
    XUnmapWindow(x, window);
    XSync(x, False);
    XMapWindow(x, window);
    XSync(x, False);
    focus_moved_ = true;
}

void x_display::request_close(window_id window)
{
    Display *x = &connection();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the event to the client that created the window. That client
    // decides whether to close, unlike with destroy().
    XSendEvent(x, window, False, NoEventMask, &event);
    XSync(x, False);
}

void x_display::set_fullscreen(window_id window, bool fullscreen)
{
    // What a window manager does for a fullscreen request: the window takes the whole screen.
    // Back again, the window is centred at its own size.
    if (fullscreen) {
        move_resize(window, 0, 0, width, height);
    } else {
        // The windowed size is a fixed 640 by 480, which puts the corner at (480, 360) on the 1600
        // by 1200 screen.
        move_resize(window, (width - 640) / 2, (height - 480) / 2, 640, 480);
    }
}

// Also moves the window to the top left corner, so that any size up to the screen's stays wholly
// visible for capture().
void x_display::resize(window_id window, int new_width, int new_height)
{
    move_resize(window, 0, 0, new_width, new_height);
}

void x_display::move_resize(window_id window, int x, int y, int new_width, int new_height)
{
    Display *server = &connection();
    XMoveResizeWindow(server, window, x, y, static_cast<unsigned>(new_width),
                      static_cast<unsigned>(new_height));
    XSync(server, False);
}

void x_display::cover_and_uncover(window_id window)
{
    Display *x = &connection();
    const placement place = placement_of(x, window);
    XSetWindowAttributes settings{};
    settings.override_redirect = True;
    settings.background_pixel = WhitePixel(x, DefaultScreen(x));
    const Window cover =
        XCreateWindow(x, DefaultRootWindow(x), place.x, place.y, static_cast<unsigned>(place.width),
                      static_cast<unsigned>(place.height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &settings);
    XMapRaised(x, cover);
    // The cover has to be on the screen before it is destroyed. Its removal then exposes the
    // window below, which must repaint.
    XSync(x, False);
    XDestroyWindow(x, cover);
    XSync(x, False);
}

void x_display::destroy(window_id window)
{
    Display *x = &connection();
    XDestroyWindow(x, window);
    XSync(x, False);
}

void x_display::stop()
{
    end_server();
}

void x_display::end_server()
{
    if (connection_ != nullptr) {
        XCloseDisplay(connection_);
        connection_ = nullptr;
    }
    server_.stop();
    remove_x_server_leftovers(socket_);
}

std::string unused_x_display()
{
    // Starts between 4000 and 4999 by process id, so process 12345 begins at 4345 and parallel
    // runs tend to start apart. Nothing is reserved.
    for (int number = 4000 + getpid() % 1000;; ++number) {
        const std::string name = std::to_string(number);
        // A running server has a socket and a lock file, and either one rules the number out.
        if (access(("/tmp/.X11-unix/X" + name).c_str(), F_OK) != 0 &&
            access(("/tmp/.X" + name + "-lock").c_str(), F_OK) != 0) {
            return ":" + name;
        }
    }
}

x_socket x_server_socket(pid_t server)
{
    // The server's sockets by their inode in the socket file system ("socket:[INODE]")...
    std::set<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(server) + "/fd";
    std::error_code error;
    for (std::filesystem::directory_iterator entry(fds, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry->path(), unreadable);
        if (!unreadable && target.rfind("socket:[", 0) == 0) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    // ...and the one among them bound to a path in /tmp/.X11-unix: "NUM REFS PROTO FLAGS TYPE
    // STATE INODE PATH".
    std::istringstream table(read_file("/proc/net/unix"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string skipped, inode, path;
        for (int field = 0; field < 6; ++field) {
            fields >> skipped;
        }
        fields >> inode >> path;
        if (inodes.count(inode) == 1 && path.rfind("/tmp/.X11-unix/", 0) == 0) {
            struct stat file = {};
            if (lstat(path.c_str(), &file) == 0) {
                return {path, identity_of(file)};
            }
        }
    }
    return {};
}

void remove_x_server_leftovers(const x_socket &socket)
{
    struct stat file = {};
    if (!socket.path.empty() && lstat(socket.path.c_str(), &file) == 0 &&
        identity_of(file) == socket.identity) {
        unlink(socket.path.c_str());
    }
}

} // namespace harness
