// The replies on their way out across the whole server, and how fast each goes. Reply bodies are
// built whole before they are sent, so a peer that reads slowly pins its body, and its place
// under the connection cap, for as long as it reads. Those below the floor give way to others
// that need what they hold: while tasks wait for reply room, the slowest whose going frees room
// are closed until what the budget lacks is freed (a body a cache or another reply still holds
// frees nothing); at the cap with no idle connection, the slowest gives its place to a newcomer.
// While nobody needs what it holds nobody is closed, so a slow but steady reader gets its whole
// reply. Transfers come and go on any worker's thread; the looks run on one executor.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/byte_budget.hpp"
#include "http/limits.hpp"
#include "http/reply_body.hpp"

namespace trelvik::http {

// Timer is the waitable timer that paces the looks; its clock measures the windows, so tests
// move time themselves. Made only through std::make_shared: its looks and transfers hold it.
template <class Timer>
class BasicGiveWay : public std::enable_shared_from_this<BasicGiveWay<Timer>> {
    using Clock = typename Timer::clock_type;
    struct Entry;

  public:
    // The looks run on `executor`. `reply_bytes` null: no budget to watch, so no reply is closed
    // for room.
    BasicGiveWay(boost::asio::any_io_executor executor, std::shared_ptr<ByteBudget> reply_bytes,
                 SlowReplyRule rule)
        : reply_bytes_(std::move(reply_bytes)), rule_(rule), timer_(std::move(executor)) {}
    BasicGiveWay(const BasicGiveWay&) = delete;
    BasicGiveWay& operator=(const BasicGiveWay&) = delete;

    // One reply on its way out, watched from its making until it goes. Made and ended on the
    // thread of its connection.
    class Transfer {
      public:
        // `close` ends the connection; it runs on `executor`, and only while the transfer exists.
        // `body` is the reply's: what closing it gives back.
        Transfer(BasicGiveWay& way, boost::asio::any_io_executor executor,
                 std::function<void()> close, const ReplyBytes& body)
            : way_(way.shared_from_this()), entry_(std::make_shared<Entry>()) {
            entry_->executor = std::move(executor);
            entry_->close = std::move(close);
            entry_->size = body.size();
            entry_->shares = body.shared() != nullptr;
            entry_->shared = body.shared();
            entry_->mark = Clock::now();
            way_->enter(entry_);
        }
        ~Transfer() {
            entry_->gone = true;
            way_->leave(entry_);
        }
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

        void sent(std::size_t bytes) { entry_->sent += bytes; }

      private:
        std::shared_ptr<BasicGiveWay> way_;
        std::shared_ptr<Entry> entry_;
    };

    // Asks the slowest transfer below the floor to close, so that its connection's place under
    // the cap goes to a newcomer. False when none is below it.
    bool free_place() {
        std::shared_ptr<Entry> chosen;
        {
            std::lock_guard lock(mutex_);
            for (const std::shared_ptr<Entry>& entry : entries_)
                if (below_floor(*entry) && (!chosen || entry->pace < chosen->pace)) chosen = entry;
            if (!chosen) return false;
            chosen->cut = true;
            chosen->freeing = frees(*chosen);
        }
        close(std::move(chosen));
        return true;
    }

    std::size_t transfers() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

  private:
    struct Entry {
        boost::asio::any_io_executor executor;
        std::function<void()> close;
        std::size_t size = 0;                     // the body's bytes
        bool shares = false;                      // the body may be shared with others
        std::weak_ptr<const std::string> shared;  // the body, when it may be shared
        std::atomic<std::size_t> sent{0};
        bool gone = false;  // touched on the transfer's executor only
        // The rest is guarded by the give-way's mutex.
        typename std::list<std::shared_ptr<Entry>>::iterator position;
        std::size_t sent_at_mark = 0;
        typename Clock::time_point mark;
        bool judged = false;
        double pace = 0;          // bytes per second over the last window judged
        bool cut = false;         // told to close
        std::size_t freeing = 0;  // what its going gives back, once told to close
    };

    void enter(const std::shared_ptr<Entry>& entry) {
        std::lock_guard lock(mutex_);
        entry->position = entries_.insert(entries_.end(), entry);
        if (watching_) return;
        watching_ = true;
        // The timer is touched on its own executor only.
        boost::asio::post(timer_.get_executor(), [way = this->shared_from_this()] {
            way->watch(true, way->rule_.window);
        });
    }

    void leave(const std::shared_ptr<Entry>& entry) {
        std::lock_guard lock(mutex_);
        entries_.erase(entry->position);
    }

    // The timer runs only while there are transfers to look at, so an idle server sleeps.
    // `starting`: the first look of a watch, after none for a while.
    void watch(bool starting, std::chrono::milliseconds after) {
        if (starting && reply_bytes_) {
            // Waits from before the watch began say nothing of the room now.
            std::lock_guard lock(mutex_);
            waits_seen_ = reply_bytes_->waits();
        }
        timer_.expires_after(after);
        timer_.async_wait([way = this->shared_from_this()](const boost::system::error_code& ec) {
            if (ec) return;
            if (const auto next = way->look()) way->watch(false, *next);
        });
    }

    // Judges the pace of every transfer watched for a whole window and closes those that give
    // way for room; when to look next, or nothing when there are no transfers left to watch.
    std::optional<std::chrono::milliseconds> look() {
        std::vector<std::shared_ptr<Entry>> closing;
        bool more = false;
        bool short_of_room = false;
        int quick_looks = 0;
        {
            std::lock_guard lock(mutex_);
            const typename Clock::time_point now = Clock::now();
            for (const std::shared_ptr<Entry>& entry : entries_) {
                const auto watched = now - entry->mark;
                if (watched < rule_.window) continue;  // not watched for a whole window yet
                const double seconds = std::chrono::duration<double>(watched).count();
                const std::size_t sent = entry->sent.load();
                const std::size_t from =
                    entry->judged ? entry->sent_at_mark : std::min(sent, rule_.buffered);
                entry->pace = static_cast<double>(sent - from) / seconds;
                entry->judged = true;
                entry->mark = now;
                entry->sent_at_mark = sent;
            }
            if (reply_bytes_) {
                // Room is short while anyone waits for it, or waited since the last look: a
                // waiter served by a release a moment ago is followed by the next request that
                // needs room. The count is read here only, so a wait that begins while this
                // look closes replies shows at the next one.
                const std::uint64_t waits = reply_bytes_->waits();
                short_of_room = reply_bytes_->waiting() > 0 || waits != waits_seen_;
                waits_seen_ = waits;
                if (short_of_room) choose_for_room(closing);
            }
            // Room short once is short again as soon as those served with it have made their
            // bodies, so the quick looks go on for a window after the last shortage.
            if (short_of_room) {
                quick_looks_ = kQuickLooks;
            } else if (quick_looks_ != 0) {
                --quick_looks_;
            }
            quick_looks = quick_looks_;
            more = !entries_.empty();
            watching_ = more;
        }
        for (std::shared_ptr<Entry>& entry : closing)
            close(std::move(entry));
        if (!more) return std::nullopt;
        if (quick_looks == 0) return rule_.window;
        return std::max(rule_.window / kQuickLooks, std::chrono::milliseconds(1));
    }

    // What closing a transfer gives back: its body, unless a cache or another reply still holds
    // it. mutex_ held.
    static std::size_t frees(const Entry& entry) {
        if (entry.shares && entry.shared.use_count() != 1) return 0;
        return entry.size;
    }

    bool below_floor(const Entry& entry) const {
        return entry.judged && !entry.cut && entry.pace < static_cast<double>(rule_.floor);
    }

    // Picks, slowest first, transfers below the floor whose bodies would go, until they free
    // what the tasks waiting lack: each is taken to lack what the first does, since most wait to
    // make a body like the one before them. mutex_ held.
    void choose_for_room(std::vector<std::shared_ptr<Entry>>& closing) {
        const std::size_t waiting = std::max<std::size_t>(reply_bytes_->waiting(), 1);
        std::size_t need = reply_bytes_->shortfall() * waiting;
        // Those told to close already give their room back once their connections end.
        for (const std::shared_ptr<Entry>& entry : entries_)
            if (entry->cut) need -= std::min(need, entry->freeing);
        if (need == 0) return;
        std::vector<Entry*> slow;
        for (const std::shared_ptr<Entry>& entry : entries_)
            if (below_floor(*entry) && frees(*entry) != 0) slow.push_back(entry.get());
        std::stable_sort(slow.begin(), slow.end(),
                         [](const Entry* a, const Entry* b) { return a->pace < b->pace; });
        for (Entry* entry : slow) {
            if (need == 0) break;
            entry->cut = true;
            entry->freeing = frees(*entry);
            need -= std::min(need, entry->freeing);
            closing.push_back(*entry->position);
        }
    }

    // Closing only cancels the transfer's write, on its own thread; its entry goes when the
    // connection ends, later.
    static void close(std::shared_ptr<Entry> entry) {
        boost::asio::any_io_executor executor = entry->executor;
        boost::asio::dispatch(executor, [entry = std::move(entry)] {
            if (!entry->gone) entry->close();
        });
    }

    // While room is short the looks come this many to a window: room freed is used within
    // moments by the tasks it serves, and the tasks after them would otherwise wait up to a
    // whole window for theirs. Paces are still judged over whole windows.
    static constexpr int kQuickLooks = 25;

    const std::shared_ptr<ByteBudget> reply_bytes_;
    const SlowReplyRule rule_;
    Timer timer_;
    mutable std::mutex mutex_;
    bool watching_ = false;         // guarded by mutex_
    int quick_looks_ = 0;           // quick looks still to come; guarded by mutex_
    std::uint64_t waits_seen_ = 0;  // the budget's waits() at the last look; guarded by mutex_
    std::list<std::shared_ptr<Entry>> entries_;  // guarded by mutex_
};

// The server's give-way, on the real monotonic clock.
extern template class BasicGiveWay<boost::asio::steady_timer>;
using GiveWay = BasicGiveWay<boost::asio::steady_timer>;

}  // namespace trelvik::http
