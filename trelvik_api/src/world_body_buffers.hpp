// Buffers for "/world" bodies and for the window copies they are written from, kept for the next
// build once nothing holds them any more. A body is about 10 MB and a copy about 7 MB; written
// into memory that was written before, they cost no page faults, which would otherwise make up
// most of the time a builder holds the read lock (the copy) or takes to write (the body). Only a
// few are kept, each counted with its whole room against the reply budget like a body, and the
// allocator returns the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/byte_budget.hpp"
#include "world/world.hpp"
#include "world/world_json.hpp"

namespace trelvik {

// The columns of the "/world" window around a position, copied out of the world so that its
// body can be written once the read lock is gone (blocks with long effect lists can make the
// writing take seconds). The runs of all columns go into one list: a copy column by column
// allocated for each of the 40,000 columns under the lock and freed each after, which took most
// of the time the lock was held, and far longer where the allocator is shared by every thread.
struct WindowCopy {
    using Run = range_partition::PartitionRange<Block>;
    struct Entry {
        std::int32_t x = 0;
        std::int32_t y = 0;
        // This column's runs in `runs`; a column copied again has its runs further on.
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    std::uint64_t built_at = 0;  // the world's counter the copy shows the columns at
    std::vector<Entry> columns;
    std::vector<Run> runs;
    // Where each cell of the window, row by row, has its column in `columns` (-1: none).
    std::vector<std::int32_t> slots;
    // The bytes the copy holds outside the world.
    std::size_t held_bytes() const;
};

// Copies a window a few rows at a time, each step under a read lock of its own, so that a tick
// waits for one step at most instead of the whole copy. What the ticks between steps change in
// rows already copied is copied again, so that the copy, once whole, shows the columns as the
// world has them at the last step. A column that appears in those rows, or a gap the history no
// longer covers, starts the copy again, whole in one step.
class WindowCopier {
  public:
    // Fills `copy`, whose room is reused: only what does not fit is allocated, under the lock.
    WindowCopier(Position centre, WindowCopy& copy, std::int32_t rows_per_step);

    // Call with the read lock held: copies the next rows; true once the copy is whole.
    bool step(const World& world);

  private:
    void restart();
    bool copy_again_what_changed(const World& world);
    void copy_column(const Column& column, std::size_t slot, std::int32_t x, std::int32_t y);

    Position centre_;
    WindowCopy& copy_;
    std::int32_t rows_per_step_;
    std::int32_t next_row_ = 0;
    bool started_ = false;
};

// The window around `position` copied in one step.
void copy_window(const World& world, Position position, WindowCopy& copy);

// The room a kept buffer holds.
inline std::size_t held_bytes(const std::string& buffer) { return buffer.capacity(); }
inline std::size_t held_bytes(const WindowCopy& copy) { return copy.held_bytes(); }
// Empties a buffer and keeps its room.
inline void empty_for_reuse(std::string& buffer) { buffer.clear(); }
void empty_for_reuse(WindowCopy& copy);

template <class Buffer>
class KeptBuffers {
  public:
    KeptBuffers(std::size_t count, std::shared_ptr<http::ByteBudget> budget)
        : count_(count), budget_(std::move(budget)) {}
    KeptBuffers(const KeptBuffers&) = delete;
    KeptBuffers& operator=(const KeptBuffers&) = delete;

    // A kept buffer, empty, or a new one. The charge goes with the buffer: what is written into
    // it is charged on its own.
    Buffer take() {
        std::lock_guard lock(mutex_);
        if (buffers_.empty()) return {};
        Buffer buffer = std::move(buffers_.back().buffer);
        buffers_.pop_back();
        return buffer;
    }

    // Keeps the buffer for a later build while fewer than `count` are kept and the budget has
    // room; frees it otherwise. It is emptied here, off the lock and off the next build's path.
    void give(Buffer buffer) {
        empty_for_reuse(buffer);
        std::lock_guard lock(mutex_);
        if (buffers_.size() >= count_ || !budget_->has_room()) return;
        http::ByteBudget::Charge charge = budget_->charge(held_bytes(buffer));
        buffers_.push_back(Kept{std::move(buffer), std::move(charge)});
    }

    std::size_t kept() {
        std::lock_guard lock(mutex_);
        return buffers_.size();
    }

    // Frees every buffer kept, giving its room back to the budget.
    void forget_all() {
        std::vector<Kept> freed;
        std::lock_guard lock(mutex_);
        freed.swap(buffers_);
    }

  private:
    struct Kept {
        Buffer buffer;
        http::ByteBudget::Charge charge;
    };

    std::size_t count_;
    std::shared_ptr<http::ByteBudget> budget_;
    std::mutex mutex_;
    std::vector<Kept> buffers_;
};

using WorldBodyBuffers = KeptBuffers<std::string>;
using WindowCopies = KeptBuffers<WindowCopy>;

// The "/world" body of a window's copy, the same bytes as world_json writes for that window,
// written into `buffer`.
std::string world_body(const WindowCopy& copy, std::string buffer);

}  // namespace trelvik
