// Speaking sway's IPC protocol on its socket.
#include "sway_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace harness
{

namespace
{

// Spelt out as characters, so no terminating zero follows and sizeof magic is the six bytes that
// go on the wire.
const char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
// 6 bytes of magic plus two 4-byte numbers: 14 bytes stand before a payload in both directions.
constexpr std::size_t header_size = sizeof magic + 2 * sizeof(std::uint32_t);

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error("sway's IPC: " + what);
}

} // namespace

sway_ipc::sway_ipc(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below also takes the terminating
    // zero.
    if (path.size() >= sizeof address.sun_path) {
        fail("the socket's path is too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        fail(std::string("socket: ") + std::strerror(errno));
    }
    if (connect(socket_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // errno is kept first, since close may overwrite it. The socket has to be closed here: a
        // constructor that throws never gets its destructor run.
        const int error = errno;
        close(socket_);
        socket_ = -1;
        fail("cannot connect to " + path + ": " + std::strerror(error));
    }
}

sway_ipc::~sway_ipc()
{
    if (socket_ >= 0) {
        close(socket_);
    }
}

// Sends the whole message, then reads one answer in two steps: the header, which tells the
// payload's length, and then exactly that payload. The timeout starts once sending is done and
// covers both steps together. A failure on the way throws std::runtime_error through fail.
nlohmann::json sway_ipc::request(message_type type, const std::string &payload,
                                 std::chrono::milliseconds timeout)
{
    std::string message(magic, sizeof magic);
    const auto append = [&message](std::uint32_t value) {
        message.append(reinterpret_cast<const char *>(&value), sizeof value);
    };
    append(static_cast<std::uint32_t>(payload.size()));
    append(type);
    message += payload;
    // send may take only part of the message, so the loop goes on from what was sent. An
    // interrupted call counts as zero bytes and is tried again. MSG_NOSIGNAL turns a closed peer
    // into an error here instead of a SIGPIPE that would end the process.
    for (std::size_t sent = 0; sent < message.size();) {
        const ssize_t wrote =
            send(socket_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno != EINTR) {
            fail(std::string("cannot send: ") + std::strerror(errno));
        }
        sent += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string answer;
    // `size` is the length the whole answer should reach, not the amount to add, so the second
    // call passes header and payload together. recv is never asked for more than is missing.
    const auto receive = [&](std::size_t size) {
        while (answer.size() < size) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{socket_, POLLIN, 0};
            // The time left is checked before poll, because poll takes a negative timeout as
            // waiting for ever. Less than a whole millisecond rounds down to 0 and counts as run
            // out.
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
                fail("no answer within " + std::to_string(timeout.count()) + " ms");
            }
            char buffer[65536];
            const ssize_t got =
                recv(socket_, buffer, std::min(sizeof buffer, size - answer.size()), 0);
            if (got == 0) {
                fail("sway closed the connection");
            }
            if (got < 0 && errno != EINTR) {
                fail(std::string("cannot read: ") + std::strerror(errno));
            }
            answer.append(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        }
    };
    receive(header_size);
    if (answer.compare(0, sizeof magic, magic, sizeof magic) != 0) {
        fail("the answer does not start with \"i3-ipc\"");
    }
    std::uint32_t length = 0, answered_type = 0;
    // The numbers lie at offsets 6 and 10, so they are copied out rather than read through a cast
    // pointer, which could be misaligned.
    std::memcpy(&length, answer.data() + sizeof magic, sizeof length);
    std::memcpy(&answered_type, answer.data() + sizeof magic + sizeof length, sizeof answered_type);
    if (answered_type != type) {
        fail("asked with message type " + std::to_string(type) + ", answered with " +
             std::to_string(answered_type));
    }
    receive(header_size + length);
    return nlohmann::json::parse(answer.begin() + header_size, answer.end());
}

void sway_ipc::command(const std::string &commands)
{
    // One string may hold several commands, and the answer has a result for each. A result without
    // "success" counts as failed, and the first failure throws.
    const nlohmann::json answers = request(run_command, commands);
    for (const nlohmann::json &answer : answers) {
        if (!answer.value("success", false)) {
            fail("'" + commands + "' failed: " + answer.dump());
        }
    }
}

} // namespace harness
