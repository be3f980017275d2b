/*
 * Bump allocation: each request is carved from the free end of the current chunk, and a new chunk
 * is opened when it does not fit. Objects that need destruction are entered separately, so the
 * destructor can run them before the chunk vector frees their memory.
 */
#include "ground/arena.h"

#include <cstdint>
#include <cstring>

namespace {

// Size of an ordinary chunk; a record larger than a quarter of it gets a
// chunk of its own, so a few large records waste little.
constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

Arena::~Arena() {
  for (auto it = cleanups_.rbegin(); it != cleanups_.rend(); ++it) it->destroy(it->object);
}

void* Arena::allocate(std::size_t size, std::size_t align) {
  if (size == 0) size = 1;
  auto aligned = [align](std::byte* p) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    // The outer modulo turns a full align into 0: with align 8, address 20 needs 4 bytes and
    // address 24 none.
    return static_cast<std::size_t>((align - address % align) % align);
  };
  if (next_) {
    const std::size_t pad = aligned(next_);
    // Checking pad first keeps left_ - pad from wrapping around below zero.
    if (pad <= left_ && size <= left_ - pad) {
      std::byte* p = next_ + pad;
      next_ = p + size;
      left_ -= pad + size;
      bytes_used_ += size;
      return p;
    }
  }
  const bool own_chunk = size > kChunkBytes / 4;
  const std::size_t bytes = own_chunk ? size + align : kChunkBytes;
  std::unique_ptr<std::byte[]> chunk(new (std::nothrow) std::byte[bytes]);
  if (!chunk) return nullptr;
  std::byte* base = chunk.get();
  try {
    chunks_.push_back(std::move(chunk));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::byte* p = base + aligned(base);
  bytes_used_ += size;
  // A record with its own chunk leaves next_ and left_ alone, so the current chunk goes on
  // filling.
  if (!own_chunk) {
    next_ = p + size;
    left_ = bytes - static_cast<std::size_t>(next_ - base);
  }
  return p;
}

bool Arena::remember(void (*destroy)(void*), void* object) {
  try {
    cleanups_.push_back({destroy, object});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

char* Arena::copy_string(std::string_view text) {
  auto* p = static_cast<char*>(allocate(text.size() + 1, 1));
  if (!p) return nullptr;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}
