// The parsers' arena: blocks apart and aligned, contents kept across a move
// to a larger block (small and large alike), freed blocks reused, and a
// small block handed out for the first time reading as zeros even from a
// chunk an earlier arena used and left dirty.

#include "tessaline_ui/sanitize/arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using tessaline_ui::sanitize::Arena;

void arena_fill(void* block, std::size_t size, unsigned char seed) {
  auto* bytes = static_cast<unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool arena_holds(const void* block, std::size_t size, unsigned char seed) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  }
  return true;
}

bool arena_zeros(const void* block, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(Arena, BlocksAreApartAlignedAndKeepWhatIsWritten) {
  Arena arena;
  struct Held {
    void* block;
    std::size_t size;
  };
  std::vector<Held> held;
  // Every size class, both sides of each boundary, and large blocks; enough
  // of them to fill several chunks.
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 511, 512, 513, 1024, 1025, 2048, 4095, 4096, 4097, 70000};
  for (int round = 0; round < 300; ++round) {
    for (std::size_t size : sizes) {
      void* block = arena.allocate(size);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0U) << size;
      arena_fill(block, size, static_cast<unsigned char>(held.size()));
      held.push_back({block, size});
    }
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_TRUE(arena_holds(held[i].block, held[i].size, static_cast<unsigned char>(i))) << "block " << i;
  }
}

// A move to a larger size keeps the contents, from a small block to a small
// one, a small one to a large one, and a large one to a larger one; a
// shrink stays in place.
TEST(Arena, ReallocationKeepsTheContents) {
  struct Row {
    std::size_t from;
    std::size_t to;
  };
  const Row rows[] = {{10, 12}, {10, 100}, {500, 3000}, {3000, 9000}, {9000, 200000}, {200000, 50}, {5000, 4000}};
  for (const Row& row : rows) {
    Arena arena;
    void* block = arena.allocate(row.from);
    arena_fill(block, row.from, 3);
    void* other = arena.allocate(row.from);  // a neighbour that must stay intact
    arena_fill(other, row.from, 9);
    void* moved = arena.reallocate(block, row.to);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(arena_holds(moved, std::min(row.from, row.to), 3)) << row.from << " -> " << row.to;
    EXPECT_TRUE(arena_holds(other, row.from, 9)) << row.from << " -> " << row.to;
    if (row.to <= row.from) {
      EXPECT_EQ(moved, block);
    }
  }
  Arena arena;
  void* from_null = arena.reallocate(nullptr, 40);
  ASSERT_NE(from_null, nullptr);
  arena_fill(from_null, 40, 1);
  EXPECT_TRUE(arena_holds(from_null, 40, 1));
}

TEST(Arena, FreedBlocksAreReusedAndLargeOnesReturned) {
  Arena arena;
  void* small = arena.allocate(100);
  arena.release(small);
  EXPECT_EQ(arena.allocate(97), small);  // the same size class
  const std::size_t chunks = arena.chunk_bytes();
  for (int i = 0; i < 1000; ++i) arena.release(arena.allocate(1 << 20));  // large: never from the chunks
  EXPECT_EQ(arena.chunk_bytes(), chunks);
  arena.release(nullptr);
  // Large blocks still held at the end are freed with the arena (the
  // sanitizer build's leak check sees any that is not).
  arena.allocate(1 << 16);
  arena.reallocate(arena.allocate(5000), 100000);
}

// A parser that reads a field it never set must read the same value every
// time: a small block handed out for the first time is zero, whatever the
// arenas before this one left in the chunks it reuses.
TEST(Arena, FirstUseBlocksReadAsZerosAfterEarlierArenas) {
  for (int round = 0; round < 3; ++round) {
    {
      Arena dirty;
      for (int i = 0; i < 20000; ++i) {
        void* block = dirty.allocate(static_cast<std::size_t>(16 + (i % 40) * 16));
        std::memset(block, 0xA5, static_cast<std::size_t>(16 + (i % 40) * 16));
        if (i % 3 == 0) dirty.release(block);
      }
    }
    Arena arena;
    for (int i = 0; i < 20000; ++i) {
      const auto size = static_cast<std::size_t>(8 + (i % 64) * 8);
      void* block = arena.allocate(size);
      ASSERT_TRUE(arena_zeros(block, size)) << "round " << round << ", block " << i;
      std::memset(block, 0x5A, size);
    }
    // Zeroed on request also when reused from a free list.
    void* reused = arena.allocate(64);
    std::memset(reused, 0xFF, 64);
    arena.release(reused);
    void* zeroed = arena.allocate_zeroed(64);
    EXPECT_EQ(zeroed, reused);
    EXPECT_TRUE(arena_zeros(zeroed, 64));
    EXPECT_TRUE(arena_zeros(arena.allocate_zeroed(10000), 10000));
  }
}

}  // namespace
