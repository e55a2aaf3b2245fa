// How the observer, and the forwarding SDL.dll of the Windows runs, write a text in the trace.
#ifndef TRIANGLE_HARNESS_QUOTE_H
#define TRIANGLE_HARNESS_QUOTE_H

#include <cstddef>

// `text` as one line of the log: quoted, with backslashes, quotes and control characters
// escaped.
inline void quote(const char *text, char *out, std::size_t size)
{
    std::size_t used = 0;
    auto put = [&](char c) {
        if (used + 1 < size) {
            out[used++] = c;
        }
    };
    put('"');
    for (const char *c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '\\' || byte == '"') {
            put('\\');
            put(*c);
        } else if (byte == '\n') {
            put('\\');
            put('n');
        } else if (byte < 0x20) {
            put('?');
        } else {
            put(*c);
        }
    }
    put('"');
    out[used] = '\0';
}

#endif
