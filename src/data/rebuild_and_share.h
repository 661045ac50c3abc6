#pragma once

#include "data/table.h"

namespace kestrel::data {

// The end of a rebuild of the keys of `file`, which this station has open alone: the keys
// rebuilt, the file closed and opened again for shared use. The first failure, or success.
template <typename R>
Status rebuild_and_share(Table<R>& file) {
  const Status rebuilt = file.rebuild_keys();
  const Status closed = file.close();
  if (!rebuilt.ok()) return rebuilt;
  if (!closed.ok()) return closed;
  return file.open(data::Sharing::kShared);
}

}  // namespace kestrel::data
