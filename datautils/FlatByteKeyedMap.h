#pragma once
// FlatByteKeyedMap: a map keyed by one byte, held as one sorted array. Each game frame carries
// one (where every visible mobile stands) and every game-state snapshot copies it, so building
// and copying it must cost a single allocation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

// A map keyed by one byte, held as one sorted array: copying it (as every frame copies its
// mobile positions) is a single allocation. For small trivially copied values; inserting a new
// key rebuilds the array. Reads behave like a const std::map.
template <typename V> class FlatByteKeyedMap {
public:
    using key_type = std::uint8_t;
    using mapped_type = V;
    using value_type = std::pair<const std::uint8_t, V>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const value_type&;
    using const_reference = const value_type&;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    FlatByteKeyedMap() = default;
    FlatByteKeyedMap(std::initializer_list<value_type> entries) {
        for (const auto& entry : entries) (*this)[entry.first] = entry.second;
    }
    explicit FlatByteKeyedMap(const std::map<std::uint8_t, V>& entries) : entries_(entries.begin(), entries.end()) {}
    // From `count` records in arrival order, each read as its key (`readKey()`) and then its
    // value (`readValue(V&)`, filling the value in place); a later record for a key replaces an
    // earlier one, as insert_or_assign of each record in turn would. Records that arrive in
    // ascending key order go straight into place.
    template <typename ReadKey, typename ReadValue>
    static FlatByteKeyedMap fromRecords(std::size_t count, ReadKey&& readKey, ReadValue&& readValue) {
        FlatByteKeyedMap map;
        map.entries_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t key = readKey();
            readValue(map.entries_.emplace_back(key, V{}).second);
        }
        // Checked once afterwards: a flag carried through the loop lives in memory (the reads may
        // alias it) and costs a store and a reload per record.
        const bool ascending =
            std::adjacent_find(map.entries_.begin(), map.entries_.end(), [](const value_type& a, const value_type& b) {
                return a.first >= b.first;
            }) == map.entries_.end();
        if (!ascending) map.sortKeepingLastOfEachKey();
        return map;
    }
    FlatByteKeyedMap(const FlatByteKeyedMap&) = default;
    FlatByteKeyedMap(FlatByteKeyedMap&&) noexcept = default;
    FlatByteKeyedMap& operator=(FlatByteKeyedMap other) noexcept {
        entries_.swap(other.entries_);
        return *this;
    }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_type size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    const_iterator find(key_type key) const {
        const auto at = lowerBound(key);
        return at != entries_.end() && at->first == key ? at : entries_.end();
    }
    size_type count(key_type key) const { return find(key) != end() ? 1 : 0; }
    bool contains(key_type key) const { return find(key) != end(); }
    const V& at(key_type key) const {
        const auto found = find(key);
        if (found == end()) throw std::out_of_range("FlatByteKeyedMap::at");
        return found->second;
    }

    V& operator[](key_type key) {
        auto at = lowerBound(key);
        if (at == entries_.end() || at->first != key) {
            // Keys are const, so the array is rebuilt around the new entry.
            const auto index = at - entries_.begin();
            std::vector<value_type> grown;
            grown.reserve(entries_.size() + 1);
            for (auto entry = entries_.cbegin(); entry != at; ++entry) grown.push_back(*entry);
            grown.emplace_back(key, V{});
            for (auto entry = at; entry != entries_.cend(); ++entry) grown.push_back(*entry);
            entries_.swap(grown);
            at = entries_.begin() + index;
        }
        return const_cast<V&>(at->second);
    }

    void insert_or_assign(key_type key, V value) { (*this)[key] = std::move(value); }

    bool operator==(const FlatByteKeyedMap& other) const { return entries_ == other.entries_; }
    bool operator==(const std::map<std::uint8_t, V>& other) const {
        return std::equal(entries_.begin(), entries_.end(), other.begin(), other.end());
    }

private:
    void sortKeepingLastOfEachKey() {
        std::vector<std::pair<std::uint8_t, V>> records(entries_.begin(), entries_.end());
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<value_type> sorted;
        sorted.reserve(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Equal keys are adjacent and still in arrival order: the last one wins.
            if (i + 1 < records.size() && records[i + 1].first == records[i].first) continue;
            sorted.emplace_back(records[i].first, records[i].second);
        }
        entries_.swap(sorted);
    }

    typename std::vector<value_type>::const_iterator lowerBound(key_type key) const {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const value_type& entry, key_type k) { return entry.first < k; });
    }

    std::vector<value_type> entries_;
};
