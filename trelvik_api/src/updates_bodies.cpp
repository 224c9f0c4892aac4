/*
 * Shares finished bodies between requests through a small list under one mutex. Storing a body
 * drops those of earlier counters and, when the list is full, overwrites the least recently used.
 * Each successful lookup refreshes that order.
 */
#include "updates_bodies.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace trelvik {

std::shared_ptr<const std::string> UpdatesBodies::find(std::uint64_t at_least,
                                                       std::uint64_t since) {
    std::lock_guard lock(mutex_);
    Entry* best = nullptr;
    for (Entry& entry : entries_) {
        if (entry.built_at < at_least || since < entry.first_since || since > entry.last_since)
            continue;
        if (best == nullptr || entry.built_at > best->built_at) best = &entry;
    }
    if (best == nullptr) return nullptr;
    best->used = ++uses_;
    return best->body;
}

void UpdatesBodies::keep(std::uint64_t now, std::uint64_t built_at, std::uint64_t first_since,
                         std::uint64_t last_since, std::shared_ptr<const std::string> body) {
    // With zero capacity the list stays empty, and min_element below would return end(), which
    // must not be written through.
    if (capacity_ == 0) return;
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.built_at < built_at; });
    auto it = entries_.end();
    if (entries_.size() >= capacity_) {
        it = std::min_element(entries_.begin(), entries_.end(),
                              [](const Entry& a, const Entry& b) { return a.used < b.used; });
    } else {
        it = entries_.emplace(entries_.end());
    }
    *it = Entry{built_at, now, first_since, last_since, ++uses_, std::move(body)};
}

void UpdatesBodies::forget_outdated(std::uint64_t now) {
    // Declared outside the locked block, so bodies whose last reference is here are freed after
    // the mutex is released.
    std::vector<Entry> outdated;
    {
        std::lock_guard lock(mutex_);
        auto first = std::partition(entries_.begin(), entries_.end(), [&](const Entry& entry) {
            // A body built at 5 and kept at 7 stays while now is 26 (19 < 20) and goes at 27.
            return entry.built_at >= now || now - entry.kept_at < kLinger;
        });
        std::move(first, entries_.end(), std::back_inserter(outdated));
        entries_.erase(first, entries_.end());
    }
}

void UpdatesBodies::forget_all() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace trelvik
