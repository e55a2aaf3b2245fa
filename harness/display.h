// The display server behind a session, with the harness's own client of it: an Xvfb with XTest
// input, or a headless Wayland compositor with virtual input devices. A display holds its
// server and its connection; what it cannot do for a window, it refuses with a
// std::logic_error that says so.
#ifndef TRIANGLE_HARNESS_DISPLAY_H
#define TRIANGLE_HARNESS_DISPLAY_H

#include "picture.h"
#include "process.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace harness
{

// A window as the display names it: an X window id, or a compositor's id for it.
using window_id = unsigned long;

// What the display says of a window: its title and size, and the size limits it asked for,
// where the display shows them.
struct window_facts {
    std::string name;     // the title (WM_NAME on X)
    std::string net_name; // _NET_WM_NAME, UTF-8, on X
    // The name a desktop matches the window to its desktop entry by: the class in WM_CLASS
    // on X, the app_id on Wayland.
    std::string app_id;
    int width = 0, height = 0;
    bool has_min_size = false, has_max_size = false;
    int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};

// A key of the display's keymap: its keycode (an X keycode; on Wayland an xkb keycode, the
// evdev code plus 8) and the name of the first keysym it gives, as "F5".
struct keymap_key {
    int code = 0;
    std::string name;
    // Whether the key gives a dead keysym at any level, with whatever modifier. Where dead keys
    // are composed (by SDL on Wayland, by Windows under Wine), what such a key gives depends on
    // the keys around it.
    bool dead = false;
};

class display
{
  public:
    display() = default;
    display(const display &) = delete;
    display &operator=(const display &) = delete;
    virtual ~display() = default;

    // The SDL video driver a program on this display uses: "x11" or "wayland".
    virtual std::string driver() const = 0;
    // What a client of this display needs in its environment, and what it must not have.
    virtual environment_changes client_environment() const = 0;
    // SDL event types the display brings about once a window shows, which may come after
    // the program's first frame.
    virtual std::vector<int> events_once_shown() const
    {
        return {};
    }
    // The shown top-level window with this title, if there is one now.
    virtual std::optional<window_id> find_window(const std::string &title) = 0;
    // The size of the screen, as a fullscreen window has it: width and height.
    virtual std::pair<int, int> screen_size() const = 0;
    virtual window_facts facts(window_id window) = 0;
    // What the window shows, as the user would see it.
    virtual picture capture(window_id window) = 0;

    // Real input, as a user gives it; positions are relative to the window.
    virtual void move_pointer(window_id window, int x, int y) = 0;
    // Presses and releases a pointer button where the pointer is: 1 left, 2 middle, 3 right.
    virtual void click(window_id window, int button) = 0;
    // Gives the window the keyboard, then presses and releases the key of this X keysym name.
    virtual void press_key(window_id window, const std::string &keysym_name) = 0;
    // The keyboard's layout, by its xkb names: "us" (what a display starts with), "fr", "de",
    // "ru", or a layout with a variant, as "us" with "intl" (its dead keys). The display's
    // keymap is made from the evdev rules, the pc105 model and this layout alone, with no
    // options; keys(), key() and press_key() follow it from then on. Call it before the
    // program starts: SDL and Wine read the keymap as they start.
    virtual void use_layout(const std::string &layout, const std::string &variant) = 0;
    // Every key that the keymap gives a keysym, by keycode.
    virtual std::vector<keymap_key> keys() = 0;
    // Presses (`down`) or releases the key of this keycode, the window given the keyboard
    // first if it does not have it.
    virtual void key(window_id window, int code, bool down) = 0;
    // Presses or releases a pointer button where the pointer is: 1 left, 2 middle, 3 right,
    // 4 and 5 the wheel up and down, 6 and 7 the wheel left and right, 8 back, 9 forward.
    // A wheel's step is one event on Wayland, sent with its press; its release sends nothing.
    virtual void button(window_id window, int button, bool down) = 0;
    // The keyboard taken from the window, as when the user turns to another one; key() gives
    // it back.
    virtual void take_focus(window_id)
    {
        refuse("take the keyboard from a window");
    }
    // The window iconified and restored, as its window manager does.
    virtual void iconify_and_restore(window_id)
    {
        refuse("iconify a window");
    }

    // The request the user's close button sends.
    virtual void request_close(window_id window) = 0;
    // Makes the window fill the screen, as a user may ask the window manager to, or back.
    virtual void set_fullscreen(window_id window, bool fullscreen) = 0;
    // Moves the window to the screen's corner at this size, as a window manager may, whatever
    // its size hints say.
    virtual void resize(window_id, int /*width*/, int /*height*/)
    {
        refuse("resize another client's window");
    }
    // Asks the window to take this size, as the window manager does when the user drags its
    // border; a window of fixed size keeps its own. On X the size hints show this instead.
    virtual void ask_size(window_id, int /*width*/, int /*height*/)
    {
        refuse("ask a window to take another size");
    }
    // Makes the window a tile that fills the screen, as a tiling window manager does, or
    // floating again; gives the tile's size.
    virtual std::pair<int, int> set_tiled(window_id, bool /*tiled*/)
    {
        refuse("tile a window");
    }
    // Shows another window over this one and removes it again, which exposes this one.
    virtual void cover_and_uncover(window_id)
    {
        refuse("cover another client's window");
    }
    // Destroys the window, as another client may.
    virtual void destroy(window_id)
    {
        refuse("destroy another client's window");
    }
    // Ends the server under its clients.
    virtual void stop() = 0;

  protected:
    [[noreturn]] void refuse(const std::string &what) const
    {
        throw std::logic_error("the " + driver() + " display cannot " + what);
    }
};

} // namespace harness

#endif
