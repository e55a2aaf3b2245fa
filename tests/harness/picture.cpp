// The triangle the window must show, computed from its corners, and PNG input and output.
#include "picture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace harness
{

namespace
{

// Works out what every pixel of a 640x480 picture should show, compares a picture with that, and
// moves pictures to and from PNG files. The comparison measures each pixel centre against the
// three edge lines, leaves out a thin band along them, and expects a blend of the corner colours
// inside and black outside. The PNG functions go through libpng's simplified interface with packed
// 8-bit RGB rows, and throw std::runtime_error with libpng's message when it fails.
struct corner {
    double x, y; // window pixels, y down
    double red, green, blue;
};

// The corners an eighth of the 640x480 window in from its edges.
const corner corners[3] = {
    {80, 420, 255, 0, 0},  // lower left, red
    {320, 60, 0, 255, 0},  // top centre, green
    {560, 420, 0, 0, 255}, // lower right, blue
};

// Signed distance of (x, y) from the edge a->b; positive on the triangle's side.
double edge_distance(const corner &a, const corner &b, const corner &opposite, double x, double y)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    // The sign of the cross product with the opposite corner makes the result independent of the
    // edge's direction. For the bottom edge, from (560,420) to (80,420), it is -480 * (60 - 420) =
    // 172800, so side is 1 and the point (320.5,300.5) lies at +119.5.
    const double side = (dx * (opposite.y - a.y) - dy * (opposite.x - a.x)) > 0 ? 1 : -1;
    return side * (dx * (y - a.y) - dy * (x - a.x)) / length;
}

std::string describe(rgb colour)
{
    return "(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
           std::to_string(colour.blue) + ")";
}

} // namespace

std::string compare_with_triangle(const picture &seen)
{
    if (seen.width() != 640 || seen.height() != 480) {
        return "picture is " + std::to_string(seen.width()) + "x" + std::to_string(seen.height()) +
               ", expected 640x480";
    }
    const corner &a = corners[0], &b = corners[1], &c = corners[2];
    // Signed, 172800 for these corners; the weights below take their products in the same corner
    // order, so the sign cancels out.
    const double twice_area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    std::ostringstream report;
    int differing = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double distances[3] = {edge_distance(a, b, c, px, py),
                                         edge_distance(b, c, a, px, py),
                                         edge_distance(c, a, b, px, py)};
            // Inside, all three distances are positive; outside, at least one is negative, so the
            // smallest decides. A pixel close to an edge's line but well past its corner is still
            // judged, because another distance is further below zero.
            const double nearest = std::min({distances[0], distances[1], distances[2]});
            if (std::fabs(nearest) < 1.5) {
                continue;
            }
            rgb expected;
            int tolerance = 0;
            if (nearest > 0) {
                // Barycentric weights of the three corners at this pixel centre.
                const double wa = ((b.x - px) * (c.y - py) - (c.x - px) * (b.y - py)) / twice_area;
                const double wb = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / twice_area;
                // The weights add up to 1 and are all positive inside, so each blended channel
                // stays within 0 to 255. At pixel (320,300) they are about 0.333, 0.332 and 0.335,
                // which gives (85,85,85).
                const double wc = 1 - wa - wb;
                auto channel = [&](double ca, double cb, double cc) {
                    return static_cast<std::uint8_t>(std::lround(wa * ca + wb * cb + wc * cc));
                };
                expected = {channel(a.red, b.red, c.red), channel(a.green, b.green, c.green),
                            channel(a.blue, b.blue, c.blue)};
                tolerance = 3;
            }
            const rgb got = seen.at(x, y);
            // The channels are promoted to int before the subtraction, so a negative difference
            // does not wrap around.
            if (std::abs(got.red - expected.red) > tolerance ||
                std::abs(got.green - expected.green) > tolerance ||
                std::abs(got.blue - expected.blue) > tolerance) {
                // Ten pixels are spelled out at most, but all are counted.
                if (differing < 10) {
                    report << "pixel (" << x << "," << y << "): expected " << describe(expected)
                           << (tolerance ? " +-3" : "") << ", saw " << describe(got) << "\n";
                }
                ++differing;
            }
        }
    }
    if (differing == 0) {
        return "";
    }
    return std::to_string(differing) + " pixels differ from the computed triangle; the first:\n" +
           report.str();
}

void write_png(const std::string &path, const picture &image)
{
    png_image header{};
    header.version = PNG_IMAGE_VERSION;
    header.width = image.width();
    header.height = image.height();
    header.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes;
    bytes.reserve(static_cast<size_t>(image.width()) * image.height() * 3);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const rgb colour = image.at(x, y);
            bytes.insert(bytes.end(), {colour.red, colour.green, colour.blue});
        }
    }
    // A row stride of 0 tells libpng that the rows follow each other without padding, as the loop
    // above packed them.
    if (!png_image_write_to_file(&header, path.c_str(), 0, bytes.data(), 0, nullptr)) {
        throw std::runtime_error("cannot write " + path + ": " + header.message);
    }
}

picture read_png(const std::string &path)
{
    png_image header{};
    header.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&header, path.c_str())) {
        throw std::runtime_error("cannot read " + path + ": " + header.message);
    }
    // Must be set before PNG_IMAGE_SIZE, which computes the buffer's size from the format, and
    // before the finishing call, which converts the file's pixels to it.
    header.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(header));
    if (!png_image_finish_read(&header, nullptr, bytes.data(), 0, nullptr)) {
        throw std::runtime_error("cannot read " + path + ": " + header.message);
    }
    picture image(static_cast<int>(header.width), static_cast<int>(header.height));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Three bytes per pixel, row by row: in a 640 wide image, pixel (2,1) starts at byte
            // (640 + 2) * 3 = 1926.
            const png_byte *pixel = &bytes[(static_cast<size_t>(y) * image.width() + x) * 3];
            image.set(x, y, {pixel[0], pixel[1], pixel[2]});
        }
    }
    return image;
}

} // namespace harness
