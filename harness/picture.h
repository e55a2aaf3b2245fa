// Pictures of the window: read back, computed from the triangle's corners, compared, and
// kept as PNG files.
#ifndef TRIANGLE_HARNESS_PICTURE_H
#define TRIANGLE_HARNESS_PICTURE_H

#include "check.h"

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

// What a picture must look like: a colour for each pixel and how far each channel may stray
// from it. A pixel whose tolerance is negative is not judged.
struct expectation {
    std::string what; // for reports, as "the computed triangle"
    picture colours;
    std::vector<int> tolerance;
};

// A rectangle of a picture, in pixels from its top left corner.
struct area {
    int x = 0, y = 0, width = 0, height = 0;
};

// The triangle as a window of this size must show it when its picture fills `drawn` and the
// rest is black: corners an eighth of the drawn area's size in from its edges; at every pixel
// centre inside, the barycentric blend of the corner colours within +-3 per channel; outside,
// exactly black. Pixels near an edge are not judged: within 1.5 px of it at 640x480, and a
// band as much wider as the picture is larger, widened by `blur` px more for a picture that
// was scaled down, whose pixels each mix the window's pixels under them.
expectation triangle_in(int width, int height, area drawn, double blur = 0);
// The triangle filling a window of this size.
expectation triangle_of_size(int width, int height);
// This picture, within +-`tolerance` per channel at every pixel.
expectation same_as(const picture &image, int tolerance, const std::string &what);
// `expected` with only the pixels within `judged` judged, as where a compositor shows what it
// likes around a window's picture.
expectation judged_within(expectation expected, area judged);
// Fine when `seen` meets the expectation, else how many pixels miss it and the first of
// them: where, what was expected and what was seen.
check compare(const expectation &expected, const picture &seen);

// As compare(), but a picture that does not match is saved, with the expected one, as
// `evidence` with "-seen.png" and "-expected.png" added, and the report names both files.
// Where they cannot be saved, the harness could not do its part.
check compare_and_keep(const expectation &expected, const picture &seen,
                       const std::string &evidence);

void write_png(const std::string &path, const picture &image);
picture read_png(const std::string &path);

} // namespace harness

#endif
