#pragma once
// RXCache: a fixed-capacity, least-recently-used map from a hashable key to a value, with
// read-through loading on the caller's thread.
//
// Threading: each cache owns a concurrent "CacheQueue". Lookups run as plain synchronous blocks
// (side by side with other lookups, on the caller's thread); every change of the index or the
// recency list runs in an asynchronous barrier block, alone (a hit's recency update is recorded
// and applied by the next such block). Loaders run on the caller's thread outside the queue, so a
// slow load blocks only its own caller and never a reader.
//
// Because changes are queued, a lookup right after a miss may still miss, and two callers that
// miss the same key at once both load it. The second addition then refreshes the existing entry
// instead of taking another node, so a key is held by at most one node and a lookup never yields
// a value stored under another key. `barrier()` waits for every queued change and applies the
// recorded hits.
//
// Memory: every list node is allocated once, at construction; hits, additions and evictions only
// relink indexes inside that one array.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/Dispatch/Dispatch.h"

namespace rxcache_detail {
[[noreturn]] void capacityTooSmall();
}

template <class Key, class Value, class Hash = std::hash<Key>> class RXCache {
public:
    using Index = std::ptrdiff_t;  // node index; -1 means none

    // The nodes and their recency order, kept as a doubly linked list inside one array.
    // Not thread-safe by itself: the cache touches it only from blocks of its queue.
    class BackingList {
    public:
        struct Node {
            std::optional<Key> key;
            std::optional<Value> value;
            Index previous = -1;
            Index next = -1;
        };

        struct AddResult {
            Index added = -1;            // the node that now holds the new entry
            std::optional<Key> evicted;  // the key that node held before, when taken from the tail
        };

        explicit BackingList(Index size) {
            if (size < 2) rxcache_detail::capacityTooSmall();
            nodeStorage_.reserve(static_cast<std::size_t>(size));
            for (Index i = 0; i < size; ++i) nodeStorage_.push_back(Node{std::nullopt, std::nullopt, i - 1, i + 1});
            nodeStorage_.back().next = -1;
            emptyListHead_ = 0;
        }

        // Stores the entry in a never-used node, or else in the least recently used one, and makes
        // it the most recently used.
        AddResult add(Key key, Value value) {
            Index taken;
            if (emptyListHead_ == -1) {
                taken = tail_;
                tail_ = node(taken).previous;
                if (tail_ != -1) node(tail_).next = -1;
            } else {
                taken = emptyListHead_;
                emptyListHead_ = node(taken).next;
                if (emptyListHead_ != -1) node(emptyListHead_).previous = -1;
            }
            Node& n = node(taken);
            AddResult result{taken, std::move(n.key)};
            n.key = std::move(key);
            n.value = std::move(value);
            n.previous = -1;
            n.next = head_;
            if (head_ != -1) node(head_).previous = taken;
            head_ = taken;
            if (tail_ == -1) tail_ = taken;
            return result;
        }

        void moveToFront(Index i) {
            if (i == head_) return;
            Node& n = node(i);
            if (i == tail_) tail_ = n.previous;
            if (n.previous != -1) node(n.previous).next = n.next;
            if (n.next != -1) node(n.next).previous = n.previous;
            n.previous = -1;
            n.next = head_;
            if (head_ != -1) node(head_).previous = i;
            head_ = i;
        }

        // Replaces the value of a node in use (the key stays).
        void replaceValue(Index i, Value value) { node(i).value = std::move(value); }

        const Value& value(Index i) const { return *node(i).value; }

        const Node& nodeAt(Index i) const { return node(i); }
        Index head() const { return head_; }
        Index tail() const { return tail_; }
        Index emptyListHead() const { return emptyListHead_; }
        Index capacity() const { return static_cast<Index>(nodeStorage_.size()); }

    private:
        Node& node(Index i) { return nodeStorage_[static_cast<std::size_t>(i)]; }
        const Node& node(Index i) const { return nodeStorage_[static_cast<std::size_t>(i)]; }

        std::vector<Node> nodeStorage_;
        Index head_ = -1;
        Index tail_ = -1;
        Index emptyListHead_ = -1;
    };

    // An empty cache that holds at most `size` entries; `size` below 2 is fatal.
    explicit RXCache(Index size)
        : shared_(std::make_shared<Shared>(size)),
          queue_(DispatchQueue::create("CacheQueue", DispatchQueue::Attributes::concurrent,
                                       QualityOfService::userInteractive)) {}

    RXCache(const RXCache&) = delete;
    RXCache& operator=(const RXCache&) = delete;

    // The cached value of `key`, or the value `loadIfNeeded(key)` returns, which is then cached.
    // A loader's exception reaches the caller and leaves the cache unchanged.
    template <class Loader> Value readThrough(const Key& key, Loader&& loadIfNeeded) {
        std::optional<std::pair<Index, Value>> hit = queue_->sync([&]() -> std::optional<std::pair<Index, Value>> {
            auto it = shared_->index.find(key);
            if (it == shared_->index.end()) return std::nullopt;
            return std::pair<Index, Value>(it->second, shared_->backingList.value(it->second));
        });
        if (hit) {
            recordHit(hit->first);
            return std::move(hit->second);
        }
        Value value = std::invoke(loadIfNeeded, key);
        queue_->asyncBarrier([shared = shared_, key, value]() mutable {
            shared->applyRecordedHits();
            shared->insert(std::move(key), std::move(value));
        });
        return value;
    }

    // Makes `keys` the most recently used entries, loading the missing ones on the calling thread
    // (in order; a key whose loader throws is skipped). Afterwards the keys loaded last are the
    // most recent, ahead of the keys that were already cached. Returns without waiting for the
    // update.
    template <class Loader> void preload(const std::vector<Key>& keys, Loader&& loadIfNeeded) {
        std::vector<Index> cachedNodes;
        std::vector<Key> missing;
        queue_->syncVoid([&] {
            std::unordered_set<Key, Hash> seen;
            for (const Key& key : keys) {
                if (auto it = shared_->index.find(key); it != shared_->index.end()) {
                    cachedNodes.push_back(it->second);
                } else if (seen.insert(key).second) {
                    missing.push_back(key);
                }
            }
        });

        std::vector<std::pair<Key, Value>> loaded;
        loaded.reserve(missing.size());
        for (Key& key : missing) {
            try {
                Value value = std::invoke(loadIfNeeded, std::as_const(key));
                loaded.emplace_back(std::move(key), std::move(value));
            } catch (...) {
                // Preloading is a hint; a key that fails to load is simply not cached.
            }
        }
        if (cachedNodes.empty() && loaded.empty()) return;

        queue_->asyncBarrier([shared = shared_, nodes = std::move(cachedNodes), entries = std::move(loaded)]() mutable {
            shared->applyRecordedHits();
            for (Index node : nodes) shared->backingList.moveToFront(node);
            for (auto& [key, value] : entries) shared->insert(std::move(key), std::move(value));
        });
    }

    // Returns once every update queued before the call has been applied.
    void barrier() {
        queue_->syncBarrierVoid([&] { shared_->applyRecordedHits(); });
    }

    // The cached keys from the most to the least recently used (for diagnostics and tests).
    std::vector<Key> keysByRecency() {
        return queue_->syncBarrier([&] {
            shared_->applyRecordedHits();
            std::vector<Key> keys;
            const BackingList& list = shared_->backingList;
            for (Index i = list.head(); i != -1; i = list.nodeAt(i).next) keys.push_back(*list.nodeAt(i).key);
            return keys;
        });
    }

    Index capacity() const { return shared_->backingList.capacity(); }

private:
    // Hits are recorded and applied in order by the next barrier block of the cache (every
    // addition, preload and `barrier()` applies them first), instead of queueing one barrier per
    // hit: a reader then never waits behind another hit's update, which would otherwise cost two
    // thread hand-offs per hit. A long run of hits with no addition queues one flush per batch
    // to keep the record small.
    static constexpr std::size_t kHitFlushThreshold = 256;

    // Everything the queued blocks touch. They hold it by a shared pointer, so releasing the
    // cache never waits for them and never leaves them a dangling pointer.
    struct Shared {
        explicit Shared(Index size) : backingList(size) {
            index.reserve(static_cast<std::size_t>(size));
            recordedHits.reserve(kHitFlushThreshold);
        }

        // Runs inside a barrier block. A recorded node may have been reused for another key since
        // the hit; then that key gets the recency bump instead, which costs at most one early
        // eviction.
        void applyRecordedHits() {
            std::lock_guard guard(recordedHitsMutex);
            for (Index node : recordedHits) backingList.moveToFront(node);
            recordedHits.clear();
            flushQueued = false;
        }

        // Runs inside a barrier block.
        void insert(Key key, Value value) {
            if (auto it = index.find(key); it != index.end()) {
                // Two callers missed this key at once and both loaded it: refresh the one node.
                backingList.replaceValue(it->second, std::move(value));
                backingList.moveToFront(it->second);
                return;
            }
            auto result = backingList.add(key, std::move(value));
            // Every key is held by one node only, so the evicted key's index entry names that node.
            if (result.evicted) index.erase(*result.evicted);
            index.emplace(std::move(key), result.added);
        }

        // Changed only in barrier blocks, read in plain blocks of the queue.
        BackingList backingList;
        std::unordered_map<Key, Index, Hash> index;

        std::mutex recordedHitsMutex;
        std::vector<Index> recordedHits;  // guarded by recordedHitsMutex
        bool flushQueued = false;         // guarded by recordedHitsMutex
    };

    void recordHit(Index node) {
        bool flush = false;
        {
            std::lock_guard guard(shared_->recordedHitsMutex);
            shared_->recordedHits.push_back(node);
            if (shared_->recordedHits.size() >= kHitFlushThreshold && !shared_->flushQueued)
                flush = shared_->flushQueued = true;
        }
        if (flush) queue_->asyncBarrier([shared = shared_] { shared->applyRecordedHits(); });
    }

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<DispatchQueue> queue_;
};
