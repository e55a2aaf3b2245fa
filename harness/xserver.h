// A private Xvfb server, and an X client of it that finds, reads, feeds and closes windows:
// the X display behind a session.
#ifndef TRIANGLE_HARNESS_XSERVER_H
#define TRIANGLE_HARNESS_XSERVER_H

#include "display.h"
#include "picture.h"
#include "process.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

struct _XDisplay;

namespace harness
{

// Xvfb on a display number it picks itself, stopped by its pid.
class xvfb
{
  public:
    // The size of its one screen.
    static constexpr int width = 1600, height = 1200;

    // Starts the server and waits until it accepts clients; logs go to `log_path`.
    explicit xvfb(const std::string &log_path);
    xvfb(const xvfb &) = delete;
    xvfb &operator=(const xvfb &) = delete;
    ~xvfb();

    const std::string &display_name() const
    {
        return display_name_;
    }
    void stop();

  private:
    process server_;
    std::string display_name_;
};

// What the window manager protocol and the size hints of a window say.
struct window_facts {
    std::string name;               // WM_NAME
    std::string net_name;           // _NET_WM_NAME, UTF-8
    std::string instance, wm_class; // WM_CLASS: the instance's name and the class's
    int width = 0, height = 0;
    bool has_min_size = false, has_max_size = false;
    int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};

class x_client
{
  public:
    explicit x_client(const std::string &display_name);
    x_client(const x_client &) = delete;
    x_client &operator=(const x_client &) = delete;
    ~x_client();

    // The mapped top-level window with this name, polled for at most `timeout`.
    std::optional<window_id> find_window(const std::string &name,
                                         std::chrono::milliseconds timeout);
    // Reports the mapping of top-level windows from now on; wait_for_map then gives the
    // time the next one was mapped.
    void watch_top_level_windows();
    std::optional<std::chrono::steady_clock::time_point>
    wait_for_map(std::chrono::milliseconds timeout);
    window_facts facts(window_id window);
    picture capture(window_id window);

    // Real input through XTest; positions are relative to the window.
    void move_pointer(window_id window, int x, int y);
    void click(int button);
    void press_key(const std::string &keysym_name);
    void focus(window_id window);
    // Maps a window over this one and removes it again, which exposes this one.
    void cover_and_uncover(window_id window);
    // Moves and resizes the window as a window manager may, whatever its size hints say.
    void move_resize(window_id window, int x, int y, int width, int height);
    // Destroys the window, as another client may.
    void destroy(window_id window);
    // The request a window manager sends when the user clicks the close button.
    void request_close(window_id window);

  private:
    _XDisplay *display_ = nullptr;
};

// Xvfb with its client: the program's window on X, fed through XTest.
class x_display : public display
{
  public:
    // Starts the server in `directory`, where its log goes, and connects to it.
    explicit x_display(const std::string &directory);

    std::string driver() const override
    {
        return "x11";
    }
    environment_changes client_environment() const override;
    std::optional<window_id> find_window(const std::string &title) override;
    std::pair<int, int> screen_size() const override
    {
        return {xvfb::width, xvfb::height};
    }
    std::pair<int, int> window_size(window_id window) override;
    std::string application_id(window_id window) override;
    picture capture(window_id window) override;
    void move_pointer(window_id window, int x, int y) override;
    void click(window_id window, int button) override;
    void press_key(window_id window, const std::string &keysym_name) override;
    void request_close(window_id window) override;
    void set_fullscreen(window_id window, bool fullscreen) override;
    void stop() override;

    x_client &client()
    {
        return *client_;
    }
    const std::string &display_name() const
    {
        return server_.display_name();
    }

  private:
    xvfb server_;
    std::unique_ptr<x_client> client_;
};

} // namespace harness

#endif
