/*
 * Each LineStream's buffer gathers output in pending_ until a flush, then passes it in one
 * SharedStream::write, whose mutex keeps pieces from different threads from interleaving.
 */
#include "runner/core/line_stream.h"

namespace runner {

void SharedStream::write(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  target_ << text;
  target_.flush();
}

// The base is built before buf_ exists, so it starts with no buffer and gets buf_ afterwards.
LineStream::LineStream(SharedStream& shared) : std::ostream(nullptr), buf_(shared) {
  rdbuf(&buf_);
}

LineStream::~LineStream() {
  buf_.pubsync();
}

int LineStream::Buf::sync() {
  if (!pending_.empty()) shared_.write(pending_);
  pending_.clear();
  return 0;
}

LineStream::Buf::int_type LineStream::Buf::overflow(int_type ch) {
  if (!traits_type::eq_int_type(ch, traits_type::eof())) pending_.push_back(traits_type::to_char_type(ch));
  return traits_type::not_eof(ch);
}

std::streamsize LineStream::Buf::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<std::size_t>(count));
  return count;
}

}  // namespace runner
