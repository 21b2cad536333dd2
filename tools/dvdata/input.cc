// The lines of load's input (dvdata.h's InputLines).
#include <unistd.h>

#include <cerrno>

#include "dvdata.h"
#include "host/host.h"

namespace tools::dvdata {

bool InputLines::fill() {
  if (at_end_ || error_ != 0) return false;
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    if (errno != EINTR) {
      error_ = errno;
      return false;
    }
    if (host::host_pending_signal() != 0) return true;  // the caller stops
  }
}

InputLines::Got InputLines::next(std::string* line) {
  bool skipping = false;
  size_t searched = start_;
  for (;;) {
    const size_t end = buffer_.find('\n', searched);
    if (end != std::string::npos) {
      const size_t length = end - start_;
      if (!skipping && length <= kMaxLine) line->assign(buffer_, start_, length);
      start_ = end + 1;
      return skipping || length > kMaxLine ? Got::too_long : Got::line;
    }
    if (buffer_.size() - start_ > kMaxLine) {
      // Too long already: what has come of it goes.
      skipping = true;
      buffer_.clear();
      start_ = 0;
    }
    // fill() drops the lines handed out before it reads, which moves what
    // is left to the start: the search goes on behind the part searched.
    const size_t unsearched_from = buffer_.size() - start_;
    const bool more = fill();
    searched = start_ + unsearched_from;
    if (!more) {
      if (error_ != 0) return Got::failed;
      if (skipping) return Got::too_long;
      if (start_ == buffer_.size()) return Got::end;
      line->assign(buffer_, start_, std::string::npos);  // the last line, without its end
      start_ = buffer_.size();
      return Got::line;
    }
  }
}

InputLines::Got InputLines::peek(std::string* line) {
  const Got got = next(line);
  if (got == Got::line) {
    // The line lies right before start_ in the buffer still (next() drops
    // only what was handed out before it), with its line end if it had one.
    const bool ended = start_ > 0 && buffer_[start_ - 1] == '\n';
    start_ -= line->size() + (ended ? 1 : 0);
  }
  return got;
}

}  // namespace tools::dvdata
