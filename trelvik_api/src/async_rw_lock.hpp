// A read-write lock for Asio coroutines that owns the value it guards.
//
// Waiting tasks suspend instead of blocking their thread, and are granted strictly in the order in
// which they asked: a queued writer holds off every reader that asks after it, so a steady stream
// of readers cannot starve a writer. Tasks on different threads and io_contexts may share one lock;
// a granted task is resumed on its own executor, through a post even when the lock was free. A guard releases in its destructor, so a task that
// ends by an exception leaves the lock usable with the value as that task left it.
//
// A waiting task honours terminal cancellation of its coroutine: it leaves the queue and its wait
// ends with operation_aborted. The executor a waiter runs on must not run handlers concurrently
// (a single-threaded io_context or a strand), as with any Asio cancellation slot.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace trelvik {

template <class T>
class AsyncRwLock {
    enum class Mode { Shared, Exclusive };

    // One granted hold. Releasing is idempotent per object, so a moved-from hold does nothing.
    class Hold {
      public:
        Hold() = default;
        Hold(AsyncRwLock* lock, Mode mode) : lock_(lock), mode_(mode) {}
        Hold(Hold&& other) noexcept
            : lock_(std::exchange(other.lock_, nullptr)), mode_(other.mode_) {}
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::exchange(other.lock_, nullptr);
                mode_ = other.mode_;
            }
            return *this;
        }
        ~Hold() { release(); }

        void release() {
            if (AsyncRwLock* lock = std::exchange(lock_, nullptr)) lock->release(mode_);
        }
        AsyncRwLock* lock() const { return lock_; }

      private:
        AsyncRwLock* lock_ = nullptr;
        Mode mode_ = Mode::Shared;
    };

    using Signature = void(boost::system::error_code, Hold);
    using Handler = boost::asio::any_completion_handler<Signature>;

    struct Waiter {
        Mode mode;
        Handler handler;
        boost::asio::any_io_executor executor;
        // Keeps the waiter's io_context running while nothing else on it has work.
        boost::asio::executor_work_guard<boost::asio::any_io_executor> work;
        boost::asio::cancellation_slot slot;
    };

  public:
    class SharedGuard {
      public:
        SharedGuard() = default;
        const T& operator*() const { return hold_.lock()->value_; }
        const T* operator->() const { return &hold_.lock()->value_; }
        explicit operator bool() const { return hold_.lock() != nullptr; }
        void unlock() { hold_.release(); }

      private:
        friend class AsyncRwLock;
        explicit SharedGuard(Hold hold) : hold_(std::move(hold)) {}
        Hold hold_;
    };

    class UniqueGuard {
      public:
        UniqueGuard() = default;
        T& operator*() const { return hold_.lock()->value_; }
        T* operator->() const { return &hold_.lock()->value_; }
        explicit operator bool() const { return hold_.lock() != nullptr; }
        void unlock() { hold_.release(); }

      private:
        friend class AsyncRwLock;
        explicit UniqueGuard(Hold hold) : hold_(std::move(hold)) {}
        Hold hold_;
    };

    explicit AsyncRwLock(T value) : value_(std::move(value)) {}
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    boost::asio::awaitable<SharedGuard> lock_shared() {
        co_return SharedGuard(co_await acquire(Mode::Shared));
    }

    boost::asio::awaitable<UniqueGuard> lock() {
        co_return UniqueGuard(co_await acquire(Mode::Exclusive));
    }

  private:
    boost::asio::awaitable<Hold> acquire(Mode mode) {
        co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                       Signature>(
            [this, mode](auto handler) { ask(mode, std::move(handler)); },
            boost::asio::use_awaitable);
    }

    bool grantable(Mode mode) const {
        return mode == Mode::Shared ? !writer_ : !writer_ && readers_ == 0;
    }

    void take(Mode mode) {
        if (mode == Mode::Shared) {
            ++readers_;
        } else {
            writer_ = true;
        }
    }

    // The task's place in the order is settled in one step with the decision whether it may
    // have the lock now: it joins the queue and is granted from there when it is compatible with
    // what is held and nobody waits ahead of it. So nobody can ask in between and be served
    // first. Even a grant made at once completes through a post, never inline.
    template <class CompletionHandler>
    void ask(Mode mode, CompletionHandler handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        Waiter* raw = nullptr;
        std::vector<Grant> granted;
        {
            std::lock_guard lock(mutex_);
            boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
            auto waiter = std::make_unique<Waiter>(Waiter{mode, Handler(std::move(handler)),
                                                          executor,
                                                          boost::asio::make_work_guard(executor),
                                                          slot});
            raw = waiter.get();
            waiters_.push_back(std::move(waiter));
            granted = grant_front();
        }
        // A waiter granted right away cannot be cancelled any more: its grant is on its way.
        bool still_waiting = true;
        for (const Grant& grant : granted)
            still_waiting = still_waiting && grant.waiter != raw;
        if (still_waiting && slot.is_connected()) {
            slot.template emplace<CancelWaiter>(this, raw);
        }
        deliver(std::move(granted));
    }

    struct Grant {
        std::unique_ptr<Waiter> owned;
        Waiter* waiter;
        Hold hold;
        boost::system::error_code error;
    };

    // Grants waiters from the front of the queue while they are compatible with what is held.
    // Called with the mutex held.
    std::vector<Grant> grant_front() {
        std::vector<Grant> granted;
        while (!waiters_.empty() && grantable(waiters_.front()->mode)) {
            std::unique_ptr<Waiter> waiter = std::move(waiters_.front());
            waiters_.pop_front();
            take(waiter->mode);
            Waiter* raw = waiter.get();
            const Mode mode = waiter->mode;
            granted.push_back(Grant{std::move(waiter), raw, Hold(this, mode), {}});
        }
        return granted;
    }

    // Completes each grant on its waiter's own executor. A grant whose handler is destroyed
    // without running (its io_context shut down) releases its hold with it.
    static void deliver(std::vector<Grant> granted) {
        for (Grant& grant : granted) {
            boost::asio::any_io_executor executor = grant.owned->executor;
            boost::asio::post(executor, [grant = std::move(grant)]() mutable {
                Waiter& waiter = *grant.owned;
                if (waiter.slot.is_connected()) waiter.slot.clear();
                Handler handler = std::move(waiter.handler);
                auto work = std::move(waiter.work);
                std::move(handler)(grant.error, std::move(grant.hold));
            });
        }
    }

    void release(Mode mode) {
        std::vector<Grant> granted;
        {
            std::lock_guard lock(mutex_);
            if (mode == Mode::Shared) {
                --readers_;
            } else {
                writer_ = false;
            }
            granted = grant_front();
        }
        deliver(std::move(granted));
    }

    // Runs on the waiter's own thread when its coroutine is cancelled. The waiter may already
    // have been granted, in which case its grant is on its way and cancellation comes too late.
    struct CancelWaiter {
        AsyncRwLock* lock;
        Waiter* waiter;

        void operator()(boost::asio::cancellation_type type) const {
            if ((type & boost::asio::cancellation_type::terminal) ==
                boost::asio::cancellation_type::none) {
                return;
            }
            std::vector<Grant> granted;
            {
                std::lock_guard guard(lock->mutex_);
                auto& queue = lock->waiters_;
                auto it = queue.begin();
                while (it != queue.end() && it->get() != waiter)
                    ++it;
                if (it == queue.end()) return;
                std::unique_ptr<Waiter> owned = std::move(*it);
                queue.erase(it);
                granted.push_back(
                    Grant{std::move(owned), waiter, Hold(), boost::asio::error::operation_aborted});
                // A writer that leaves may uncover readers queued behind it.
                for (Grant& next : lock->grant_front())
                    granted.push_back(std::move(next));
            }
            deliver(std::move(granted));
        }
    };

    std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::deque<std::unique_ptr<Waiter>> waiters_;
    T value_;
};

}  // namespace trelvik
