// Buffers for "/world" bodies, kept for the next build once no reply holds them any more. A body is
// about 10 MB; written into a buffer that was written before, it costs no page faults, which
// would otherwise double the time its builder holds the read lock. Only a few are kept, each
// counted with its whole room against the reply budget like a body, and the allocator returns
// the rest.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/byte_budget.hpp"
#include "world/world.hpp"
#include "world/world_json.hpp"

namespace trelvik {

class WorldBodyBuffers {
  public:
    WorldBodyBuffers(std::size_t count, std::shared_ptr<http::ByteBudget> budget)
        : count_(count), budget_(std::move(budget)) {}
    WorldBodyBuffers(const WorldBodyBuffers&) = delete;
    WorldBodyBuffers& operator=(const WorldBodyBuffers&) = delete;

    // A kept buffer, or a new empty one.
    std::string take();
    // Keeps the buffer for a later build while fewer than `count` are kept; frees it otherwise.
    void give(std::string buffer);
    std::size_t kept();
    // Frees every buffer kept, giving its room back to the budget.
    void forget_all();

  private:
    struct Kept {
        std::string buffer;
        http::ByteBudget::Charge charge;
    };

    std::size_t count_;
    std::shared_ptr<http::ByteBudget> budget_;
    std::mutex mutex_;
    std::vector<Kept> buffers_;
};

// The columns of the "/world" window around a position, copied out of the world so that its
// body can be written once the read lock is gone. Copying takes a small part of the time writing
// does, and blocks with long effect lists can make the writing take seconds.
struct WindowCopy {
    std::uint64_t built_at = 0;  // the world's counter when copied
    std::vector<Column> columns;
    std::vector<WorldColumnEntry> entries;  // pointing into `columns`
    // The bytes the copy holds outside the world.
    std::size_t held_bytes() const;
};
WindowCopy copy_window(const World& world, Position position);

// The "/world" body for the window around `position`, the same bytes as world_json, written into
// `buffer`.
std::string world_body(const World& world, Position position, std::string buffer);
std::string world_body(const WindowCopy& copy, std::string buffer);

}  // namespace trelvik
