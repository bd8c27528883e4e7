#pragma once

// What a block skip keeps of the chunk it ended in (see
// scan::skipped_container_end), apart from the scans so that the reader
// can hold it without their vector headers.

#include <cstdint>

namespace json::scan {

// The chunk a block skip ended in, kept by a reader so that a skip starting
// further on in that chunk (the next unknown key's value, often a few bytes
// on) takes its tokens from it rather than classifying the bytes again. It
// holds only for the text and end it was made over, from `resume` on.
struct SkipCarry {
  const char* base = nullptr;  // where the chunk begins; nullptr: nothing kept
  const char* resume = nullptr;
  const char* end = nullptr;
  std::uint64_t tokens = 0;  // the chunk's tokens at and after `resume`
  std::uint64_t after_colon = 0;
  std::uint64_t after_comma = 0;
  std::uint64_t carried_string = 0;
  std::uint64_t carried_scalar = 0;
  bool carried_escape = false;
};

}  // namespace json::scan
