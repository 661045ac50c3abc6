#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "data/records.h"

// The transactions of a fund's plan, kept compact while the rest of the file is read: each
// one as a few variable-length integers (the date as the step from the one before, the
// action as its place in a small table, the figures as their units), in blocks that are
// never moved, so that a file of a million rows costs some ten bytes a row rather than the
// record's whole in-memory size. They are read back in the order they were added.
namespace kestrel::exchange::import_detail {

class PlanRows {
 public:
  class Cursor;

  void push_back(const data::RegistryRecord& r);
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

  // Forward iteration, each row decoded as it is reached.
  class Cursor {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = data::RegistryRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = const data::RegistryRecord*;
    using reference = const data::RegistryRecord&;

    Cursor() = default;
    const data::RegistryRecord& operator*() const { return rec_; }
    const data::RegistryRecord* operator->() const { return &rec_; }
    Cursor& operator++() {
      advance();
      return *this;
    }
    friend bool operator==(const Cursor& a, const Cursor& b) { return a.index_ == b.index_; }

   private:
    friend class PlanRows;
    Cursor(const PlanRows* rows, std::size_t index) : rows_(rows), index_(index) {
      if (index_ < rows_->count_) decode();
    }
    void advance() {
      if (++index_ < rows_->count_) decode();
    }
    void decode();

    const PlanRows* rows_ = nullptr;
    std::size_t index_ = 0;
    std::size_t block_ = 0;
    std::size_t at_ = 0;
    DayNumber date_ = 0;
    data::RegistryRecord rec_;
  };

  [[nodiscard]] Cursor begin() const { return {this, 0}; }
  [[nodiscard]] Cursor end() const { return {this, count_}; }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t used = 0;
  };

  std::vector<Block> blocks_;
  std::vector<decltype(data::RegistryRecord::action)> actions_;  // as met
  std::size_t count_ = 0;
  DayNumber last_date_ = 0;
};

}  // namespace kestrel::exchange::import_detail
