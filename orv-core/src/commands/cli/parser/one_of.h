// OneOf<Ts...>: a value that holds exactly one of the command value types
// (or nothing before it is first set), the shape of every command group.
//
// It does the work of std::variant for this one use at a fraction of the
// compile cost: the top-level group has a hundred-odd alternatives, and
// std::variant's recursive storage makes each translation unit that moves
// or destroys one instantiate quadratically many templates. Here the value
// lives on the heap behind one pointer, moves are pointer moves, and
// copies, destruction and visiting go through tables built once per type
// list. A plain value type: copyable, movable, not synchronised.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace orv::cli {

template <class... Ts>
class OneOf {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t size = sizeof...(Ts);
  template <std::size_t I>
  using alternative = std::tuple_element_t<I, std::tuple<Ts...>>;

  OneOf() = default;
  template <class T>
    requires(std::is_same_v<std::remove_cvref_t<T>, Ts> || ...)
  OneOf(T&& value) {  // NOLINT: converting on purpose, like std::variant
    emplace<index_of<std::remove_cvref_t<T>>()>(std::forward<T>(value));
  }
  OneOf(OneOf&& other) noexcept : ptr_(other.ptr_), index_(other.index_) { other.release(); }
  OneOf& operator=(OneOf&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = other.ptr_;
      index_ = other.index_;
      other.release();
    }
    return *this;
  }
  OneOf(const OneOf& other) { copy_from(other); }
  OneOf& operator=(const OneOf& other) {
    if (this != &other) {
      reset();
      copy_from(other);
    }
    return *this;
  }
  ~OneOf() { reset(); }

  std::size_t index() const { return index_; }
  bool empty() const { return index_ == npos; }

  template <std::size_t I, class... Args>
  alternative<I>& emplace(Args&&... args) {
    reset();
    auto* value = new alternative<I>(std::forward<Args>(args)...);
    ptr_ = value;
    index_ = I;
    return *value;
  }

  template <class T>
  static constexpr std::size_t index_of() {
    std::size_t i = 0, found = npos;
    ((std::is_same_v<T, Ts> ? (found = i, ++i) : ++i), ...);
    return found;
  }

  template <class T>
  bool holds() const {
    return index_ == index_of<T>();
  }
  template <class T>
  T* get_if() {
    return holds<T>() ? static_cast<T*>(ptr_) : nullptr;
  }
  template <class T>
  const T* get_if() const {
    return holds<T>() ? static_cast<const T*>(ptr_) : nullptr;
  }

  // Calls `f` with the held value; the value must be set.
  template <class F>
  decltype(auto) visit(F&& f) {
    using R = decltype(f(std::declval<alternative<0>&>()));
    using Call = R (*)(void*, F&);
    static constexpr Call table[] = {+[](void* p, F& fn) -> R { return fn(*static_cast<Ts*>(p)); }...};
    return table[index_](ptr_, f);
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    using R = decltype(f(std::declval<const alternative<0>&>()));
    using Call = R (*)(const void*, F&);
    static constexpr Call table[] = {+[](const void* p, F& fn) -> R { return fn(*static_cast<const Ts*>(p)); }...};
    return table[index_](ptr_, f);
  }

 private:
  void release() {
    ptr_ = nullptr;
    index_ = npos;
  }
  void copy_from(const OneOf& other) {
    if (other.index_ == npos) return;
    using Copy = void* (*)(const void*);
    static constexpr Copy copy[] = {+[](const void* p) -> void* { return new Ts(*static_cast<const Ts*>(p)); }...};
    ptr_ = copy[other.index_](other.ptr_);
    index_ = other.index_;
  }
  void reset() {
    if (index_ == npos) return;
    using Destroy = void (*)(void*);
    static constexpr Destroy destroy[] = {+[](void* p) { delete static_cast<Ts*>(p); }...};
    destroy[index_](ptr_);
    release();
  }

  void* ptr_ = nullptr;
  std::size_t index_ = npos;
};

// The std::variant spellings, found by argument-dependent lookup.
template <class T, class... Ts>
bool holds_alternative(const OneOf<Ts...>& v) {
  return v.template holds<T>();
}
template <class T, class... Ts>
T* get_if(OneOf<Ts...>* v) {
  return v ? v->template get_if<T>() : nullptr;
}
template <class T, class... Ts>
const T* get_if(const OneOf<Ts...>* v) {
  return v ? v->template get_if<T>() : nullptr;
}

}  // namespace orv::cli
