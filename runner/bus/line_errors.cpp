/*
 * Maps each LineError kind to its count key and message words through one table, kErrors, indexed
 * by the enum value minus one since kNone has no entry. A compile-time check keeps the table in
 * enum order. classify() turns libmodbus's errno after a failed request into a kind. ErrorCounts
 * keeps one counter per kind at that same index, so summary() and write_json() list every kind in
 * table order.
 */
#include "runner/bus/line_errors.h"

#include <modbus.h>

#include <cerrno>
#include <sstream>

#include "runner/core/json_text.h"

namespace runner {

namespace {

struct ErrorInfo {
  LineError error;
  const char* key;
  const char* words;
};

constexpr ErrorInfo kErrors[kLineErrorKinds] = {
    {LineError::kNoReply, "no-reply", "no reply"},
    {LineError::kBadCrc, "crc", "bad CRC"},
    {LineError::kWrongSlave, "wrong-slave", "reply from another slave"},
    {LineError::kException, "exception", "exception reply"},
    {LineError::kTruncated, "truncated", "truncated or malformed reply"},
    {LineError::kEchoMismatch, "echo-mismatch", "the echo differs from the write"},
};

// kErrors is indexed by the kind, kNone left out.
std::size_t index_of(LineError error) {
  // Callers deal with kNone first; for example, kBadCrc (2) reads kErrors[1].
  return static_cast<std::size_t>(error) - 1;
}

constexpr bool errors_in_enum_order() {
  for (std::size_t i = 0; i < kLineErrorKinds; ++i) {
    if (static_cast<std::size_t>(kErrors[i].error) != i + 1) return false;
  }
  return true;
}
static_assert(errors_in_enum_order(), "kErrors follows LineError");

}  // namespace

const char* error_key(LineError error) {
  return error == LineError::kNone ? "none" : kErrors[index_of(error)].key;
}

const char* error_words(LineError error) {
  return error == LineError::kNone ? "ok" : kErrors[index_of(error)].words;
}

LineError classify(int errnum, bool bytes_arrived) {
  if (errnum == ETIMEDOUT) return bytes_arrived ? LineError::kTruncated : LineError::kNoReply;
  if (errnum == EMBBADCRC) return LineError::kBadCrc;
  if (errnum == EMBBADSLAVE) return LineError::kWrongSlave;
  if ((errnum >= EMBXILFUN && errnum <= EMBXGTAR) || errnum == EMBUNKEXC) return LineError::kException;
  if (errnum == EMBBADDATA || errnum == EMBBADEXC || errnum == EMBMDATA) return LineError::kTruncated;
  // Anything else (EIO, a write that failed): the meter could not be heard.
  return LineError::kNoReply;
}

void ErrorCounts::count(LineError error) {
  // kNone is never counted, so total() sums failures only, and of(kNone) answers 0 for the same
  // reason.
  if (error != LineError::kNone) ++counts_[index_of(error)];
}

int ErrorCounts::of(LineError error) const {
  return error == LineError::kNone ? 0 : counts_[index_of(error)];
}

int ErrorCounts::total() const {
  int sum = 0;
  for (int n : counts_) sum += n;
  return sum;
}

std::string ErrorCounts::summary() const {
  std::ostringstream text;
  // Only the first entry goes without a separator; comparing against kErrors[0].error works
  // because the order check above makes each kind appear in the table exactly once.
  for (const ErrorInfo& e : kErrors) text << (e.error == kErrors[0].error ? "" : ", ") << e.key << ' ' << of(e.error);
  return text.str();
}

void ErrorCounts::write_json(JsonOut& json) const {
  json.begin_object();
  for (const ErrorInfo& e : kErrors) json.key(e.key).number(of(e.error));
  json.end_object();
}

}  // namespace runner
