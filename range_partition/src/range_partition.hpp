// One vertical column of values over the whole signed 32-bit z range, stored as a short list of
// partitions: each holds its item from its start up to the next partition's start.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace range_partition {

inline constexpr std::int32_t kMinZ = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t kMaxZ = std::numeric_limits<std::int32_t>::max();

// Outside the classes, whose own json_size_bound would hide the item's from the lookup.
template <class Item>
std::size_t item_json_size_bound(const Item& item) {
    return json_size_bound(item);
}

template <class T>
struct PartitionRange {
    T item;
    std::int32_t start;

    friend bool operator==(const PartitionRange&, const PartitionRange&) = default;

    // Writes {"item":<item>,"start":<start>}; the item is written through its own write_json.
    template <class Out>
    void serialize(Out& out) const {
        out.raw("{\"item\":");
        write_json(out, item);
        out.raw(",\"start\":");
        out.integer(start);
        out.raw("}");
    }

    // The most bytes serialize can write; needs json_size_bound of the item.
    std::size_t json_size_bound() const {
        constexpr std::size_t kStartDigits = 11;
        return sizeof("{\"item\":,\"start\":}") - 1 + kStartDigits + item_json_size_bound(item);
    }
};

template <class T>
struct BlockRun {
    T block;
    std::int32_t start;
    std::int32_t end;  // inclusive

    friend bool operator==(const BlockRun&, const BlockRun&) = default;
};

template <class T>
struct RangePartitionVec {
    std::vector<PartitionRange<T>> line;

    RangePartitionVec() {
        line.reserve(8);
        line.push_back(PartitionRange<T>{T{}, kMinZ});
    }

    // Builds a container around a line as it was given (for readers); the caller owns the
    // invariants.
    static RangePartitionVec from_line(std::vector<PartitionRange<T>> given) {
        RangePartitionVec column;
        column.line = std::move(given);
        return column;
    }

    // Index of the partition covering z. Starts ascend, so a binary search finds it: a tall
    // column of short runs costs its lookups the logarithm of its length, not the length.
    std::size_t index_of(std::int32_t z) const {
        if (line.size() < 2) return 0;
        const auto above = std::upper_bound(
            line.begin() + 1, line.end(), z,
            [](std::int32_t value, const PartitionRange<T>& p) { return value < p.start; });
        return static_cast<std::size_t>(above - line.begin()) - 1;
    }

    // index_of, searching outward from the partition at `hint`: a few steps when the answer lies
    // close to it, as in a column built like the one searched before, and never more than about
    // twice a plain search.
    std::size_t index_of_near(std::int32_t z, std::size_t hint) const {
        if (line.size() < 2) return 0;
        hint = std::min(hint, line.size() - 1);
        // The answer lies in low ..= high - 1: low starts at or below z, high (if any) above it.
        std::size_t low = hint;
        std::size_t high = hint + 1;
        if (line[hint].start <= z) {
            for (std::size_t step = 1; high < line.size() && line[high].start <= z; step *= 2) {
                low = high;
                high = std::min(line.size(), low + step);
            }
        } else {
            if (hint == 0) return 0;
            high = hint;
            for (std::size_t step = 1;; step *= 2) {
                low = high > step ? high - step : 0;
                if (low == 0 || line[low].start <= z) break;
                high = low;
            }
        }
        const auto above = std::upper_bound(
            line.begin() + static_cast<std::ptrdiff_t>(low + 1),
            line.begin() + static_cast<std::ptrdiff_t>(high), z,
            [](std::int32_t value, const PartitionRange<T>& p) { return value < p.start; });
        return static_cast<std::size_t>(above - line.begin()) - 1;
    }

    const T& at(std::int32_t z) const { return line[index_of(z)].item; }

    T get(std::int32_t z) const { return at(z); }

    void insert_from(T item, std::int32_t z) {
        std::size_t i = first_at_or_above(z);
        if (i < line.size() && line[i].start == z) {
            line[i].item = std::move(item);
        } else {
            line.insert(line.begin() + static_cast<std::ptrdiff_t>(i),
                        PartitionRange<T>{std::move(item), z});
        }
    }

    void set(T item, std::int32_t z) {
        if (at(z) == item) return;
        const bool has_above = z != kMaxZ;
        T next = has_above ? at(z + 1) : T{};
        std::size_t i = first_at_or_above(z);
        if (i < line.size() && line[i].start == z) {
            line[i].item = std::move(item);
        } else {
            line.insert(line.begin() + static_cast<std::ptrdiff_t>(i),
                        PartitionRange<T>{std::move(item), z});
        }
        if (has_above) {
            line.insert(line.begin() + static_cast<std::ptrdiff_t>(i + 1),
                        PartitionRange<T>{std::move(next), z + 1});
        }
        merge_partitions();
    }

    // Leaves neighbours with equal items in place; only set tidies the line. An empty range
    // (from above to) names no position and changes nothing: putting its two boundaries anyway
    // would hand the item every position from `from` up to the next boundary.
    void set_range(T item, std::int32_t from, std::int32_t to) {
        if (from > to) return;
        T after = at(to == kMaxZ ? kMaxZ : to + 1);
        remove_partitions_inside(from, to);

        std::size_t i = first_at_or_above(from);
        if (i < line.size() && line[i].start == from) {
            line[i].item = std::move(item);
        } else {
            line.insert(line.begin() + static_cast<std::ptrdiff_t>(i),
                        PartitionRange<T>{std::move(item), from});
        }

        if (to != kMaxZ) {
            const std::size_t j = first_above(to);
            if (j < line.size() && line[j].start == to + 1) {
                line[j].item = std::move(after);
            } else {
                line.insert(line.begin() + static_cast<std::ptrdiff_t>(j),
                            PartitionRange<T>{std::move(after), to + 1});
            }
        }
    }

    // Drops every partition whose start lies in from ..= to; the rest keep their order.
    void remove_partitions_inside(std::int32_t from, std::int32_t to) {
        if (from > to) return;
        const auto first = line.begin() + static_cast<std::ptrdiff_t>(first_at_or_above(from));
        const auto last = line.begin() + static_cast<std::ptrdiff_t>(first_above(to));
        line.erase(first, last);
    }

    // Drops a partition that repeats the start or the item of the last one kept, so the lower
    // partition extends over it.
    void merge_partitions() {
        if (line.empty()) return;
        std::size_t kept = 0;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i].start == line[kept].start || line[i].item == line[kept].item) continue;
            ++kept;
            if (kept != i) line[kept] = std::move(line[i]);
        }
        line.erase(line.begin() + static_cast<std::ptrdiff_t>(kept + 1), line.end());
    }

    // Calls visit(item, start, end) for each partition, bottom up, without copying items.
    template <class Visit>
    void for_each_run(Visit&& visit) const {
        for (std::size_t i = 0; i < line.size(); ++i) {
            const std::int32_t end = i + 1 < line.size() ? line[i + 1].start - 1 : kMaxZ;
            visit(line[i].item, line[i].start, end);
        }
    }

    // Calls visit(item, start, end) for each partition that holds a position in low ..= high,
    // bottom up; nothing when low is above high. The first is found by search, so the cost
    // follows the partitions visited, not the length of the line.
    template <class Visit>
    void for_each_run_in(std::int32_t low, std::int32_t high, Visit&& visit) const {
        if (low > high || line.empty()) return;
        visit_from(index_of(low), high, visit);
    }

    // for_each_run_in with the search started at the partition `hint`, which then holds the
    // index of the partition that covers low, for the next column to start from.
    template <class Visit>
    void for_each_run_in(std::int32_t low, std::int32_t high, std::size_t& hint,
                         Visit&& visit) const {
        if (low > high || line.empty()) return;
        hint = index_of_near(low, hint);
        visit_from(hint, high, visit);
    }

    std::vector<BlockRun<T>> runs() const {
        std::vector<BlockRun<T>> out;
        out.reserve(line.size());
        for_each_run([&](const T& item, std::int32_t start, std::int32_t end) {
            out.push_back(BlockRun<T>{item, start, end});
        });
        return out;
    }

    template <class Out>
    void serialize(Out& out) const {
        out.raw("{\"line\":[");
        // Iterators taken once: the writer's byte stores could otherwise alias the list's bounds
        // and make the compiler read them again after every piece.
        bool first = true;
        for (const PartitionRange<T>& partition : line) {
            if (!first) out.raw(",");
            first = false;
            partition.serialize(out);
        }
        out.raw("]}");
    }

    // The most bytes serialize can write.
    std::size_t json_size_bound() const {
        std::size_t bytes = sizeof("{\"line\":[]}") - 1;
        for (const PartitionRange<T>& partition : line)
            bytes += partition.json_size_bound() + 1;
        return bytes;
    }

    friend bool operator==(const RangePartitionVec&, const RangePartitionVec&) = default;

  private:
    template <class Visit>
    void visit_from(std::size_t first, std::int32_t high, Visit& visit) const {
        for (std::size_t i = first; i < line.size() && line[i].start <= high; ++i) {
            const std::int32_t end = i + 1 < line.size() ? line[i + 1].start - 1 : kMaxZ;
            visit(line[i].item, line[i].start, end);
        }
    }

    std::size_t first_at_or_above(std::int32_t z) const {
        const auto at = std::lower_bound(
            line.begin(), line.end(), z,
            [](const PartitionRange<T>& p, std::int32_t value) { return p.start < value; });
        return static_cast<std::size_t>(at - line.begin());
    }

    std::size_t first_above(std::int32_t z) const {
        const auto above = std::upper_bound(
            line.begin(), line.end(), z,
            [](std::int32_t value, const PartitionRange<T>& p) { return value < p.start; });
        return static_cast<std::size_t>(above - line.begin());
    }
};

}  // namespace range_partition
