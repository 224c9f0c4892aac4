// How many connections the server holds across all its workers, and which of them could close at
// no loss, longest waiting first: those idle before any byte of their next request, and those
// whose request waits for room, a turn or a lane (http/request_waits.hpp). At the cap the
// acceptor closes the one that has waited longest, so that a new client is still served when
// such connections fill every place; with none of them, a slow reply gives way (see GiveWay). A
// connection with part of a request in is never chosen here.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>

namespace trelvik::http {

class ConnectionLimit {
    struct Place;

  public:
    // cap 0: no cap.
    explicit ConnectionLimit(std::size_t cap) : cap_(cap) {}
    ConnectionLimit(const ConnectionLimit&) = delete;
    ConnectionLimit& operator=(const ConnectionLimit&) = delete;

    // One open connection, made on the thread of the worker that serves it and used only there.
    // It counts as open from opened() until it goes.
    class Member {
      public:
        // `close` ends the connection, a wait in progress included; it runs on `executor`, and
        // only while the connection still waits as it did when chosen and this member exists.
        Member(ConnectionLimit& limit, boost::asio::any_io_executor executor,
               std::function<void()> close);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

        void idle();     // waiting for its next request, no byte of it in yet
        void waiting();  // its request waits for room, a turn or a lane
        void busy();     // a request is in progress

      private:
        ConnectionLimit& limit_;
        std::shared_ptr<Place> place_;
    };

    // Counts a connection just accepted; its Member takes the count over.
    void opened() { ++open_; }
    std::size_t open() const { return open_.load(); }
    std::size_t cap() const { return cap_; }
    bool at_cap() const { return cap_ != 0 && open_.load() >= cap_; }

    // Asks the connection that has waited longest, idle or for room, to close, on its own
    // thread. False when none waits.
    bool close_longest_idle();

  private:
    struct Place {
        boost::asio::any_io_executor executor;
        std::function<void()> close;
        bool idle = false;  // idle or waiting for room; touched on the member's thread only
        bool listed = false;
        std::list<std::weak_ptr<Place>>::iterator position;
    };

    std::size_t cap_;
    std::atomic<std::size_t> open_{0};
    std::mutex mutex_;
    std::list<std::weak_ptr<Place>> idle_;  // idle or waiting, longest first; guarded by mutex_
};

}  // namespace trelvik::http
