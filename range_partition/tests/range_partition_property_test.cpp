// Random sequences of changes checked against a cell-by-cell model of the column.
//
// Arguments are drawn only from three short windows (the bottom, around zero and the top of the
// range). Every boundary the container can then make lies on a window cell or directly above a
// window's last cell, so each gap between windows holds one value throughout and the model keeps
// it as a single cell. The model also keeps which cells start a partition: insert_from reaches
// up to the next boundary, and the no-merge behaviour shows only in the boundaries.
#include "range_partition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using range_partition::kMaxZ;
using range_partition::kMinZ;

using Column = range_partition::RangePartitionVec<int>;

struct ModelCell {
    std::int32_t first;  // lowest z the cell stands for
    std::int32_t last;   // highest z the cell stands for
    bool is_window;      // operations may name it
};

std::vector<ModelCell> make_cells() {
    std::vector<ModelCell> cells;
    auto window = [&](std::int32_t from, std::int32_t to) {
        for (std::int64_t z = from; z <= to; ++z) {
            cells.push_back({static_cast<std::int32_t>(z), static_cast<std::int32_t>(z), true});
        }
    };
    window(kMinZ, kMinZ + 3);
    cells.push_back({kMinZ + 4, -5, false});
    window(-4, 4);
    cells.push_back({5, kMaxZ - 4, false});
    window(kMaxZ - 3, kMaxZ);
    return cells;
}

class Model {
  public:
    explicit Model(std::vector<ModelCell> cells)
        : cells_(std::move(cells)), value_(cells_.size(), 0), starts_(cells_.size(), false) {
        starts_[0] = true;
    }

    std::size_t size() const { return cells_.size(); }
    const ModelCell& cell(std::size_t i) const { return cells_[i]; }
    int value(std::size_t i) const { return value_[i]; }
    bool starts(std::size_t i) const { return starts_[i]; }

    void insert_from(int item, std::size_t at) {
        starts_[at] = true;
        for (std::size_t i = at; i < size() && (i == at || !starts_[i]); ++i)
            value_[i] = item;
    }

    void set(int item, std::size_t at) {
        if (value_[at] == item) return;
        value_[at] = item;
        starts_[at] = true;
        if (at + 1 < size()) starts_[at + 1] = true;
        for (std::size_t i = 1; i < size(); ++i) {
            if (value_[i] == value_[i - 1]) starts_[i] = false;
        }
    }

    void set_range(int item, std::size_t from, std::size_t to) {
        if (from > to) return;
        for (std::size_t i = from; i <= to; ++i) {
            value_[i] = item;
            starts_[i] = i == from;
        }
        if (to + 1 < size()) starts_[to + 1] = true;
    }

  private:
    std::vector<ModelCell> cells_;
    std::vector<int> value_;
    std::vector<bool> starts_;
};

std::string describe(const Column& column) {
    std::ostringstream text;
    for (const auto& p : column.line)
        text << p.item << '@' << p.start << ' ';
    return text.str();
}

// Compares values everywhere the model can tell apart, the boundaries, and the invariants.
void expect_matches(const Column& column, const Model& model, bool merged,
                    const std::string& step) {
    ASSERT_FALSE(column.line.empty()) << step;
    ASSERT_EQ(column.line.front().start, kMinZ) << step;
    for (std::size_t i = 1; i < column.line.size(); ++i) {
        ASSERT_LT(column.line[i - 1].start, column.line[i].start) << step << describe(column);
        if (merged) {
            ASSERT_NE(column.line[i - 1].item, column.line[i].item) << step << describe(column);
        }
    }

    std::vector<std::int32_t> model_starts;
    for (std::size_t i = 0; i < model.size(); ++i) {
        const ModelCell& cell = model.cell(i);
        const std::int32_t probes[] = {cell.first, cell.first + (cell.last - cell.first) / 2,
                                       cell.last};
        for (std::int32_t z : probes) {
            ASSERT_EQ(column.get(z), model.value(i))
                << step << "z = " << z << ", " << describe(column);
        }
        if (model.starts(i)) model_starts.push_back(cell.first);
    }
    std::vector<std::int32_t> starts;
    for (const auto& p : column.line)
        starts.push_back(p.start);
    ASSERT_EQ(starts, model_starts) << step << describe(column);
}

// The runs a window search yields are the runs of the whole walk that overlap the window, from
// wherever in the line the search starts.
void expect_window_runs(const Column& column, std::int32_t low, std::int32_t high,
                        std::size_t hint, const std::string& step) {
    std::vector<range_partition::BlockRun<int>> expected;
    for (const auto& run : column.runs()) {
        if (run.end >= low && run.start <= high) expected.push_back(run);
    }
    std::vector<range_partition::BlockRun<int>> seen;
    column.for_each_run_in(low, high, [&](int item, std::int32_t start, std::int32_t end) {
        seen.push_back({item, start, end});
    });
    ASSERT_EQ(seen, expected) << step << "window " << low << ".." << high << ", "
                              << describe(column);
    std::vector<range_partition::BlockRun<int>> seen_near;
    const std::size_t started = hint;
    column.for_each_run_in(low, high, hint, [&](int item, std::int32_t start, std::int32_t end) {
        seen_near.push_back({item, start, end});
    });
    ASSERT_EQ(seen_near, expected) << step << "window " << low << ".." << high << " from "
                                   << started << ", " << describe(column);
    ASSERT_EQ(hint, column.index_of(low)) << step << "from " << started;
}

TEST(RangePartitionVecProperty, RandomChangesAgreeWithCellModel) {
    const std::vector<ModelCell> cells = make_cells();
    std::vector<std::size_t> window;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].is_window) window.push_back(i);
    }

    std::mt19937 random(20240611);
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };

    constexpr int kSequences = 300;
    constexpr int kSteps = 40;
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        Column column;
        Model model(cells);
        for (int step = 0; step < kSteps; ++step) {
            const int item =
                static_cast<int>(pick(3));  // few items, so equal neighbours are common
            const std::size_t a = window[pick(window.size())];
            const std::size_t b = window[pick(window.size())];
            const int op = static_cast<int>(pick(3));
            // A set that changes nothing skips the merge, so only a changing set promises a tidy
            // line.
            const bool merges = op == 0 && model.value(a) != item;
            std::ostringstream what;
            what << "sequence " << sequence << " step " << step << ": ";
            if (op == 0) {
                what << "set(" << item << ", " << cells[a].first << ")\n";
                column.set(item, cells[a].first);
                model.set(item, a);
            } else if (op == 1) {
                what << "set_range(" << item << ", " << cells[a].first << ", " << cells[b].first
                     << ")\n";
                column.set_range(item, cells[a].first, cells[b].first);
                model.set_range(item, a, b);
            } else {
                what << "insert_from(" << item << ", " << cells[a].first << ")\n";
                column.insert_from(item, cells[a].first);
                model.insert_from(item, a);
            }
            expect_matches(column, model, merges, what.str());
            const std::size_t low = window[pick(window.size())];
            const std::size_t high = window[pick(window.size())];
            // Now and then a start past the end of the line, which the search must cut back.
            expect_window_runs(column, cells[std::min(low, high)].first,
                               cells[std::max(low, high)].last, pick(column.line.size() + 2),
                               what.str());
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
