// Pictures: the triangle the window must show, computed from its corners; comparing a
// picture with what it must be; PNG input and output.
#include "picture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness
{

namespace
{

struct corner {
    double x, y; // fractions of the picture's width and height, y down
    double red, green, blue;
};

// As fractions they fit any drawn area: at 640x480 they fall on (80,420), (320,60) and (560,420).
// Their order ties them to the weights wa, wb and wc in triangle_in().
const corner corners[3] = {
    {1.0 / 8, 7.0 / 8, 255, 0, 0}, // lower left, red
    {1.0 / 2, 1.0 / 8, 0, 255, 0}, // top centre, green
    {7.0 / 8, 7.0 / 8, 0, 0, 255}, // lower right, blue
};

struct point {
    double x, y;
};

// Signed distance of p from the edge a->b; positive on the side where `opposite` lies.
double edge_distance(point a, point b, point opposite, point p)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    // The cross product's sign depends on the direction of a->b, so it is turned to make the side
    // of `opposite` positive; callers need not mind the order of the corners. From (80,420) to
    // (560,420) with (320,60) opposite, the point (320,300) gives 120. The two ends must differ,
    // as the length divides.
    const double side = (dx * (opposite.y - a.y) - dy * (opposite.x - a.x)) > 0 ? 1 : -1;
    return side * (dx * (p.y - a.y) - dy * (p.x - a.x)) / length;
}

std::string describe(rgb colour)
{
    // to_string() takes each channel as a number, where streaming a std::uint8_t would print a
    // character.
    return "(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
           std::to_string(colour.blue) + ")";
}

} // namespace

expectation triangle_of_size(int width, int height)
{
    return triangle_in(width, height, {0, 0, width, height});
}

expectation triangle_in(int width, int height, area drawn, double blur)
{
    // Changes only the wording of the report, not the picture.
    const bool whole =
        drawn.x == 0 && drawn.y == 0 && drawn.width == width && drawn.height == height;
    // Every pixel starts black with tolerance 0, which is already the expectation outside the
    // triangle; the loop below changes only the pixels near an edge or inside.
    expectation result{
        "the computed " + std::to_string(drawn.width) + "x" + std::to_string(drawn.height) +
            " triangle" +
            (whole ? std::string()
                   : " at (" + std::to_string(drawn.x) + "," + std::to_string(drawn.y) +
                         ") in a black " + std::to_string(width) + "x" + std::to_string(height) +
                         " window"),
        picture(width, height), std::vector<int>(static_cast<std::size_t>(width) * height, 0)};
    // Grows with the drawn width alone: 1.5 px at 640, 3 px at 1280, and 4 px at 1280 with a blur
    // of 1.
    const double edge_band = 1.5 * drawn.width / 640 + blur;
    point at[3];
    for (int i = 0; i < 3; ++i) {
        at[i] = {drawn.x + corners[i].x * drawn.width, drawn.y + corners[i].y * drawn.height};
    }
    const point &a = at[0], &b = at[1], &c = at[2];
    // Keeps its sign, which the numerators of the weights below share, so the weights are positive
    // inside whichever way the corners run. For the 640x480 corners it is 172800.
    const double twice_area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Sampled at the pixel's centre, half a pixel in from its top left corner.
            const point p{x + 0.5, y + 0.5};
            // The smallest of the three is positive only inside all the edges. Along an edge's
            // line but well beyond a corner, another edge's distance is far below zero, so such a
            // pixel is still judged as black.
            const double nearest = std::min(
                {edge_distance(a, b, c, p), edge_distance(b, c, a, p), edge_distance(c, a, b, p)});
            // A reference into the result: a pixel that takes neither branch below keeps its 0.
            int &tolerance = result.tolerance[static_cast<std::size_t>(y) * width + x];
            if (std::fabs(nearest) < edge_band) {
                tolerance = -1;
            } else if (nearest > 0) {
                // Barycentric weights of the three corners at this pixel centre.
                const double wa =
                    ((b.x - p.x) * (c.y - p.y) - (c.x - p.x) * (b.y - p.y)) / twice_area;
                const double wb =
                    ((c.x - p.x) * (a.y - p.y) - (a.x - p.x) * (c.y - p.y)) / twice_area;
                // Taken as the remainder, so that the weights add up to 1.
                const double wc = 1 - wa - wb;
                auto channel = [&](double ca, double cb, double cc) {
                    // Rounded to the nearest, not cut off. Inside, the weights lie between 0 and
                    // 1, so the blend stays within 0 to 255 and fits the byte. At the point
                    // (320,300) of 640x480 each weight is 1/3, and each channel 85.
                    return static_cast<std::uint8_t>(std::lround(wa * ca + wb * cb + wc * cc));
                };
                result.colours.set(x, y,
                                   {channel(corners[0].red, corners[1].red, corners[2].red),
                                    channel(corners[0].green, corners[1].green, corners[2].green),
                                    channel(corners[0].blue, corners[1].blue, corners[2].blue)});
                tolerance = 3;
            }
        }
    }
    return result;
}

expectation judged_within(expectation expected, area judged)
{
    const int width = expected.colours.width(), height = expected.colours.height();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The right and bottom bounds are outside: x = 10 with width 5 judges columns 10 to
            // 14. Pixels are only ever taken out of judgement, so one already unjudged stays so,
            // and narrowing twice leaves the overlap.
            if (x < judged.x || x >= judged.x + judged.width || y < judged.y ||
                y >= judged.y + judged.height) {
                expected.tolerance[static_cast<std::size_t>(y) * width + x] = -1;
            }
        }
    }
    expected.what += ", judged only in the " + std::to_string(judged.width) + "x" +
                     std::to_string(judged.height) + " at (" + std::to_string(judged.x) + "," +
                     std::to_string(judged.y) + ")";
    return expected;
}

expectation same_as(const picture &image, int tolerance, const std::string &what)
{
    // A tolerance of 0 asks for an exact match, and a negative one would leave every pixel
    // unjudged.
    return {what, image,
            std::vector<int>(static_cast<std::size_t>(image.width()) * image.height(), tolerance)};
}

check compare(const expectation &expected, const picture &seen)
{
    const picture &colours = expected.colours;
    // Must come first: the loops below use the coordinates of `seen` to index the expected colours
    // and tolerances.
    if (seen.width() != colours.width() || seen.height() != colours.height()) {
        return "the picture is " + std::to_string(seen.width()) + "x" +
               std::to_string(seen.height()) + ", but " + expected.what + " is " +
               std::to_string(colours.width()) + "x" + std::to_string(colours.height());
    }
    std::ostringstream report;
    int differing = 0;
    for (int y = 0; y < seen.height(); ++y) {
        for (int x = 0; x < seen.width(); ++x) {
            const int tolerance =
                expected.tolerance[static_cast<std::size_t>(y) * seen.width() + x];
            const rgb want = colours.at(x, y), got = seen.at(x, y);
            // The channel that is furthest off decides, so a large miss in one is not averaged
            // away by the others. The bytes are subtracted as int, so a difference may go below
            // zero before abs().
            if (tolerance < 0 ||
                std::max({std::abs(got.red - want.red), std::abs(got.green - want.green),
                          std::abs(got.blue - want.blue)}) <= tolerance) {
                continue;
            }
            // Only the first ten, row by row from the top, are described, but all are counted.
            if (differing < 10) {
                report << "pixel (" << x << "," << y << "): expected " << describe(want);
                if (tolerance > 0) {
                    report << " +-" << tolerance;
                }
                report << ", saw " << describe(got) << "\n";
            }
            ++differing;
        }
    }
    if (differing == 0) {
        return "";
    }
    return std::to_string(differing) + " pixels differ from " + expected.what + "; the first:\n" +
           report.str();
}

check compare_and_keep(const expectation &expected, const picture &seen,
                       const std::string &evidence)
{
    check problem = compare(expected, seen);
    if (problem.ok()) {
        return problem;
    }
    // Absolute, so that the path in the report holds whatever folder its reader is in.
    const std::string seen_path = std::filesystem::absolute(evidence + "-seen.png").string();
    const std::string expected_path =
        std::filesystem::absolute(evidence + "-expected.png").string();
    try {
        std::filesystem::create_directories(std::filesystem::path(seen_path).parent_path());
        write_png(seen_path, seen);
        // Unjudged pixels near the edges show black in the file of a computed triangle, since
        // triangle_in() gives them no colour; that is not what the window must show there.
        write_png(expected_path, expected.colours);
    } catch (const std::exception &error) {
        // The mismatch is kept in the text, so that it is not lost behind the failure to save.
        return check::harness_failed("cannot keep the pictures of a mismatch (" +
                                     std::string(error.what()) + "): " + problem.problem());
    }
    return problem.problem() + "what was seen is in " + seen_path + ", and what was expected in " +
           expected_path;
}

void write_png(const std::string &path, const picture &image)
{
    // libpng's simplified interface wants the structure zeroed and its version set before any
    // call.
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
    // The stride of 0 tells libpng that the rows follow each other without padding, as the loop
    // above packs them. A result of 0 means failure, with the reason in the header's message.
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
    // Set between the two calls: the first has filled in the size, and the second converts the
    // file's pixels to this format. PNG_IMAGE_SIZE depends on it too, so the buffer can be sized
    // only after it.
    header.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(header));
    if (!png_image_finish_read(&header, nullptr, bytes.data(), 0, nullptr)) {
        throw std::runtime_error("cannot read " + path + ": " + header.message);
    }
    picture image(static_cast<int>(header.width), static_cast<int>(header.height));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Three bytes a pixel, row after row: at width 640 the pixel (2,1) starts at byte (640
            // + 2) * 3 = 1926.
            const png_byte *pixel = &bytes[(static_cast<size_t>(y) * image.width() + x) * 3];
            image.set(x, y, {pixel[0], pixel[1], pixel[2]});
        }
    }
    return image;
}

} // namespace harness
