/*
 * Carries an export's text from memory to a file or a stream. For a file, write_text() empties the
 * buffer into the temporary file at offset written_, finish() completes and closes it, and
 * commit() renames it, so finish() must come first. A stream output has no descriptor: spill() and
 * finish() pass it by, and its text stays in memory until commit().
 */
#include "exchange/export_output.h"

#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "data/error.h"

namespace kestrel::exchange {

std::unique_ptr<ExportOutput> ExportOutput::to_file(Env& env, const std::string& path,
                                                    std::string* error) {
  std::unique_ptr<ExportOutput> o(new ExportOutput);
  o->env_ = &env;
  o->name_ = path;
  // A name of this process that no other export uses at the same time; one left by an
  // export that died is never reused, only passed by.
  const std::string base = path + "." + std::to_string(::getpid()) + ".tmp";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For process 42 the names tried end in .42.tmp, .42.tmp1 and so on to .42.tmp99.
    const std::string candidate = attempt == 0 ? base : base + std::to_string(attempt);
    const int fd = env.open(candidate, true, nullptr);
    if (fd >= 0) {
      o->fd_ = fd;
      o->temporary_ = candidate;
      return o;
    }
    if (fd != -EEXIST) {
      *error = path + ": cannot be written: " + data::os_error_text(-fd);
      return nullptr;
    }
  }
  *error = path + ": cannot be written: no free name for its temporary file";
  return nullptr;
}

std::unique_ptr<ExportOutput> ExportOutput::to_stream(std::ostream& out, std::string label) {
  std::unique_ptr<ExportOutput> o(new ExportOutput);
  o->stream_ = &out;
  o->name_ = std::move(label);
  return o;
}

ExportOutput::~ExportOutput() {
  if (!committed_) drop_temporary();
}

void ExportOutput::drop_temporary() {
  if (fd_ >= 0) {
    env_->close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    (void)env_->remove(temporary_);
    temporary_.clear();
  }
}

void ExportOutput::write_text() {
  if (write_error_ == 0 && text_.size() != 0) {
    const OsError e = env_->pwrite(fd_, text_.data(), text_.size(), written_);
    write_error_ = e.code;
  }
  // Counted and emptied even after a failed write, so that marks stay consistent and memory
  // bounded; the first error waits in write_error_ and stops further writes.
  written_ += text_.size();
  text_.cut(0);
}

void ExportOutput::rewind(std::uint64_t mark) {
  if (mark >= written_) {
    // The mark lies in the text still held: with 1000 bytes written, mark 1200 keeps the first 200
    // of the buffer.
    text_.cut(static_cast<std::size_t>(mark - written_));
    return;
  }
  // Back into what the file already holds: it is overwritten from there, and finish()
  // cuts the file at its end.
  text_.cut(0);
  written_ = mark;
}

bool ExportOutput::finish(std::string* error) {
  if (fd_ < 0) return true;
  write_text();
  int code = write_error_;
  if (code == 0) code = env_->truncate(fd_, written_).code;
  if (code == 0) code = env_->sync(fd_).code;
  // Closed whatever happened before; code still holds the first failure.
  env_->close(fd_);
  fd_ = -1;
  if (code != 0) {
    *error = name_ + ": cannot be written: " + data::os_error_text(code);
    drop_temporary();
    return false;
  }
  return true;
}

bool ExportOutput::commit(std::string* error) {
  if (stream_ != nullptr) {
    stream_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
    stream_->flush();
    committed_ = true;
    // Tested after the flush, as buffered text may fail only there.
    if (!*stream_) {
      *error = name_ + ": cannot be written";
      return false;
    }
    return true;
  }
  const OsError e = env_->rename(temporary_, name_);
  if (!e.ok()) {
    *error = name_ + ": cannot be written: " + data::os_error_text(e.code);
    // The descriptor is closed by now, so this just removes the file.
    drop_temporary();
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace kestrel::exchange
