// What the fuzz targets share: parsing an input as a trace file through the
// reader's seam, and the oracle of an accepted trace (what every replay
// relies on).
#pragma once

#include <cstddef>
#include <cstdint>

#include "trace/trace.h"

// Entries per table at most: larger counts are refused as if the table could
// not be obtained, so that a few header bytes never ask for gigabytes.
inline constexpr size_t fuzz_count_limit = 1 << 16;

// Parses data as a trace file into trace (tables from the process heap);
// false when the reader refuses it, with its fault record checked for sense.
bool fuzz_parse(const uint8_t *data, size_t size, trace_record *trace);

// Stops the process when an accepted trace breaks the reader's promises: a
// kind other than a, f, r; a free or reallocation of an id that is out of
// range or not live; a largest allocated id other than num_ids - 1.
void check_accepted(const trace_record &trace);

// Releases the tables of a parsed trace.
void release_parsed(trace_record &trace);
