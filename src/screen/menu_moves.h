#pragma once

#include <vector>

#include "platform/keys.h"
#include "screen/screen_def.h"

// Where the highlight of a menu goes, from the places of its choices in the window.
namespace kestrel::screen {

// The choice nearest to choice `from` in a direction (rows dr or columns dc, -1 or 1):
// left and right on the same row, wrapping round within it; up and down on the nearest
// row above or below, at the nearest column there (the choices of a list may stand in
// columns of their own, centred). -1 when there is none.
[[nodiscard]] int menu_neighbour(const std::vector<MenuChoice>& choices, int from, int dr, int dc);

// The choice a key that moves the highlight moves it to from `from`: the arrows to the
// neighbour that way, Tab and Shift-Tab to the next and the previous round the menu, Home
// and End to the first and the last; -1 when there is none that way, kNoMove for a key
// that moves nothing.
inline constexpr int kNoMove = -2;
[[nodiscard]] int menu_move(const std::vector<MenuChoice>& choices, int from, keys::Key key);

// The next choice after `from`, round the menu (`from` itself last), whose text starts
// with the letter (either case, leading blanks skipped); -1 when none does.
[[nodiscard]] int menu_letter(const std::vector<MenuChoice>& choices, int from, char letter);

}  // namespace kestrel::screen
