// A client of sway's IPC socket (SWAYSOCK), as swaymsg speaks it: each message is the magic
// "i3-ipc", the payload's length and the message's type, both 32-bit in the machine's byte
// order, then the payload; the answer comes back the same way, with JSON as its payload.
#ifndef TRIANGLE_HARNESS_SWAY_IPC_H
#define TRIANGLE_HARNESS_SWAY_IPC_H

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace harness
{

class sway_ipc
{
  public:
    // The types of message the harness sends.
    enum message_type : std::uint32_t { run_command = 0, get_outputs = 3, get_tree = 4 };

    // Connects to the socket at `path`.
    explicit sway_ipc(const std::string &path);
    sway_ipc(const sway_ipc &) = delete;
    sway_ipc &operator=(const sway_ipc &) = delete;
    ~sway_ipc();

    // Sends one message and gives sway's answer; throws when sway does not answer in time.
    nlohmann::json request(message_type type, const std::string &payload = "",
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs sway commands, as swaymsg does without -t, and throws with sway's own words
    // unless every one succeeded.
    void command(const std::string &commands);

  private:
    int socket_ = -1;
};

} // namespace harness

#endif
