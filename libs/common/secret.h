// Wiping containers for keys, plaintexts and passphrases.
//
// Every block these containers free is wiped first, including the blocks a growing
// vector or string leaves behind, so no reallocation frees unwiped memory. SecretString
// also wipes its inline (small-string) buffer, which no allocator ever sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

void secure_wipe(void* data, std::size_t size) noexcept;

// The memory source of the wiping allocator; tests substitute one that records frees.
struct HeapBackend {
  static void* allocate(std::size_t bytes) { return ::operator new(bytes); }
  static void release(void* p, std::size_t) noexcept { ::operator delete(p); }
};

template <typename T, typename Backend = HeapBackend>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U, Backend>&) noexcept {}  // NOLINT
  template <typename U>
  struct rebind {
    using other = WipingAllocator<U, Backend>;
  };

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(Backend::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    Backend::release(p, n * sizeof(T));
  }
  template <typename U>
  bool operator==(const WipingAllocator<U, Backend>&) const noexcept {
    return true;
  }
};

template <typename Backend = HeapBackend>
class BasicSecretBytes : public std::vector<std::uint8_t, WipingAllocator<std::uint8_t, Backend>> {
  using Base = std::vector<std::uint8_t, WipingAllocator<std::uint8_t, Backend>>;

 public:
  using Base::Base;
  BasicSecretBytes() = default;
  explicit BasicSecretBytes(std::span<const std::uint8_t> bytes) : Base(bytes.begin(), bytes.end()) {}

  std::span<const std::uint8_t> view() const noexcept { return {this->data(), this->size()}; }
  std::span<std::uint8_t> mutable_view() noexcept { return {this->data(), this->size()}; }
  // Wipes the contents and spare capacity and releases the block.
  void wipe() noexcept {
    Base empty;
    this->swap(empty);
  }
};

using SecretBytes = BasicSecretBytes<>;

template <typename Backend = HeapBackend>
class BasicSecretString {
 public:
  using String = std::basic_string<char, std::char_traits<char>, WipingAllocator<char, Backend>>;

  BasicSecretString() = default;
  explicit BasicSecretString(std::string_view text) : s_(text.data(), text.size()) {}
  BasicSecretString(const BasicSecretString& other) : s_(other.s_) {}
  BasicSecretString(BasicSecretString&& other) noexcept : s_(std::move(other.s_)) { other.wipe_inline(); }
  BasicSecretString& operator=(const BasicSecretString& other) {
    if (this != &other) {
      wipe();
      s_ = other.s_;
    }
    return *this;
  }
  BasicSecretString& operator=(BasicSecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      s_ = std::move(other.s_);
      other.wipe_inline();
    }
    return *this;
  }
  // A string that outgrew its inline buffer keeps the old inline bytes in the object; wipe()
  // brings the buffer back inline so all of it is cleared.
  ~BasicSecretString() { wipe(); }

  const char* data() const noexcept { return s_.data(); }
  char* data() noexcept { return s_.data(); }
  const char* c_str() const noexcept { return s_.c_str(); }
  std::size_t size() const noexcept { return s_.size(); }
  bool empty() const noexcept { return s_.empty(); }
  std::string_view view() const noexcept { return {s_.data(), s_.size()}; }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s_.data()), s_.size()};
  }
  void reserve(std::size_t n) { s_.reserve(n); }
  void append(std::string_view text) { s_.append(text.data(), text.size()); }
  void push_back(char c) { s_.push_back(c); }
  void resize(std::size_t n) { s_.resize(n); }
  // Wipes the contents (heap or inline) and leaves the string empty.
  void wipe() noexcept {
    wipe_inline();
    String empty;
    s_.swap(empty);
    wipe_inline();
  }
  String& raw() noexcept { return s_; }

  friend bool operator==(const BasicSecretString& a, const BasicSecretString& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const BasicSecretString& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  void wipe_inline() noexcept {
    const auto* self = reinterpret_cast<const char*>(&s_);
    if (s_.data() >= self && s_.data() < self + sizeof(s_)) secure_wipe(s_.data(), s_.capacity() + 1);
  }

  String s_;
};

using SecretString = BasicSecretString<>;

}  // namespace tarnwick
