#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "data/indexed_file.h"
#include "data/table.h"

// Adding many records at once to a data file that this station has open exclusively: the
// records go straight into their slots, in the slots an add would give them one by one
// (the deleted ones first, then after the last), with one sync of the data file for them
// all, and the key files are then made anew by the rebuild.
//
// Crash safety: before the first record is written the first key file is marked damaged
// (busy 2) and synced, so that a process killed or a machine losing power from there on
// leaves keys that every open refuses with 46 until they are rebuilt, never keys that
// are silently short of records. The rebuild at the end is the step that makes them valid
// again. What a crash cuts short is the records written so far: the rebuild that the next
// open asks for finds each one that reached the file whole, and frees one that did not.
namespace kestrel::data {

struct BulkResult {
  int error = kOk;  // kOk, or the code of the failure
  int os_error = 0;
};

namespace internal {

// The file written, with the declaration of its records and the paths of its files.
struct BulkTarget {
  IndexedFile& file;
  const FileDecl& decl;
  FilePaths paths;
};

BulkResult bulk_add(Env& env, const BulkTarget& target, std::size_t count,
                    const std::function<void(std::size_t i, std::uint8_t* out)>& record,
                    const std::function<void(std::size_t done)>& progress);

}  // namespace internal

// Writes `count` records to `table`, which this station must have open exclusively through
// `env` (the Env of its service): record(i, out) puts the i-th one (R::kDecl.record_size
// bytes, encoded) at out, in the order they are to be numbered.
// progress(done), when given, is told after each run of records written. Keys that the
// service would not use (missing, damaged, behind) are rebuilt first. A write that fails
// puts the slots it changed back as they were before the rebuild; either way the keys are
// rebuilt before it returns, unless the rebuild itself fails (it halts as always then).
template <typename R>
BulkResult bulk_add(Env& env, Table<R>& table, std::size_t count,
                    const std::function<void(std::size_t i, std::uint8_t* out)>& record,
                    const std::function<void(std::size_t done)>& progress = nullptr) {
  return internal::bulk_add(env, {table.file(), R::kDecl, table.paths()}, count, record, progress);
}

}  // namespace kestrel::data
