// The changes the last ticks applied, oldest first, as one batch for each tick that applied any.
// A batch is never changed once recorded, so a reader that needs the entries after letting the
// world go shares the batches instead of copying them: their blocks can carry hundreds of
// thousands of effects each, and a tick waits for whoever holds the world meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <boost/iterator/iterator_facade.hpp>

#include "world/block_update.hpp"

namespace trelvik {

class History {
  public:
    using Batch = std::vector<AppliedUpdate>;
    using SharedBatch = std::shared_ptr<const Batch>;

    // Walks the entries of all batches in order.
    class Iterator : public boost::iterator_facade<Iterator, const AppliedUpdate,
                                                   boost::bidirectional_traversal_tag> {
      public:
        Iterator() = default;
        Iterator(const std::deque<SharedBatch>* batches, std::size_t batch)
            : batches_(batches), batch_(batch) {}

      private:
        friend class boost::iterator_core_access;

        const AppliedUpdate& dereference() const { return (*(*batches_)[batch_])[entry_]; }
        bool equal(const Iterator& other) const {
            return batch_ == other.batch_ && entry_ == other.entry_;
        }
        void increment() {
            if (++entry_ == (*batches_)[batch_]->size()) {
                ++batch_;
                entry_ = 0;
            }
        }
        void decrement() {
            if (entry_ == 0) entry_ = (*batches_)[--batch_]->size();
            --entry_;
        }

        const std::deque<SharedBatch>* batches_ = nullptr;
        std::size_t batch_ = 0;
        std::size_t entry_ = 0;
    };
    using ReverseIterator = std::reverse_iterator<Iterator>;

    // Adds the entries one tick applied, all carrying that tick, which is later than every tick
    // kept. A tick that applied nothing adds no batch.
    void record(Batch entries) {
        if (entries.empty()) return;
        size_ += entries.size();
        batches_.push_back(std::make_shared<const Batch>(std::move(entries)));
    }

    // Lets go of the entries of every tick before `tick`; a batch a reader shares lives on
    // with that reader.
    void forget_before(std::uint64_t tick) {
        while (!batches_.empty() && batches_.front()->front().tick < tick) {
            size_ -= batches_.front()->size();
            batches_.pop_front();
        }
    }

    const std::deque<SharedBatch>& batches() const { return batches_; }

    bool empty() const { return batches_.empty(); }
    std::size_t size() const { return size_; }
    const AppliedUpdate& front() const { return batches_.front()->front(); }
    const AppliedUpdate& back() const { return batches_.back()->back(); }
    Iterator begin() const { return Iterator(&batches_, 0); }
    Iterator end() const { return Iterator(&batches_, batches_.size()); }
    ReverseIterator rbegin() const { return ReverseIterator(end()); }
    ReverseIterator rend() const { return ReverseIterator(begin()); }

  private:
    std::deque<SharedBatch> batches_;
    std::size_t size_ = 0;
};

}  // namespace trelvik
