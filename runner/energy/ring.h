// A queue in one growing array: pushing and popping allocate nothing once it
// is as long as it has ever needed to be. The energy computations keep the
// few edges and periods still waiting for readings in it, per round.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace runner::energy {

template <typename T>
class Ring {
 public:
  explicit Ring(size_t capacity = 8) : items_(round_up(capacity)) {}

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return items_[(head_ + i) & (items_.size() - 1)]; }
  const T& operator[](size_t i) const { return items_[(head_ + i) & (items_.size() - 1)]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void push_back(T item) {
    if (size_ == items_.size()) grow();
    items_[(head_ + size_) & (items_.size() - 1)] = std::move(item);
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) & (items_.size() - 1);
    --size_;
  }
  void clear() { head_ = size_ = 0; }

 private:
  static size_t round_up(size_t n) {
    size_t capacity = 1;
    while (capacity < n) capacity *= 2;
    return capacity;
  }
  void grow() {
    std::vector<T> bigger(items_.size() * 2);
    for (size_t i = 0; i < size_; ++i) bigger[i] = std::move((*this)[i]);
    items_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<T> items_;  // a power of two long
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace runner::energy
