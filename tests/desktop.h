// What the program gives desktops: its icon's sizes.
#ifndef TRIANGLE_TESTS_DESKTOP_H
#define TRIANGLE_TESTS_DESKTOP_H

// The sizes the icon theme asks for, in pixels, smallest first.
constexpr int icon_sizes[] = {16, 32, 48, 64, 128, 256};

#endif
