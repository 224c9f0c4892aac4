// The replies a worker is sending, and how fast each goes out. Reply bodies are built whole
// before they are sent, so a peer that reads slowly pins its body for as long as it reads. While
// tasks wait for room in the reply budget, that room goes back from the transfers that move
// slowest: each one below the floor is closed, slowest first. Without anyone waiting nobody is
// closed, so a slow but steady reader gets its whole reply. Used on one worker's thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/byte_budget.hpp"

namespace trelvik::http {

struct SlowReplyRule {
    // How long a transfer is watched each time its pace is judged.
    std::chrono::milliseconds window{250};
    // Bytes per second below which a transfer gives way while others wait for reply room.
    std::size_t floor = 64 * 1024;
    // What the socket buffers take before the peer has read a byte: it does not count towards a
    // transfer's first pace, so a peer that never reads is found out in one window, not two.
    std::size_t buffered = 256 * 1024;
};

class SlowReplies {
    struct Entry;

  public:
    // `reply_bytes` null: no budget to watch, so nothing is ever closed.
    SlowReplies(boost::asio::any_io_executor executor, std::shared_ptr<ByteBudget> reply_bytes,
                SlowReplyRule rule = {});
    SlowReplies(const SlowReplies&) = delete;
    SlowReplies& operator=(const SlowReplies&) = delete;

    // One reply on its way out, watched from its making until it goes.
    class Transfer {
      public:
        // `close` ends the connection; it runs on the worker's thread while the transfer exists.
        Transfer(SlowReplies& replies, std::function<void()> close);
        ~Transfer();
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

        void sent(std::size_t bytes);

      private:
        SlowReplies& replies_;
        std::list<Entry>::iterator entry_;
    };

    std::size_t transfers() const { return entries_.size(); }

  private:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        std::function<void()> close;
        std::size_t sent = 0;
        std::size_t sent_at_mark = 0;
        Clock::time_point mark;
        bool judged = false;
    };

    void watch();
    void look();

    std::shared_ptr<ByteBudget> reply_bytes_;
    SlowReplyRule rule_;
    boost::asio::steady_timer timer_;
    bool watching_ = false;
    std::uint64_t waits_seen_ = 0;  // the budget's waits() at the last look
    std::list<Entry> entries_;
};

}  // namespace trelvik::http
