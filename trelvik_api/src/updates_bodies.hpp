// Finished "/updates" bodies. A body depends only on the world's counter and on which history
// entries the asked tick reaches, and both change only in a tick; so a body built at counter T
// serves every request whose tick reaches the same entries while the counter stays at T.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace trelvik {

class UpdatesBodies {
  public:
    explicit UpdatesBodies(std::size_t capacity) : capacity_(capacity) {}
    UpdatesBodies(const UpdatesBodies&) = delete;
    UpdatesBodies& operator=(const UpdatesBodies&) = delete;

    // The newest body built at counter `at_least` or later whose range holds `since`, else null.
    std::shared_ptr<const std::string> find(std::uint64_t at_least, std::uint64_t since);

    // Keeps a body built at counter `built_at` for the asked ticks first_since ..= last_since;
    // `now` is the counter as published when it is kept.
    // Bodies built before it go: a request looks only for bodies of the counter it came at or
    // later, so a newer body serves all that an older one could. A body that took longer than a
    // tick to write is still kept, for the requests that came while it was written.
    void keep(std::uint64_t now, std::uint64_t built_at, std::uint64_t first_since,
              std::uint64_t last_since, std::shared_ptr<const std::string> body);

    // Lets go of the bodies built before counter `now` and kept at least kLinger ticks ago.
    // Once the world has moved on, only requests that came earlier can use such a body: those
    // waiting for its build take it within moments of its keeping, however long it took to write
    // (while the tick may have raced ahead to make up for lost cycles). Nobody else will, and a
    // large one would otherwise hold its memory until the next body is kept, which may be never.
    static constexpr std::uint64_t kLinger = 20;
    void forget_outdated(std::uint64_t now);

    // Lets go of every body kept, so that they count against no budget once peers have them.
    void forget_all();

  private:
    struct Entry {
        std::uint64_t built_at = 0;
        std::uint64_t kept_at = 0;
        std::uint64_t first_since = 0;
        std::uint64_t last_since = 0;
        std::uint64_t used = 0;
        std::shared_ptr<const std::string> body;
    };

    std::size_t capacity_;
    std::mutex mutex_;
    std::uint64_t uses_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace trelvik
