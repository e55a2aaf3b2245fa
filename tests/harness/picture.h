// Pictures of the window: read back, computed from the triangle's corners, compared, and
// kept as PNG files.
#ifndef TRIANGLE_TESTS_PICTURE_H
#define TRIANGLE_TESTS_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace harness
{

struct rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
};

class picture
{
  public:
    picture() = default;
    picture(int width, int height)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height)
    {
    }

    int width() const
    {
        return width_;
    }
    int height() const
    {
        return height_;
    }
    rgb at(int x, int y) const
    {
        return pixels_[y * width_ + x];
    }
    void set(int x, int y, rgb colour)
    {
        pixels_[y * width_ + x] = colour;
    }

  private:
    int width_ = 0, height_ = 0;
    std::vector<rgb> pixels_;
};

// Compares a 640x480 picture with the triangle its corners define: at every pixel centre
// inside, the barycentric blend of the corner colours within +-3 per channel; outside,
// exactly black. Pixels within 1.5 px of an edge are not judged. Returns an empty string
// when the picture matches, else a report of the first differing pixels.
std::string compare_with_triangle(const picture &seen);

void write_png(const std::string &path, const picture &image);
picture read_png(const std::string &path);

} // namespace harness

#endif
