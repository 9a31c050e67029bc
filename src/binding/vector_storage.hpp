// A std::vector's storage taken out of it, or lent into it, so that a column passes between the
// host and the core without a copy. Both need the vector's layout: libstdc++'s three pointers
// (begin, end, end of storage), checked against what the vector reports before it is relied
// on. Elsewhere (or when a check fails) they decline and the caller copies.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace wf::mex {

namespace detail {
template <class T>
struct VectorLayout {
    T* begin;
    T* end;
    T* capacityEnd;
};
#if defined(__GLIBCXX__)
inline constexpr bool kKnownVectorLayout = true;
#else
inline constexpr bool kKnownVectorLayout = false;
#endif
template <class T>
VectorLayout<T> layoutOf(const std::vector<T>& v) {
    static_assert(sizeof(VectorLayout<T>) == sizeof(std::vector<T>));
    VectorLayout<T> l;
    std::memcpy(&l, static_cast<const void*>(&v), sizeof l);
    return l;
}
template <class T>
void setLayout(std::vector<T>& v, const VectorLayout<T>& l) noexcept {
    std::memcpy(static_cast<void*>(&v), &l, sizeof l);
}
}  // namespace detail

// The storage of v, taken out of it (v left empty), or nullptr when it cannot be handed over as
// it is: the taker frees n elements with std::allocator<T>::deallocate(p, n), which matches v's
// allocation only when its capacity is its size.
template <class T>
T* takeStorage(std::vector<T>& v) {
    if (!detail::kKnownVectorLayout || v.empty() || v.capacity() != v.size()) return nullptr;
    const auto l = detail::layoutOf(v);
    if (l.begin != v.data() || l.end != v.data() + v.size() || l.capacityEnd != l.end)
        return nullptr;
    detail::setLayout(v, {nullptr, nullptr, nullptr});  // a default-constructed vector
    return l.begin;
}

// Shows the n values at p through v, an empty vector, without owning them, for as long as this
// lives (v is empty again after): the values must outlive it and v must only be read. Where the
// storage cannot be lent, v holds a copy instead.
template <class T>
class Lent {
  public:
    // v as it is (a copy made by the caller): nothing lent.
    explicit Lent(std::vector<T>& v) : v_(v) {}
    Lent(std::vector<T>& v, const T* p, std::size_t n) : v_(v) {
        if (detail::kKnownVectorLayout && v.empty() && v.capacity() == 0 && n > 0) {
            T* q = const_cast<T*>(p);  // only read through v
            detail::setLayout(v, {q, q + n, q + n});
            lent_ = v.data() == p && v.size() == n && v.capacity() == n;
            if (lent_) return;
            detail::setLayout(v, {nullptr, nullptr, nullptr});
        }
        v.assign(p, p + n);
    }
    ~Lent() {
        if (lent_) detail::setLayout(v_, {nullptr, nullptr, nullptr});
    }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    bool lent() const { return lent_; }

  private:
    std::vector<T>& v_;
    bool lent_ = false;
};

}  // namespace wf::mex
