// The replies a worker is sending, and how fast each goes out. Reply bodies are built whole
// before they are sent, so a peer that reads slowly pins its body for as long as it reads. While
// tasks wait for room in the reply budget, that room goes back from the transfers that move
// slowest: each one below the floor is closed, slowest first. Without anyone waiting nobody is
// closed, so a slow but steady reader gets its whole reply. Used on one worker's thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/byte_budget.hpp"
#include "http/limits.hpp"

namespace trelvik::http {

// Timer is the waitable timer that paces the looks; its clock measures the windows, so tests
// move time themselves.
template <class Timer>
class BasicSlowReplies {
    using Clock = typename Timer::clock_type;
    struct Entry;

  public:
    // `reply_bytes` null: no budget to watch, so nothing is ever closed.
    BasicSlowReplies(boost::asio::any_io_executor executor,
                     std::shared_ptr<ByteBudget> reply_bytes, SlowReplyRule rule)
        : reply_bytes_(std::move(reply_bytes)), rule_(rule), timer_(std::move(executor)) {}
    BasicSlowReplies(const BasicSlowReplies&) = delete;
    BasicSlowReplies& operator=(const BasicSlowReplies&) = delete;

    // One reply on its way out, watched from its making until it goes.
    class Transfer {
      public:
        // `close` ends the connection; it runs on the worker's thread while the transfer exists.
        Transfer(BasicSlowReplies& replies, std::function<void()> close)
            : replies_(replies),
              entry_(replies.entries_.insert(replies.entries_.end(),
                                             Entry{std::move(close), 0, 0, Clock::now()})) {
            replies_.watch();
        }
        ~Transfer() { replies_.entries_.erase(entry_); }
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

        void sent(std::size_t bytes) { entry_->sent += bytes; }

      private:
        BasicSlowReplies& replies_;
        typename std::list<Entry>::iterator entry_;
    };

    std::size_t transfers() const { return entries_.size(); }

  private:
    struct Entry {
        std::function<void()> close;
        std::size_t sent = 0;
        std::size_t sent_at_mark = 0;
        typename Clock::time_point mark;
        bool judged = false;
    };

    // The timer runs only while there are transfers to look at, so an idle worker sleeps.
    void watch() {
        if (watching_ || !reply_bytes_) return;
        watching_ = true;
        // Waits from before the watch began say nothing of the room now.
        waits_seen_ = reply_bytes_->waits();
        timer_.expires_after(rule_.window);
        timer_.async_wait([this](const boost::system::error_code& ec) {
            watching_ = false;
            if (ec) return;
            look();
            if (!entries_.empty()) watch();
        });
    }

    void look() {
        const typename Clock::time_point now = Clock::now();
        // Room is short while anyone waits for it, or waited since the last look: a waiter
        // served by a release a moment ago is followed by the next request that needs room.
        const std::uint64_t waits = reply_bytes_->waits();
        const bool short_of_room = reply_bytes_->waiting() > 0 || waits != waits_seen_;
        waits_seen_ = waits;
        std::vector<std::pair<double, Entry*>> slow;
        for (Entry& entry : entries_) {
            const auto watched = now - entry.mark;
            if (watched < rule_.window) continue;  // not watched for a whole window yet
            const double seconds = std::chrono::duration<double>(watched).count();
            const std::size_t from =
                entry.judged ? entry.sent_at_mark : std::min(entry.sent, rule_.buffered);
            const double pace = static_cast<double>(entry.sent - from) / seconds;
            entry.judged = true;
            entry.mark = now;
            entry.sent_at_mark = entry.sent;
            if (short_of_room && pace < static_cast<double>(rule_.floor))
                slow.emplace_back(pace, &entry);
        }
        std::sort(slow.begin(), slow.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Closing only cancels the transfer's write; its entry goes when the connection ends,
        // later.
        for (auto& [pace, entry] : slow)
            entry->close();
    }

    std::shared_ptr<ByteBudget> reply_bytes_;
    SlowReplyRule rule_;
    Timer timer_;
    bool watching_ = false;
    std::uint64_t waits_seen_ = 0;  // the budget's waits() at the last look
    std::list<Entry> entries_;
};

// The server's slow replies, on the real monotonic clock.
extern template class BasicSlowReplies<boost::asio::steady_timer>;
using SlowReplies = BasicSlowReplies<boost::asio::steady_timer>;

}  // namespace trelvik::http
