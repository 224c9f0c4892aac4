#include "http/slow_replies.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace trelvik::http {

SlowReplies::SlowReplies(boost::asio::any_io_executor executor,
                         std::shared_ptr<ByteBudget> reply_bytes, SlowReplyRule rule)
    : reply_bytes_(std::move(reply_bytes)), rule_(rule), timer_(std::move(executor)) {}

SlowReplies::Transfer::Transfer(SlowReplies& replies, std::function<void()> close)
    : replies_(replies),
      entry_(replies.entries_.insert(replies.entries_.end(),
                                     Entry{std::move(close), 0, 0, Clock::now()})) {
    replies_.watch();
}

SlowReplies::Transfer::~Transfer() {
    replies_.entries_.erase(entry_);
}

void SlowReplies::Transfer::sent(std::size_t bytes) {
    entry_->sent += bytes;
}

// The timer runs only while there are transfers to look at, so an idle worker sleeps.
void SlowReplies::watch() {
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

void SlowReplies::look() {
    const Clock::time_point now = Clock::now();
    // Room is short while anyone waits for it, or waited since the last look: a waiter served
    // by a release a moment ago is followed by the next request that needs room.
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
    // Closing only cancels the transfer's write; its entry goes when the connection ends, later.
    for (auto& [pace, entry] : slow)
        entry->close();
}

}  // namespace trelvik::http
