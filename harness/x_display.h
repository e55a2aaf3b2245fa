// The X display behind a session: a private Xvfb, and the harness's connection to it that
// finds, reads, feeds and closes windows, with input through XTest.
#ifndef TRIANGLE_HARNESS_X_DISPLAY_H
#define TRIANGLE_HARNESS_X_DISPLAY_H

#include "display.h"
#include "picture.h"
#include "process.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace harness
{

// An X server's socket in /tmp/.X11-unix, with what tells the file from the socket of a later
// server on the same display: its inode and the time of its last change, to the nanosecond, as
// `stat -c %i:%.9Z` gives them (the file system hands a freed inode to the next file).
struct x_socket {
    std::string path;
    std::string identity;
};

class x_display : public display
{
  public:
    // The size of its one screen.
    static constexpr int width = 1600, height = 1200;

    // Starts Xvfb on a display number it picks itself, with its log in `directory`, waits
    // until it accepts clients and connects to it.
    explicit x_display(const std::string &directory);
    ~x_display() override;

    std::string driver() const override
    {
        return "x11";
    }
    environment_changes client_environment() const override;
    std::optional<window_id> find_window(const std::string &title) override;
    std::pair<int, int> screen_size() const override
    {
        return {width, height};
    }
    window_facts facts(window_id window) override;
    picture capture(window_id window) override;
    void move_pointer(window_id window, int x, int y) override;
    void click(window_id window, int button) override;
    void press_key(window_id window, const std::string &keysym_name) override;
    // The server's XKB keymap replaced by setxkbmap's, made from the evdev rules; every
    // client that starts afterwards reads it.
    void use_layout(const std::string &layout, const std::string &variant) override;
    // Every keycode of the server's keymap with a keysym on any of its levels.
    std::vector<keymap_key> keys() override;
    void key(window_id window, int code, bool down) override;
    void button(window_id window, int button, bool down) override;
    // The focus set to None.
    void take_focus(window_id window) override;
    // With no window manager, what one does: the window unmapped, then mapped again.
    void iconify_and_restore(window_id window) override;
    void request_close(window_id window) override;
    void set_fullscreen(window_id window, bool fullscreen) override;
    void resize(window_id window, int width, int height) override;
    void cover_and_uncover(window_id window) override;
    void destroy(window_id window) override;
    void stop() override;

  private:
    // Closes the connection and stops Xvfb, and removes what it left in /tmp.
    void end_server();
    _XDisplay &connection();
    void move_resize(window_id window, int x, int y, int width, int height);
    // The keyboard given to the window, as a window manager gives it: the input focus set to
    // it and, where the window asks for it (WM_TAKE_FOCUS among its WM_PROTOCOLS), the
    // message that tells it that it has been given the keyboard.
    void give_keyboard(window_id window);
    // The server's time now, as an event gives it: a client message needs a real time stamp.
    unsigned long server_time();
    // The lowest keycode that gives this keysym on any level, read from the server's keymap
    // as it is now; 0 if none does.
    unsigned keycode_of(unsigned long keysym);

    process server_;
    std::string display_name_;
    x_socket socket_;
    _XDisplay *connection_ = nullptr;
    window_id clock_ = 0;      // an unmapped window of the harness's own, for server_time()
    bool focus_moved_ = false; // the window's keyboard focus has moved since the last click
    // When the server had taken each key's last release, by keycode.
    std::map<int, std::chrono::steady_clock::time_point> released_at_;
};

// A display name that no X server answers on: a number above those that Xvfb -displayfd
// takes (the lowest free ones), with no server's socket, so that no server the suite starts
// in the meantime can take it.
std::string unused_x_display();

// The socket in /tmp/.X11-unix that the running X server `server` listens on, as /proc shows
// it; an empty path when there is none.
x_socket x_server_socket(pid_t server);

// Removes the socket that an X server leaves in /tmp when it cannot remove it itself (killed
// with SIGKILL), if it is still that server's file: another server's is left alone.
void remove_x_server_leftovers(const x_socket &socket);

} // namespace harness

#endif
