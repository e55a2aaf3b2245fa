// The Wayland display behind a session: a private headless sway, and the harness's own client
// of it that finds, reads, feeds and closes windows, with input through a virtual pointer and
// a virtual keyboard and sway's view of the windows through its IPC socket.
#ifndef TRIANGLE_HARNESS_WAYLAND_DISPLAY_H
#define TRIANGLE_HARNESS_WAYLAND_DISPLAY_H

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
struct xkb_state;

namespace harness
{

class sway_ipc;

// A rectangle in the compositor's output layout, in pixels.
struct rectangle {
    int x = 0, y = 0, width = 0, height = 0;

    std::string describe() const; // as "192,144 640x480"
};

// A window of the compositor, as sway's tree shows it.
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

// Headless sway with a private runtime directory, stopped by its pid. It has two outputs:
// HEADLESS-1 (1280x720 at 0,0, wider than the window's 4:3, so that a picture scaled to it
// is letterboxed), where windows open, floating and centred, and a small empty HEADLESS-2
// (64x64) to its right, where the pointer is parked so that captures never show the cursor,
// even of a fullscreen window. Started by root, sway runs as the user nobody.
//
// The harness holds one virtual pointer and one virtual keyboard for the whole session
// (devices made and removed per call lose their input). Each input ends with a roundtrip, so
// the compositor has handled it when the call returns.
class wayland_display : public display
{
  public:
    // Writes the configuration and the runtime directory into `directory`, starts sway with
    // its log there, waits until its IPC answers and both outputs are set up, then connects,
    // makes the two devices and waits until the seat offers both.
    explicit wayland_display(const std::string &directory);
    ~wayland_display() override;

    std::string driver() const override
    {
        return "wayland";
    }
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR, and no DISPLAY (a Wayland run must not reach an X
    // server) nor WAYLAND_SOCKET.
    environment_changes client_environment() const override;
    // The window gets the keyboard once it shows, which SDL reports as an SDL_ACTIVEEVENT,
    // before or after the first frame.
    std::vector<int> events_once_shown() const override
    {
        return {sdl_active_event};
    }
    std::optional<window_id> find_window(const std::string &title) override;
    std::pair<int, int> screen_size() const override;
    // The title and the size of the content; sway's tree shows no size limits.
    window_facts facts(window_id window) override;
    // The window's content as the output shows it (grim). The output shows the cursor in its
    // pictures, so when the pointer is over the window it is parked first, off the window:
    // the program gets the pointer's leaving (an SDL_ACTIVEEVENT), and the next motion into
    // the window brings another.
    picture capture(window_id window) override;
    void move_pointer(window_id window, int x, int y) override;
    void click(window_id window, int button) override;
    // A keysym on the shifted level is typed with Shift held.
    void press_key(window_id window, const std::string &keysym_name) override;
    // The virtual keyboard given a new keymap, made with libxkbcommon; the compositor passes
    // it to every client that binds the keyboard afterwards.
    void use_layout(const std::string &layout, const std::string &variant) override;
    // Every key of the virtual keyboard's keymap with a keysym on its first layout.
    std::vector<keymap_key> keys() override;
    // The modifiers and locks that follow from the keys held go with it, as a keyboard's
    // driver sends them.
    void key(window_id window, int code, bool down) override;
    // Buttons 1 to 3, 8 (BTN_SIDE) and 9 (BTN_EXTRA); the wheel's steps as axis events, one
    // step of 15 each, from a wheel.
    void button(window_id window, int button, bool down) override;
    // The focus moved to the empty output.
    void take_focus(window_id window) override;
    // xdg_toplevel.close, as the user's close request.
    void request_close(window_id window) override;
    // Returns once sway shows the window fullscreen on the whole screen, or no longer
    // fullscreen.
    void set_fullscreen(window_id window, bool fullscreen) override;
    // A floating window resized (`resize set`), as by a drag of its border. sway centres a
    // surface that keeps its own size in the larger area, on its grey background.
    void ask_size(window_id window, int width, int height) override;
    // `floating disable`: the one tile fills the whole output. `floating enable` floats it
    // again at the size it asks for, centred.
    std::pair<int, int> set_tiled(window_id window, bool tiled) override;
    // SIGTERM, then SIGKILL if sway has not ended in 5 s; clients lose their connection.
    void stop() override;

  private:
    void start_compositor(const std::string &directory);
    // Lets go of the devices and the connections, and stops sway.
    void end_server();
    // The connection, the two devices and the keymap; release() undoes what it did.
    void connect();
    void release() noexcept;
    // Makes the keymap of this layout and gives it to the virtual keyboard, with no key held.
    void load_keymap(const std::string &layout, const std::string &variant);
    void roundtrip();
    sway_ipc &ipc();
    // Every view in the tree now; what it saw is kept for failure messages.
    std::vector<sway_window> windows();
    std::optional<sway_window> window(window_id id);
    // Waits until the view is there and `ready` holds of it; throws with what was waited for
    // and the views seen last if it does not.
    void wait_for_window(window_id id, const std::string &what,
                         const std::function<bool(const sway_window &)> &ready,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void command_on(window_id id, const std::string &command);
    void move_to_layout(double x, double y);
    void park_pointer();

    process server_;
    std::string runtime_dir_, log_path_, wayland_socket_, ipc_socket_;
    std::unique_ptr<sway_ipc> ipc_;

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
    xkb_state *keys_held_ = nullptr; // what key() has pressed, and the modifiers sent last
    std::uint32_t modifiers_sent_[4] = {};
    std::string layout_name_; // as "us", or "us(intl)", for messages
    bool focus_taken_ = false;

    friend struct wayland_listeners;
};

} // namespace harness

#endif
