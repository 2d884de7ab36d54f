#pragma once
// A map keyed by one byte whose copies share storage. The snapshots copy their mobile-definition
// map every time a frame defines a mobile; a std::map copy would copy every entry (and its
// strings and vectors). Here a copy shares two levels of reference-counted storage — sixteen
// chunks of sixteen entries — and writing through a copy clones only the chunk and the entry it
// touches (copy on write). Reads behave like a const std::map: ordered iteration over
// std::pair<const key, value>, find, at, count.
//
// Like the standard containers, one map may be read from many threads at once but written from
// one only; copies are independent values and may be used on different threads.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

template <typename V> class ByteKeyedMap {
public:
    using key_type = std::uint8_t;
    using mapped_type = V;
    using value_type = std::pair<const std::uint8_t, V>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const value_type&;
    using const_reference = const value_type&;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ByteKeyedMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return *map_->slot(index_); }
        pointer operator->() const { return map_->slot(index_).get(); }
        const_iterator& operator++() {
            index_ = map_->nextOccupied(index_ + 1);
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        friend class ByteKeyedMap;
        const_iterator(const ByteKeyedMap* map, unsigned index) : map_(map), index_(index) {}
        const ByteKeyedMap* map_ = nullptr;
        unsigned index_ = slotCount;
    };
    using iterator = const_iterator;

    ByteKeyedMap() = default;
    ByteKeyedMap(std::initializer_list<value_type> entries) {
        for (const auto& entry : entries) insert_or_assign(entry.first, entry.second);
    }

    const_iterator begin() const { return {this, nextOccupied(0)}; }
    const_iterator end() const { return {this, slotCount}; }
    size_type size() const { return count_; }
    bool empty() const { return count_ == 0; }

    const_iterator find(key_type key) const { return slot(key) ? const_iterator(this, key) : end(); }
    size_type count(key_type key) const { return slot(key) ? 1 : 0; }
    bool contains(key_type key) const { return slot(key) != nullptr; }
    const V& at(key_type key) const {
        const auto& entry = slot(key);
        if (!entry) throw std::out_of_range("ByteKeyedMap::at");
        return entry->second;
    }

    // The value of `key`, made first when missing; only this map sees writes through it.
    V& operator[](key_type key) {
        auto& entry = writableSlot(key);
        if (!entry) {
            entry = std::make_shared<value_type>(key, V{});
            ++count_;
        } else if (entry.use_count() > 1) {
            entry = std::make_shared<value_type>(*entry);
        }
        return entry->second;
    }

    // Sets `key` to `value` without copying the value it replaces.
    void insert_or_assign(key_type key, V value) {
        auto& entry = writableSlot(key);
        if (!entry) ++count_;
        entry = std::make_shared<value_type>(key, std::move(value));
    }

    bool operator==(const ByteKeyedMap& other) const {
        if (count_ != other.count_) return false;
        for (unsigned c = 0; c < chunkCount; ++c) {
            if (chunks_[c] == other.chunks_[c]) continue;
            for (unsigned s = 0; s < chunkSize; ++s) {
                const auto& mine = slot(c * chunkSize + s);
                const auto& theirs = other.slot(c * chunkSize + s);
                if (mine == theirs) continue;
                if (!mine || !theirs || mine->second != theirs->second) return false;
            }
        }
        return true;
    }

private:
    static constexpr unsigned chunkSize = 16;
    static constexpr unsigned chunkCount = 16;
    static constexpr unsigned slotCount = chunkSize * chunkCount;
    using Chunk = std::array<std::shared_ptr<value_type>, chunkSize>;

    const std::shared_ptr<value_type>& slot(unsigned index) const {
        static const std::shared_ptr<value_type> none;
        const auto& chunk = chunks_[index / chunkSize];
        return chunk ? (*chunk)[index % chunkSize] : none;
    }

    // The slot of `key` in a chunk this map alone holds.
    std::shared_ptr<value_type>& writableSlot(key_type key) {
        auto& chunk = chunks_[key / chunkSize];
        if (!chunk)
            chunk = std::make_shared<Chunk>();
        else if (chunk.use_count() > 1)
            chunk = std::make_shared<Chunk>(*chunk);
        return (*chunk)[key % chunkSize];
    }

    unsigned nextOccupied(unsigned index) const {
        while (index < slotCount) {
            if (!chunks_[index / chunkSize]) {
                index = (index / chunkSize + 1) * chunkSize;
                continue;
            }
            if (slot(index)) return index;
            ++index;
        }
        return slotCount;
    }

    std::array<std::shared_ptr<Chunk>, chunkCount> chunks_{};
    size_type count_ = 0;
};
