// Xvfb, and the X requests the tests and tools make of it.
#include "xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace harness
{

namespace
{

// Windows may vanish between two requests; such errors are not the test's concern.
int ignore_x_error(Display *, XErrorEvent *)
{
    // Without this handler Xlib would print the error and exit. Requests that return a status or a
    // pointer still report the failure to their caller that way.
    return 0;
}

// Where a window sits on the root window, and its size.
struct placement {
    int x = 0, y = 0, width = 0, height = 0;
};

// Used where a window's place on the screen matters. The attributes hold a position relative to
// the parent, so the window's corner (0, 0) is translated to the root instead. A window that no
// longer exists throws.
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

// Collects bytes up to a newline, which is not part of the result, and throws if the deadline
// passes or the pipe ends first. The timeout covers the whole line, not each byte.
std::string read_line_with_timeout(int fd, std::chrono::milliseconds timeout)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("Xvfb did not report its display in time");
        }
        pollfd waiting{fd, POLLIN, 0};
        // A timeout or an interrupted poll is not judged here: the next round works out the time
        // left and throws if there is none.
        if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        // A poll also wakes when the writer hangs up. The read then returns zero, which separates
        // a dead server from a slow one.
        if (got <= 0) {
            throw std::runtime_error("Xvfb ended before reporting its display");
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

} // namespace

// Returns only once Xvfb has reported its display number, so that display_name() can be handed to
// a client at once. It opens no X connection itself: that is the part of x_client.
xvfb::xvfb(const std::string &log_path)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // Keeps the read end out of Xvfb. The write end is left inheritable because -displayfd names
    // it by number.
    fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
    try {
        server_.start("Xvfb",
                      {"-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                       "tcp"},
                      {}, "/dev/null", log_path);
    } catch (...) {
        // If the start fails, no child has taken over the pipe and both ends are still this
        // process's to close.
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        throw;
    }
    // The child now has its own copy. Keeping this one open would hide the end of file that tells
    // of an early exit.
    close(pipe_fds[1]);
    try {
        // A reported "99" turns into ":99", the form XOpenDisplay and the DISPLAY variable take.
        display_name_ = ":" + read_line_with_timeout(pipe_fds[0], std::chrono::seconds(20));
    } catch (...) {
        close(pipe_fds[0]);
        throw;
    }
    close(pipe_fds[0]);
}

xvfb::~xvfb()
{
    stop();
}

// SIGTERM lets Xvfb shut down in order and remove its socket and lock file. Only if it is still
// running after five seconds is it killed. The destructor calls this as well, so it runs again
// after an explicit stop().
void xvfb::stop()
{
    server_.send_signal(SIGTERM);
    if (!server_.wait_for_exit(std::chrono::seconds(5))) {
        server_.kill_and_reap();
    }
}

x_client::x_client(const std::string &display_name)
{
    // Set before the connection is opened, and valid for the whole process rather than for this
    // object.
    XSetErrorHandler(ignore_x_error);
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open X display " + display_name);
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Pointer, button and key input all go through XTest, so a server without it is refused here
    // and not at the first click.
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
        throw std::runtime_error("the X server has no XTest extension");
    }
}

x_client::~x_client()
{
    XCloseDisplay(display_);
}

// Each round lists the root's children anew and ends the polling once one matches, so a window
// that appears during the wait is found. Only a direct child of the root with exactly this name
// counts, and it must be viewable, not merely created. Gives nullopt when the time is up.
std::optional<window_id> x_client::find_window(const std::string &name,
                                               std::chrono::milliseconds timeout)
{
    std::optional<window_id> found;
    poll_until(timeout, [&] {
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !found; ++i) {
                char *window_name = nullptr;
                XWindowAttributes attributes{};
                if (XFetchName(display_, children[i], &window_name) && window_name != nullptr &&
                    name == window_name &&
                    XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
                XFree(window_name);
            }
            XFree(children);
        }
        return found.has_value();
    });
    return found;
}

// Call this before the window in question can be mapped: wait_for_map() sees only events the
// server sends after this selection. The sync makes sure the server has it on return.
void x_client::watch_top_level_windows()
{
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
}

// The time returned is when this client read the event. The first MapNotify counts, whichever
// window it is for, and one already queued from before the call counts too. Other events read on
// the way are dropped.
std::optional<std::chrono::steady_clock::time_point>
x_client::wait_for_map(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int fd = ConnectionNumber(display_);
    for (;;) {
        // The queue must be emptied before the poll. Xlib may already have read events from the
        // socket into its own memory, and the poll would then sleep although one is waiting.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapNotify) {
                return std::chrono::steady_clock::now();
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd readable{fd, POLLIN, 0};
        // The result does not matter: after data, a timeout or a signal the loop checks the queue
        // and then the deadline again.
        poll(&readable, 1, static_cast<int>(left.count()));
    }
}

// Does not throw for a window that has vanished: the structures start out zeroed, so its size is 0
// by 0 and properties that could not be read keep their defaults.
window_facts x_client::facts(window_id window)
{
    window_facts facts;
    char *name = nullptr;
    if (XFetchName(display_, window, &name) && name != nullptr) {
        facts.name = name;
    }
    XFree(name);

    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char *data = nullptr;
    const Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    if (XGetWindowProperty(display_, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &items, &remaining, &data) == Success &&
        data != nullptr) {
        // The property is a counted run of bytes, so its length comes from items and not from a
        // terminator. The request asks for 1024 units of four bytes, at most 4096 bytes.
        facts.net_name.assign(reinterpret_cast<char *>(data), items);
    }
    XFree(data);

    XClassHint class_hint{};
    if (XGetClassHint(display_, window, &class_hint)) {
        // WM_CLASS holds two strings, the instance and the class. Xlib allocates them separately,
        // so each is freed on its own.
        facts.instance = class_hint.res_name != nullptr ? class_hint.res_name : "";
        facts.wm_class = class_hint.res_class != nullptr ? class_hint.res_class : "";
        XFree(class_hint.res_name);
        XFree(class_hint.res_class);
    }

    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    facts.width = attributes.width;
    facts.height = attributes.height;

    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display_, window, &hints, &supplied)) {
        // A minimum or maximum size is valid only with its flag. Without the flag the numbers
        // below carry no meaning.
        facts.has_min_size = (hints.flags & PMinSize) != 0;
        facts.has_max_size = (hints.flags & PMaxSize) != 0;
        facts.min_width = hints.min_width;
        facts.min_height = hints.min_height;
        facts.max_width = hints.max_width;
        facts.max_height = hints.max_height;
    }
    return facts;
}

picture x_client::capture(window_id window)
{
    // Read from the root, so that what shows is what the user would see.
    const placement place = placement_of(display_, window);
    // Taken from the root window, so the rectangle has to be inside the screen. For a window
    // partly outside, the server answers with an error, the image is null and this throws.
    XImage *image = XGetImage(display_, DefaultRootWindow(display_), place.x, place.y,
                              static_cast<unsigned>(place.width),
                              static_cast<unsigned>(place.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        throw std::runtime_error("XGetImage failed");
    }
    // Finds how far a masked channel must move down to start at bit 0, for example 8 for the green
    // mask 0x00ff00.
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
            result.set(column, row,
                       {static_cast<std::uint8_t>((pixel & image->red_mask) >> red_shift),
                        static_cast<std::uint8_t>((pixel & image->green_mask) >> green_shift),
                        static_cast<std::uint8_t>((pixel & image->blue_mask) >> blue_shift)});
        }
    }
    // Frees the pixel data together with the image structure.
    XDestroyImage(image);
    return result;
}

// Takes a point inside the window and moves the pointer to the same point on the root, since XTest
// knows only screen positions.
void x_client::move_pointer(window_id window, int x, int y)
{
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &root_x, &root_y,
                          &child);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), root_x, root_y, CurrentTime);
    XSync(display_, False);
}

// Press and release go to whatever is under the pointer, so the pointer must be placed with
// move_pointer() beforehand.
void x_client::click(int button)
{
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

// Types into the window that has the focus, so focus() comes first. No modifier is held: "A"
// presses the same key as "a".
void x_client::press_key(const std::string &keysym_name)
{
    const KeySym keysym = XStringToKeysym(keysym_name.c_str());
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (keysym == NoSymbol || code == 0) {
        throw std::runtime_error("no key for " + keysym_name);
    }
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
}

void x_client::focus(window_id window)
{
    // If the window goes away while it has the focus, the focus reverts to the pointer root, so
    // keys then go to the window under the pointer. A window that is not viewable cannot take the
    // focus, and that error is swallowed.
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

void x_client::cover_and_uncover(window_id window)
{
    const placement place = placement_of(display_, window);
    XSetWindowAttributes settings{};
    // Tells a window manager, if there is one, to leave the cover alone, so it appears exactly
    // over the window.
    settings.override_redirect = True;
    settings.background_pixel = WhitePixel(display_, DefaultScreen(display_));
    const Window cover = XCreateWindow(
        display_, DefaultRootWindow(display_), place.x, place.y, static_cast<unsigned>(place.width),
        static_cast<unsigned>(place.height), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWBackPixel, &settings);
    XMapRaised(display_, cover);
    // Makes the server show the cover before the request to destroy it is sent. Uncovering then
    // brings the window an Expose event.
    XSync(display_, False);
    XDestroyWindow(display_, cover);
    XSync(display_, False);
}

// Width and height must be positive. The server rejects a zero size, the error is ignored and the
// window stays as it was.
void x_client::move_resize(window_id window, int x, int y, int width, int height)
{
    XMoveResizeWindow(display_, window, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    XSync(display_, False);
}

// Removes another program's window without asking it, whereas request_close() leaves the decision
// to that program.
void x_client::destroy(window_id window)
{
    XDestroyWindow(display_, window);
    XSync(display_, False);
}

void x_client::request_close(window_id window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Format 32 data is passed as longs: the first names the protocol, the second is the time
    // stamp.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

} // namespace harness

namespace harness
{

// Members are initialised in the order of their declaration, so server_ has to be declared before
// client_, which needs its display name.
x_display::x_display(const std::string &directory)
    : server_(directory + "/xvfb.log"), client_(std::make_unique<x_client>(server_.display_name()))
{
}

environment_changes x_display::client_environment() const
{
    // A Wayland display in the caller's environment would not be this one.
    return {{"DISPLAY", server_.display_name()}, {"WAYLAND_DISPLAY", std::nullopt}};
}

std::optional<window_id> x_display::find_window(const std::string &title)
{
    return client_->find_window(title, std::chrono::milliseconds(0));
}

std::pair<int, int> x_display::window_size(window_id window)
{
    const window_facts facts = client_->facts(window);
    return {facts.width, facts.height};
}

std::string x_display::application_id(window_id window)
{
    // Empty when the window has set no WM_CLASS.
    return client_->facts(window).wm_class;
}

picture x_display::capture(window_id window)
{
    return client_->capture(window);
}

void x_display::move_pointer(window_id window, int x, int y)
{
    client_->move_pointer(window, x, y);
}

void x_display::click(window_id, int button)
{
    client_->click(button);
}

void x_display::press_key(window_id window, const std::string &keysym_name)
{
    // With no window manager, the keyboard goes where the focus is set.
    client_->focus(window);
    client_->press_key(keysym_name);
}

void x_display::request_close(window_id window)
{
    client_->request_close(window);
}

void x_display::set_fullscreen(window_id window, bool fullscreen)
{
    // What a window manager does for a fullscreen request: the window takes the whole screen.
    // Back again, the window is centred at its own size.
    if (fullscreen) {
        client_->move_resize(window, 0, 0, xvfb::width, xvfb::height);
    } else {
        // Gives the 640 by 480 window equal margins on opposite sides of the screen.
        client_->move_resize(window, (xvfb::width - 640) / 2, (xvfb::height - 480) / 2, 640, 480);
    }
}

void x_display::stop()
{
    // The client closes its connection while the server still runs, as Xlib ends the process when
    // a server vanishes under it. client_ is empty afterwards, so no method that goes through it
    // may be called any more.
    client_.reset();
    server_.stop();
}

} // namespace harness
