// Bytes shown in messages: a byte that cannot be printed (a control
// character, DEL, or a byte of 0x80 and above) is written as \xHH, so that a
// message never carries raw control bytes to a terminal or a log; every
// printable byte stays as it is.
#pragma once

#include <cstddef>
#include <string>

// Whether c (0 to 255) is shown as it is.
inline bool byte_printable(int c) { return c >= 0x20 && c < 0x7f; }

// Whether c is a control character (below 0x20, or DEL): what a name such as
// a file's path shows escaped, its other bytes (UTF-8 text) kept.
inline bool byte_control(int c) { return c < 0x20 || c == 0x7f; }

// text with its unprintable bytes escaped, into buf (cut to size - 1
// characters, never within an escape); returns buf.
char *escape_unprintable(const char *text, char *buf, size_t size);
// The same for the first n bytes of text, NULs among them.
char *escape_bytes(const char *text, size_t n, char *buf, size_t size);
// A name (a path, a setting's value) with only its control characters
// escaped.
char *escape_controls(const char *text, char *buf, size_t size);
// The same, whole, for the tools' messages.
std::string escape_controls(const std::string &text);
