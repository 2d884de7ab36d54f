#pragma once
// InlineVector: a list of small plain values whose first N live inside the object, so that a short
// list costs no allocation; a longer one moves whole into an ordinary std::vector. A game frame
// carries dozens of such short lists (each new mobile's colour bytes, each text segment's sounds),
// and as std::vectors every one of them was an allocation and a free.
//
// Reads like a std::vector: contiguous, pointer iterators, compares equal to a std::vector holding
// the same values and converts to one. Only for trivially copyable values.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <span>
#include <type_traits>
#include <vector>

template <typename T, std::size_t N> class InlineVector {
    static_assert(std::is_trivially_copyable_v<T>, "InlineVector holds plain values only");
    static_assert(N > 0);

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    // Inline capacity: lists up to this long need no allocation.
    static constexpr std::size_t inlineCapacity = N;

    InlineVector() noexcept {}
    InlineVector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    InlineVector(std::span<const T> values) { assign(values.begin(), values.end()); }
    InlineVector(const std::vector<T>& values) { assign(values.begin(), values.end()); }
    InlineVector(const InlineVector& other) { assign(other.begin(), other.end()); }
    InlineVector(InlineVector&& other) noexcept { take(other); }
    InlineVector& operator=(const InlineVector& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    InlineVector& operator=(InlineVector&& other) noexcept {
        if (this != &other) {
            heap_ = std::vector<T>();
            take(other);
        }
        return *this;
    }

    // Replaces the contents with [first, last) (iterators that do not point into this list).
    template <std::forward_iterator It> void assign(It first, It last) {
        const auto count = static_cast<std::size_t>(std::distance(first, last));
        if (count <= N) {
            heap_ = std::vector<T>();
            std::copy(first, last, inline_);
        } else {
            heap_.assign(first, last);
        }
        size_ = count;
    }

    T* data() noexcept { return onHeap() ? heap_.data() : inline_; }
    const T* data() const noexcept { return onHeap() ? heap_.data() : inline_; }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T& operator[](size_type i) noexcept { return data()[i]; }
    const T& operator[](size_type i) const noexcept { return data()[i]; }
    T& front() noexcept { return data()[0]; }
    const T& front() const noexcept { return data()[0]; }
    T& back() noexcept { return data()[size_ - 1]; }
    const T& back() const noexcept { return data()[size_ - 1]; }

    void push_back(const T& value) {
        if (!onHeap()) {
            if (size_ < N) {
                inline_[size_++] = value;
                return;
            }
            // The first element past N moves the list out; `value` may be one of the inline
            // elements, which stay intact until it is copied.
            std::vector<T> moved;
            moved.reserve(2 * N);
            moved.assign(inline_, inline_ + size_);
            moved.push_back(value);
            heap_.swap(moved);
            ++size_;
            return;
        }
        heap_.push_back(value);
        ++size_;
    }
    void clear() noexcept {
        heap_ = std::vector<T>();
        size_ = 0;
    }

    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

    friend bool operator==(const InlineVector& a, const InlineVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const InlineVector& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // Past N elements all of them live in heap_, which is otherwise empty.
    bool onHeap() const noexcept { return !heap_.empty(); }

    // Expects heap_ empty.
    void take(InlineVector& other) noexcept {
        size_ = other.size_;
        if (other.onHeap())
            heap_.swap(other.heap_);
        else
            std::copy(other.inline_, other.inline_ + other.size_, inline_);
        other.size_ = 0;
    }

    T inline_[N];  // the first size_ are in use while heap_ is empty
    std::vector<T> heap_;
    std::size_t size_ = 0;
};
