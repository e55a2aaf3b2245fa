// The display server behind a session, as the tests use it: an Xvfb with XTest input, or a
// headless Wayland compositor with virtual input devices.
#ifndef TRIANGLE_HARNESS_DISPLAY_H
#define TRIANGLE_HARNESS_DISPLAY_H

#include "picture.h"
#include "process.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness
{

// A window as the display names it: an X window id, or a compositor's id for it.
using window_id = unsigned long;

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
    // The size of the window's content: width and height.
    virtual std::pair<int, int> window_size(window_id window) = 0;
    // The name a desktop matches the window to its desktop entry by: the class in WM_CLASS
    // on X, the app_id on Wayland.
    virtual std::string application_id(window_id window) = 0;
    // What the window shows, as the user would see it.
    virtual picture capture(window_id window) = 0;

    // Real input, as a user gives it; positions are relative to the window.
    virtual void move_pointer(window_id window, int x, int y) = 0;
    // Presses and releases a pointer button: 1 left, 2 middle, 3 right.
    virtual void click(window_id window, int button) = 0;
    // Gives the window the keyboard, then presses and releases the key of this X keysym name.
    virtual void press_key(window_id window, const std::string &keysym_name) = 0;
    // The request the user's close button sends.
    virtual void request_close(window_id window) = 0;
    // Makes the window fill the screen, as a user may ask the window manager to, or back.
    virtual void set_fullscreen(window_id window, bool fullscreen) = 0;
    // Ends the server under its clients.
    virtual void stop() = 0;
};

} // namespace harness

#endif
