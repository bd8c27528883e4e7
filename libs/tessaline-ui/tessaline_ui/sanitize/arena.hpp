#pragma once

// The memory of one pass of the Markdown and HTML parsers. Both C parsers
// make hundreds of thousands of small blocks for a long reply (nodes, their
// child lists, attribute and text copies, tokenizer scratch) and free each
// one again at the end; the C allocator's bookkeeping is a quarter of the
// pass. An arena hands out small blocks from large chunks, keeps freed ones
// on a list per size for the next request of that size, and drops
// everything at once when it ends, so the parsers' trees need not be walked
// to be freed.
//
// Every block has a 16-byte header before it saying its size class; blocks
// above `LARGEST_SMALL` bytes come from the C allocator one by one (a text
// buffer that keeps doubling is moved by `realloc`, not copied into ever
// larger classes) and are listed so the arena's end frees those still held.
//
// A small block handed out for the first time reads as zeros (one reused
// from a free list holds what its last user left): chunks are zeroed when taken
// from the C allocator, and the used part of a chunk is zeroed again when
// its arena ends. Ended arenas leave their chunks to the next arenas (of
// any thread), up to `KEPT_BYTES` in all: fresh memory costs a page fault
// per page touched, more than the parse's own work on it.
//
// An arena belongs to one thread at a time and is not safe to share; the
// kept chunks are shared under a lock.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace tessaline_ui::sanitize {

namespace arena_detail {

struct alignas(16) Chunk {
  Chunk* next;
  std::size_t size;  // bytes, this header included
  std::size_t used;  // bytes handed out, this header included (set when left)
  std::size_t spare;
};
static_assert(sizeof(Chunk) == 32);

// The chunks of ended arenas, zeroed, kept for the next arenas of any
// thread, up to `limit` bytes in all. Kept for the life of the process: an
// arena may end on a thread still running while the process exits.
class KeptChunks {
 public:
  static KeptChunks& instance() {
    static KeptChunks* const kept = new KeptChunks;
    return *kept;
  }

  // The largest kept chunk of at least `need` bytes, or null.
  Chunk* take(std::size_t need) {
    const std::lock_guard lock(mutex_);
    Chunk** best = nullptr;
    for (Chunk** at = &first_; *at != nullptr; at = &(*at)->next) {
      if ((*at)->size >= need && (best == nullptr || (*at)->size > (*best)->size)) best = at;
    }
    if (best == nullptr) return nullptr;
    Chunk* chunk = *best;
    *best = chunk->next;
    bytes_ -= chunk->size;
    return chunk;
  }

  // Keeps `chunk` (zeroed past its header) when there is room, else frees it.
  void give(Chunk* chunk, std::size_t limit) {
    {
      const std::lock_guard lock(mutex_);
      if (bytes_ + chunk->size <= limit) {
        chunk->next = first_;
        first_ = chunk;
        bytes_ += chunk->size;
        return;
      }
    }
    std::free(chunk);
  }

  // Whether a chunk of `size` bytes would be kept now (worth zeroing).
  bool has_room(std::size_t size, std::size_t limit) {
    const std::lock_guard lock(mutex_);
    return bytes_ + size <= limit;
  }

  std::size_t bytes() {
    const std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  KeptChunks() = default;

  std::mutex mutex_;
  Chunk* first_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace arena_detail

class Arena {
 public:
  static constexpr std::size_t LARGEST_SMALL = 4096;
  static constexpr std::size_t KEPT_BYTES = 16 * 1024 * 1024;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (large_ != nullptr) {
      Large* next = large_->next;
      std::free(large_);
      large_ = next;
    }
    if (chunks_ != nullptr) chunks_->used = static_cast<std::size_t>(next_ - reinterpret_cast<char*>(chunks_));
    arena_detail::KeptChunks& kept = arena_detail::KeptChunks::instance();
    while (chunks_ != nullptr) {
      Chunk* chunk = chunks_;
      chunks_ = chunk->next;
      if (!kept.has_room(chunk->size, KEPT_BYTES)) {
        std::free(chunk);
        continue;
      }
      std::memset(reinterpret_cast<char*>(chunk) + sizeof(Chunk), 0, chunk->used - sizeof(Chunk));
      kept.give(chunk, KEPT_BYTES);
    }
  }

  // The bytes of the chunks this arena holds (its large blocks not counted).
  std::size_t chunk_bytes() const {
    std::size_t bytes = 0;
    for (const Chunk* chunk = chunks_; chunk != nullptr; chunk = chunk->next) bytes += chunk->size;
    return bytes;
  }

  // A block of at least `size` bytes aligned for any scalar, or null when
  // memory is out.
  void* allocate(std::size_t size) {
    if (size > LARGEST_SMALL) return allocate_large(size, false);
    const unsigned c = class_of(size);
    if (void* block = take_freed(c)) return block;
    return take_fresh(c);
  }

  void* allocate_zeroed(std::size_t size) {
    if (size > LARGEST_SMALL) return allocate_large(size, true);
    const unsigned c = class_of(size);
    if (void* block = take_freed(c)) return std::memset(block, 0, size);
    return take_fresh(c);  // reads as zeros already
  }

  // `block`'s contents in a block of at least `size` bytes (`block` may be
  // null); null when memory is out, `block` then kept.
  void* reallocate(void* block, std::size_t size) {
    if (block == nullptr) return allocate(size);
    const std::size_t tag = tag_of(block);
    if (tag == LARGE) {
      if (size > LARGEST_SMALL || size == 0) return reallocate_large(block, size);
      return block;  // a large block shrunk stays where it is
    }
    const std::size_t held = class_size(static_cast<unsigned>(tag));
    if (size <= held) return block;
    void* moved = allocate(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, held);
    release(block);
    return moved;
  }

  void release(void* block) {
    if (block == nullptr) return;
    const std::size_t tag = tag_of(block);
    if (tag == LARGE) {
      Large* large = header_of(block);
      unlink(large);
      std::free(large);
      return;
    }
    *static_cast<void**>(block) = free_[tag];
    free_[tag] = block;
  }

 private:
  static constexpr std::size_t HEADER = 16;
  static constexpr std::size_t LARGE = ~std::size_t{0};
  static constexpr std::size_t FIRST_CHUNK = 64 * 1024;
  static constexpr std::size_t LARGEST_CHUNK = 4 * 1024 * 1024;
  // Classes 1-32 are 16 to 512 bytes in steps of 16; 33-35 are 1, 2 and 4 KiB.
  static constexpr unsigned CLASSES = 36;

  using Chunk = arena_detail::Chunk;
  // The header of a large block: its neighbours in the list, then the tag
  // word every block has right before it.
  struct alignas(16) Large {
    Large* previous;
    Large* next;
    std::size_t spare;
    std::size_t tag;
  };
  static_assert(sizeof(Large) == 32);

  static unsigned class_of(std::size_t size) {
    if (size <= 512) return size == 0 ? 1 : static_cast<unsigned>((size + 15) / 16);
    if (size <= 1024) return 33;
    return size <= 2048 ? 34 : 35;
  }
  static std::size_t class_size(unsigned c) { return c <= 32 ? std::size_t{c} * 16 : std::size_t{1024} << (c - 33); }

  static void set_tag(void* block, std::size_t tag) {
    std::memcpy(static_cast<char*>(block) - sizeof tag, &tag, sizeof tag);
  }
  static std::size_t tag_of(const void* block) {
    std::size_t tag;
    std::memcpy(&tag, static_cast<const char*>(block) - sizeof tag, sizeof tag);
    return tag;
  }
  void* take_freed(unsigned c) {
    void* block = free_[c];
    if (block != nullptr) free_[c] = *static_cast<void**>(block);
    return block;
  }

  void* take_fresh(unsigned c) {
    const std::size_t need = HEADER + class_size(c);
    if (static_cast<std::size_t>(end_ - next_) < need && !add_chunk(need)) return nullptr;
    char* block = next_ + HEADER;
    next_ += need;
    set_tag(block, c);
    return block;
  }

  static Large* header_of(void* block) { return reinterpret_cast<Large*>(static_cast<char*>(block) - sizeof(Large)); }

  // Moves on to a chunk with room for `need` bytes: the largest kept one
  // when it has the room, else a new one.
  bool add_chunk(std::size_t need) {
    need += sizeof(Chunk);
    Chunk* chunk = take_kept(need);
    if (chunk == nullptr) {
      std::size_t size = chunk_size_;
      if (chunk_size_ < LARGEST_CHUNK) chunk_size_ *= 2;
      if (size < need) size = need;
      // Zeroed: a block never handed out before reads as zeros, so a parser
      // that reads a field it never set (the HTML parser's fragment document
      // leaves its quirks mode unset) sees the same value on every run.
      chunk = static_cast<Chunk*>(std::calloc(1, size));
      if (chunk == nullptr) return false;
      chunk->size = size;
    }
    if (chunks_ != nullptr) chunks_->used = static_cast<std::size_t>(next_ - reinterpret_cast<char*>(chunks_));
    chunk->next = chunks_;
    chunks_ = chunk;
    next_ = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    end_ = reinterpret_cast<char*>(chunk) + chunk->size;
    return true;
  }

  Chunk* take_kept(std::size_t need) {
    Chunk* chunk = arena_detail::KeptChunks::instance().take(need);
    // Later new chunks grow on from the size of this one.
    while (chunk != nullptr && chunk_size_ < LARGEST_CHUNK && chunk_size_ <= chunk->size) chunk_size_ *= 2;
    return chunk;
  }

  void* allocate_large(std::size_t size, bool zeroed) {
    if (size > PTRDIFF_MAX - sizeof(Large)) return nullptr;  // no object is larger
    void* raw = zeroed ? std::calloc(1, sizeof(Large) + size) : std::malloc(sizeof(Large) + size);
    if (raw == nullptr) return nullptr;
    auto* large = ::new (raw) Large{nullptr, large_, 0, LARGE};
    if (large_ != nullptr) large_->previous = large;
    large_ = large;
    return large + 1;
  }

  void* reallocate_large(void* block, std::size_t size) {
    if (size > PTRDIFF_MAX - sizeof(Large)) return nullptr;  // no object is larger
    Large* old = header_of(block);
    Large* previous = old->previous;
    Large* next = old->next;
    auto* large = static_cast<Large*>(std::realloc(old, sizeof(Large) + (size == 0 ? 1 : size)));
    if (large == nullptr) return nullptr;
    (previous != nullptr ? previous->next : large_) = large;
    if (next != nullptr) next->previous = large;
    return large + 1;
  }

  void unlink(Large* large) {
    (large->previous != nullptr ? large->previous->next : large_) = large->next;
    if (large->next != nullptr) large->next->previous = large->previous;
  }

  void* free_[CLASSES] = {};
  Chunk* chunks_ = nullptr;
  Large* large_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t chunk_size_ = FIRST_CHUNK;
};

}  // namespace tessaline_ui::sanitize
