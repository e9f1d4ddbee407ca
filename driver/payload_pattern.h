// The contents the strict checks write into a payload and look for again: a
// pattern of 64-bit words that depends on the block id, the operation that
// wrote the payload (its generation: every allocation and reallocation
// writes afresh) and each word's position in the payload.  A copy that is a
// byte short, a copy from the wrong offset, a payload left as zeroes or a
// stale copy of an earlier generation differs from it, whatever the id: no
// byte of the pattern is ever 0.  Payloads need no alignment; the words are
// stored and compared through unaligned loads and stores, a word at a time.
#pragma once

#include <cstdint>

// The pattern of block id as written by operation op_no.
uint64_t pattern_seed(uint32_t id, uint32_t op_no);

// Fills size bytes at p with the pattern of seed.
void fill_pattern(char *p, uint32_t size, uint64_t seed);

// True when the first n bytes at p hold the pattern of seed.
bool pattern_intact(const char *p, uint32_t n, uint64_t seed);
