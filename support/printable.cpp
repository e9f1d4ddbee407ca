// Escaping of unprintable bytes in messages.
#include "support/printable.h"

#include <cstring>

namespace {

// Stops before the first byte that does not fit whole, so an escape is never cut. With size 0
// nothing is written, not even the NUL.
char *escape(const char *text, size_t n, char *buf, size_t size, bool (*shown)(int)) {
    if (size == 0) return buf;
    size_t at = 0;
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (shown(c)) {
            if (at + 1 >= size) break;
            buf[at++] = static_cast<char>(c);
        } else {
            // Four characters and the NUL need five bytes: byte 0x1b becomes \x1b, its high half 1
            // and its low half 11, "b".
            if (at + 4 >= size) break;
            static const char hex[] = "0123456789abcdef";
            buf[at++] = '\\';
            buf[at++] = 'x';
            buf[at++] = hex[c >> 4];
            buf[at++] = hex[c & 15];
        }
    }
    buf[at] = '\0';
    return buf;
}

bool not_control(int c) { return !byte_control(c); }

}  // namespace

char *escape_bytes(const char *text, size_t n, char *buf, size_t size) {
    return escape(text, n, buf, size, byte_printable);
}

char *escape_unprintable(const char *text, char *buf, size_t size) {
    return escape(text, std::strlen(text), buf, size, byte_printable);
}

char *escape_controls(const char *text, char *buf, size_t size) {
    return escape(text, std::strlen(text), buf, size, not_control);
}

std::string escape_controls(const std::string &text) {
    // Room for the worst case, every byte escaped to four, plus the NUL.
    std::string buf(4 * text.size() + 1, '\0');
    escape(text.data(), text.size(), buf.data(), buf.size(), not_control);
    // escape does not return a length, so its NUL marks where to trim.
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}
