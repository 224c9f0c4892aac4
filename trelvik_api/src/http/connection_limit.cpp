/*
 * Keeps the waiting connections listed by how long they have waited and, on request, closes the
 * one at the front. Members list and unlist themselves from their own threads under the mutex. The
 * close is posted to the chosen member's executor, the one place where its idle flag may be read.
 */
#include "http/connection_limit.hpp"

#include <utility>

#include <boost/asio/post.hpp>

namespace trelvik::http {

ConnectionLimit::Member::Member(ConnectionLimit& limit, boost::asio::any_io_executor executor,
                                std::function<void()> close)
    : limit_(limit), place_(std::make_shared<Place>()) {
    place_->executor = std::move(executor);
    place_->close = std::move(close);
}

ConnectionLimit::Member::~Member() {
    busy();
    --limit_.open_;
}

void ConnectionLimit::Member::idle() {
    place_->idle = true;
    std::lock_guard lock(limit_.mutex_);
    // A repeated call moves the place to the back, so its wait counts from the latest call.
    if (place_->listed) limit_.idle_.erase(place_->position);
    place_->position = limit_.idle_.insert(limit_.idle_.end(), place_);
    place_->listed = true;
}

void ConnectionLimit::Member::waiting() {
    idle();
}

void ConnectionLimit::Member::busy() {
    place_->idle = false;
    std::lock_guard lock(limit_.mutex_);
    if (place_->listed) {
        limit_.idle_.erase(place_->position);
        place_->listed = false;
    }
}

bool ConnectionLimit::close_longest_idle() {
    std::weak_ptr<Place> chosen;
    {
        std::lock_guard lock(mutex_);
        while (!idle_.empty()) {
            chosen = idle_.front();
            idle_.pop_front();
            if (auto place = chosen.lock()) {
                // pop_front has invalidated position, so a later busy() or idle() must not erase
                // through it.
                place->listed = false;
                break;
            }
            chosen.reset();
        }
    }
    auto place = chosen.lock();
    if (!place) return false;
    // The connection may have turned busy meanwhile: its first request byte came, or its room;
    // then it is left alone.
    boost::asio::post(place->executor, [chosen] {
        if (auto place = chosen.lock(); place && place->idle) place->close();
    });
    return true;
}

}  // namespace trelvik::http
