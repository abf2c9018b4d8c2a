#include "catalog/held_rows.hpp"

#include "util/assert.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

namespace tarnwick::catalog {

namespace {

// Rows a statement at most: 64 rows of 8 columns stay far under SQLite's bound on parameters,
// and the statement's journal of the pages it changes is kept once for all of them.
constexpr std::size_t most_rows = 64;

} // namespace

HeldRows::HeldRows(std::string_view head, std::size_t columns, std::string_view tail)
    : head_(head), tail_(tail), columns_(columns) {
    TW_ASSERT(columns_ > 0, "a held row has at least one value");
}

const std::string& HeldRows::statement(std::size_t rows) {
    const auto slot = static_cast<std::size_t>(std::countr_zero(rows));
    if (statements_.size() <= slot) {
        statements_.resize(slot + 1);
    }
    std::string& text = statements_[slot];
    if (text.empty()) {
        std::string tuple = "(";
        for (std::size_t column = 0; column < columns_; ++column) {
            tuple += column == 0 ? "?" : ", ?";
        }
        tuple += ')';
        text = head_ + " VALUES ";
        for (std::size_t row = 0; row < rows; ++row) {
            if (row > 0) {
                text += ", ";
            }
            text += tuple;
        }
        if (!tail_.empty()) {
            text += ' ';
            text += tail_;
        }
    }
    return text;
}

void HeldRows::write(storage::Connection& transaction) {
    TW_ASSERT(transaction.in_transaction(), "held rows land in the transaction that made them");
    std::size_t row = 0;
    const std::size_t rows = size();
    while (row < rows) {
        // The largest power of two left, so that a handful of statement texts serve any count.
        const std::size_t left = rows - row;
        const std::size_t take = std::min(most_rows, std::bit_floor(left));
        auto stmt = transaction.cached(statement(take));
        int index = 1;
        for (std::size_t value = row * columns_; value < (row + take) * columns_; ++value) {
            std::visit(
                [&](const auto& held) {
                    using T = std::decay_t<decltype(held)>;
                    if constexpr (std::is_same_v<T, std::monostate>) {
                        stmt.bind(index, std::nullopt);
                    } else if constexpr (std::is_same_v<T, std::string>) {
                        // `values_` outlives the statement, which clears its bindings when it
                        // goes back at the end of this round.
                        stmt.bind_unowned(index, held);
                    } else {
                        stmt.bind(index, held);
                    }
                },
                values_[value]);
            ++index;
        }
        stmt.run();
        row += take;
    }
    values_.clear();
}

void HeldRows::sort_by_first_value() {
    const std::size_t rows = size();
    std::vector<std::size_t> order(rows);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return values_[a * columns_] < values_[b * columns_];
    });
    std::vector<Value> sorted;
    sorted.reserve(values_.size());
    for (const std::size_t row : order) {
        for (std::size_t value = row * columns_; value < (row + 1) * columns_; ++value) {
            sorted.push_back(std::move(values_[value]));
        }
    }
    values_ = std::move(sorted);
}

} // namespace tarnwick::catalog
