#pragma once
// RecentNameSet: a set of names that holds at most a given number of names and of name bytes,
// for bookkeeping that may forget: when an insert takes it over either bound, the names touched
// longest ago go. Inserting a name it holds touches it, so names that keep coming back (the
// players online, named again by every frame) stay while a stream of new ones passes through.

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class RecentNameSet {
public:
    RecentNameSet(std::size_t maxNames, std::size_t maxBytes);
    RecentNameSet(const RecentNameSet&) = delete;
    RecentNameSet& operator=(const RecentNameSet&) = delete;

    // Makes `name` the most recent; true when it was not held. A name longer than maxBytes is
    // never held (and the answer is false). The names it pushes out go into `forgotten`, when
    // given, oldest first.
    bool insert(const std::string& name, std::vector<std::string>* forgotten = nullptr);
    // True when it was held.
    bool erase(const std::string& name);
    void clear();
    bool contains(std::string_view name) const { return index_.contains(name); }

    std::size_t size() const { return index_.size(); }
    // The bytes of the names held.
    std::size_t bytes() const { return bytes_; }
    // The names held, touched longest ago first.
    const std::list<std::string>& names() const { return order_; }

private:
    const std::size_t maxNames_;
    const std::size_t maxBytes_;
    // Oldest first. The index's keys view the strings of this list's nodes, which never move.
    std::list<std::string> order_;
    std::unordered_map<std::string_view, std::list<std::string>::iterator> index_;
    std::size_t bytes_ = 0;
};
