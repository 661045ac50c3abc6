#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/keys.h"
#include "screen/screen_def.h"

// The variables a procedure gives a window: of its value fields and menus, and of its
// repeat groups (the selected line, the count of lines that hold entries, the keys a
// selection bar reads), each by its name in the screen definition.
namespace kestrel::screen {

class Bindings {
 public:
  void bind(std::string_view name, Binding binding) {
    values_.insert_or_assign(std::string(name), std::move(binding));
  }
  void bind_index(std::string_view name, int& index) {
    indexes_.insert_or_assign(std::string(name), &index);
  }
  // The number of a repeat group's first instances that hold entries: a selection bar
  // over the group moves over those, whatever they show. Unbound, the bar passes over
  // instances that show blank.
  void bind_filled(std::string_view name, std::function<int()> count) {
    filled_.insert_or_assign(std::string(name), std::move(count));
  }
  // Called with every key that a selection bar over the repeat group reads, before the
  // bar acts on it: the keys it keeps to itself (moving over its lines, refused ones)
  // included, which otherwise never reach the procedure.
  void bind_bar_keys(std::string_view name, std::function<void(keys::Key)> seen) {
    bar_keys_.insert_or_assign(std::string(name), std::move(seen));
  }

  // What is bound to a name; nullptr when nothing is.
  [[nodiscard]] Binding* value(std::string_view name) { return find(values_, name); }
  [[nodiscard]] int* index(std::string_view name) {
    int** i = find(indexes_, name);
    return i ? *i : nullptr;
  }
  [[nodiscard]] std::function<int()>* filled(std::string_view name) { return find(filled_, name); }
  [[nodiscard]] std::function<void(keys::Key)>* bar_keys(std::string_view name) {
    return find(bar_keys_, name);
  }

 private:
  template <typename T>
  static T* find(std::map<std::string, T, std::less<>>& map, std::string_view name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
  }

  std::map<std::string, Binding, std::less<>> values_;
  std::map<std::string, int*, std::less<>> indexes_;
  std::map<std::string, std::function<int()>, std::less<>> filled_;
  std::map<std::string, std::function<void(keys::Key)>, std::less<>> bar_keys_;
};

}  // namespace kestrel::screen
