// Parsing the observer's log.
#include "trace.h"

#include "process.h"

#include <sstream>
#include <thread>

namespace harness
{

std::vector<call> trace::calls() const
{
    std::vector<call> result;
    std::istringstream lines(read_file(path_));
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        result.push_back({std::stoll(line.substr(0, space)), line.substr(space + 1)});
    }
    return result;
}

std::vector<int> trace::events() const
{
    std::vector<int> types;
    const std::string delivered = "SDL_WaitEvent = 1 type ";
    for (const call &logged : calls()) {
        if (logged.text.compare(0, delivered.size(), delivered) == 0) {
            types.push_back(std::stoi(logged.text.substr(delivered.size())));
        }
    }
    return types;
}

int trace::frames() const
{
    int count = 0;
    for (const call &logged : calls()) {
        count += logged.text == "SDL_GL_SwapBuffers";
    }
    return count;
}

bool trace::wait_until(const std::function<bool(const trace &)> &ready,
                       std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready(*this)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool trace::wait_for_frames(int count, std::chrono::milliseconds timeout) const
{
    return wait_until([count](const trace &log) { return log.frames() >= count; }, timeout);
}

bool trace::wait_until_quiet(std::chrono::milliseconds quiet,
                             std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t size = read_file(path_).size();
    auto unchanged_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t now_size = read_file(path_).size();
        if (now_size != size) {
            size = now_size;
            unchanged_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - unchanged_since >= quiet) {
            return true;
        }
    }
    return false;
}

} // namespace harness
