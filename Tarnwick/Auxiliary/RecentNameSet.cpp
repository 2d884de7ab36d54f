/*
 * Holds the names in a list, longest untouched first, and finds them through an index whose keys
 * view the list's strings, so list, index and byte count must change together.
 */
#include "Tarnwick/Auxiliary/RecentNameSet.h"

RecentNameSet::RecentNameSet(std::size_t maxNames, std::size_t maxBytes) : maxNames_(maxNames), maxBytes_(maxBytes) {}

bool RecentNameSet::insert(const std::string& name, std::vector<std::string>* forgotten) {
    if (const auto found = index_.find(name); found != index_.end()) {
        // Splicing relinks the node without copying the string, so the index entry stays valid.
        order_.splice(order_.end(), order_, found->second);
        return false;
    }
    if (name.size() > maxBytes_ || maxNames_ == 0) return false;
    // With maxBytes 10 and names of 4 and 5 bytes held, a new one of 3 pushes out only the oldest:
    // 9 + 3 > 10, then 5 + 3 fits.
    while (!order_.empty() && (index_.size() + 1 > maxNames_ || bytes_ + name.size() > maxBytes_)) {
        bytes_ -= order_.front().size();
        // The index entry goes before the string is moved out, because its key views that string.
        index_.erase(order_.front());
        if (forgotten) forgotten->push_back(std::move(order_.front()));
        order_.pop_front();
    }
    order_.push_back(name);
    index_.emplace(order_.back(), std::prev(order_.end()));
    bytes_ += name.size();
    return true;
}

bool RecentNameSet::erase(const std::string& name) {
    const auto found = index_.find(name);
    if (found == index_.end()) return false;
    const auto node = found->second;
    index_.erase(found);
    bytes_ -= node->size();
    order_.erase(node);
    return true;
}

void RecentNameSet::clear() {
    index_.clear();
    order_.clear();
    bytes_ = 0;
}
