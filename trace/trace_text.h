// A trace file's text for the trace tools, which take a trace whole: the
// file's bytes, or, for a zstd-compressed file (known by its magic number
// 28 B5 2F FD, whatever its name), the text it decompresses to, streamed from
// the file so that the compressed bytes are never held whole.
#pragma once

#include <string>

// The text of the trace file at path into *text; false with *error saying
// why ("cannot read", or what is wrong with the compressed data).
bool read_trace_text(const std::string &path, std::string *text, std::string *error);
