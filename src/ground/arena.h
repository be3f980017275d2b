// A region of memory for records that are made one by one and released all
// at once: the syntax tree of an orchestra, its strings and symbol tables are
// built while it is compiled, rewritten in place, read while it plays and
// dropped together when the run ends.
//
// Records are placed in large chunks (no per-record bookkeeping); a record
// whose type has a non-trivial destructor (a symbol table, a bus with its
// buffers) is also entered in a list of destructors, which the arena runs,
// newest first, before it frees its chunks.  Nothing is released before
// the arena is destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // A new T constructed from args, or nullptr when memory ran out (nothing
  // is thrown for the memory; T's constructor may still throw).
  template <class T, class... Args>
  T* make(Args&&... args) {
    void* p = allocate(sizeof(T), alignof(T));
    if (!p) return nullptr;
    T* object = new (p) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      if (!remember([](void* o) { static_cast<T*>(o)->~T(); }, object)) {
        object->~T();
        return nullptr;
      }
    }
    return object;
  }

  // A NUL-terminated copy of text, or nullptr when memory ran out.
  char* copy_string(std::string_view text);

  // Bytes handed out so far (records and strings, without chunk slack).
  std::size_t bytes_used() const { return bytes_used_; }

 private:
  struct Cleanup {
    void (*destroy)(void*);
    void* object;
  };

  void* allocate(std::size_t size, std::size_t align);
  bool remember(void (*destroy)(void*), void* object);

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* next_ = nullptr;  // free space in the newest chunk
  std::size_t left_ = 0;
  std::size_t bytes_used_ = 0;
  std::vector<Cleanup> cleanups_;
};
