// A private headless sway compositor, and the harness's own Wayland client of it that finds,
// reads, feeds and closes windows: the Wayland display behind a session.
#ifndef TRIANGLE_HARNESS_WAYLAND_H
#define TRIANGLE_HARNESS_WAYLAND_H

#include "display.h"
#include "picture.h"
#include "process.h"
#include "trace.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;

namespace harness
{

// A rectangle in the compositor's output layout, in pixels.
struct rectangle {
    int x = 0, y = 0, width = 0, height = 0;

    std::string describe() const; // as "192,144 640x480"
};

// Headless sway with a private runtime directory, stopped by its pid. It has two outputs:
// HEADLESS-1 (1024x768 at 0,0), where windows open, floating and centred, and a small empty
// HEADLESS-2 (64x64) to its right, where the pointer is parked so that captures never show
// the cursor, even of a fullscreen window. Started by root, sway runs as the user nobody.
class sway_compositor
{
  public:
    // Writes the configuration and the runtime directory into `directory`, starts sway and
    // waits until its IPC answers and both outputs are set up; sway's log goes to `log_path`.
    sway_compositor(const std::string &directory, const std::string &log_path);
    sway_compositor(const sway_compositor &) = delete;
    sway_compositor &operator=(const sway_compositor &) = delete;
    ~sway_compositor();

    // What a client program needs: WAYLAND_DISPLAY, XDG_RUNTIME_DIR, and no DISPLAY (a
    // Wayland run must not reach an X server) nor WAYLAND_SOCKET.
    environment_changes environment() const;
    // The full path of the Wayland socket, and of the IPC socket swaymsg needs as SWAYSOCK.
    const std::string &wayland_socket() const
    {
        return wayland_socket_;
    }
    // Runs swaymsg with these arguments against this compositor.
    command_result message(const std::vector<std::string> &arguments) const;
    // SIGTERM, then SIGKILL if it has not ended in 5 s; clients lose their connection.
    void stop();

  private:
    process server_;
    std::string runtime_dir_, log_path_, wayland_socket_, ipc_socket_;
};

// A window of the compositor, as `swaymsg -t get_tree` shows it.
struct sway_window {
    window_id id = 0; // the container's con_id
    std::string title, app_id;
    int pid = 0;
    // The view's content area in layout coordinates: `rect` plus `window_rect` of the tree.
    // sway centres a surface smaller than that area in it (a fullscreen fixed-size window).
    rectangle content;
    bool focused = false, visible = false;
    bool fullscreen = false, floating = false;

    std::string describe() const;
};

// The harness's own client: one virtual pointer and one virtual keyboard for the whole
// session (devices made and removed per call lose their input), and the compositor's IPC.
// Positions are relative to the window's content. It must not outlive the compositor
// object; it may outlive the compositor process, and then says so when used.
class wayland_client
{
  public:
    // Connects, makes the two devices and waits until the seat offers both.
    explicit wayland_client(const sway_compositor &compositor);
    wayland_client(const wayland_client &) = delete;
    wayland_client &operator=(const wayland_client &) = delete;
    ~wayland_client();

    // Every view in the tree now; what it saw is kept for last_seen().
    std::vector<sway_window> windows();
    // The view with this title, polled for at most `timeout`.
    std::optional<sway_window> find_window(const std::string &title,
                                           std::chrono::milliseconds timeout);
    // The view with this con_id now, if it is still there.
    std::optional<sway_window> window(window_id id);
    // Waits until the view is there and `ready` holds of it. Returns an empty string then,
    // else what was waited for and the views seen last.
    std::string wait_for_window(window_id id, const std::string &what,
                                const std::function<bool(const sway_window &)> &ready,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The views the last look at the tree found, one a line, for failure messages.
    const std::string &last_seen() const;

    // Real input through the virtual devices; each call ends with a roundtrip, so the
    // compositor has handled the input when it returns.
    void move_pointer(window_id id, int x, int y);
    // Moves the pointer onto the empty output, off every window.
    void park_pointer();
    // Whether the pointer is over the window's content now.
    bool pointer_over(window_id id);
    // Presses and releases a button: 1 left, 2 middle, 3 right.
    void click(int button);
    // Presses and releases the key of an xkb keysym name, as "Escape", "Return" or "q"; a
    // keysym on the shifted level is typed with Shift held.
    void press_key(const std::string &keysym_name);

    // The window's content as the output shows it (grim).
    picture capture(window_id id);
    // Gives the window the keyboard.
    void focus(window_id id);
    // xdg_toplevel.close, as the user's close request.
    void request_close(window_id id);
    void set_fullscreen(window_id id, bool fullscreen);

  private:
    // The connection, the two devices and the keymap; release() undoes what it did.
    void connect();
    void release() noexcept;
    void roundtrip();
    void run_command_on(window_id id, const std::string &command);
    void move_to_layout(double x, double y);
    bool pointer_in(const rectangle &area) const;

    const sway_compositor &compositor_;
    environment_changes environment_;
    rectangle layout_;  // the box around every output, which absolute motion spans
    rectangle parking_; // the empty output
    double pointer_x_ = -1, pointer_y_ = -1; // where the pointer was moved last, in the layout
    std::string last_seen_;                  // the views of the last look at the tree

    wl_display *display_ = nullptr;
    wl_registry *registry_ = nullptr;
    wl_seat *seat_ = nullptr;
    std::uint32_t seat_capabilities_ = 0;
    zwlr_virtual_pointer_manager_v1 *pointer_manager_ = nullptr;
    zwp_virtual_keyboard_manager_v1 *keyboard_manager_ = nullptr;
    zwlr_virtual_pointer_v1 *pointer_ = nullptr;
    zwp_virtual_keyboard_v1 *keyboard_ = nullptr;
    xkb_context *xkb_ = nullptr;
    xkb_keymap *keymap_ = nullptr;

    friend struct wayland_listeners;
};

// Headless sway with the harness's client: the program's window on Wayland, fed through the
// virtual devices.
class wayland_display : public display
{
  public:
    // Starts sway in `directory`, where its log goes, and connects to it.
    explicit wayland_display(const std::string &directory);

    std::string driver() const override
    {
        return "wayland";
    }
    environment_changes client_environment() const override;
    // The window gets the keyboard once it shows, which SDL reports as an SDL_ACTIVEEVENT,
    // before or after the first frame.
    std::vector<int> events_once_shown() const override
    {
        return {sdl_active_event};
    }
    std::optional<window_id> find_window(const std::string &title) override;
    std::pair<int, int> screen_size() const override;
    std::pair<int, int> window_size(window_id window) override;
    std::string application_id(window_id window) override;
    // The output shows the cursor in its pictures, so when the pointer is over the window it
    // is parked first, off the window: the program gets the pointer's leaving (an
    // SDL_ACTIVEEVENT), and the next motion into the window brings another.
    picture capture(window_id window) override;
    void move_pointer(window_id window, int x, int y) override;
    void click(window_id window, int button) override;
    void press_key(window_id window, const std::string &keysym_name) override;
    void request_close(window_id window) override;
    // Returns once sway shows the window fullscreen on the whole screen, or no longer
    // fullscreen.
    void set_fullscreen(window_id window, bool fullscreen) override;
    void stop() override;

    // The harness's client; after stop() there is none, and this throws.
    wayland_client &client();

  private:
    // The window as sway's tree shows it now; throws when it is gone.
    sway_window shown_view(window_id window);

    sway_compositor compositor_;
    std::unique_ptr<wayland_client> client_;
};

} // namespace harness

#endif
