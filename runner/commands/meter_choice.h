// Which meter of a store `plot` and `export` mean: by its name, or by its
// line and slave id (the slave id alone where it names one meter). A choice
// that fits several meters is refused with the candidates listed, so two
// meters never merge into one chart or table.
#pragma once

#include <optional>
#include <string>

#include "runner/store/store.h"

namespace runner {

struct MeterChoice {
  std::optional<std::string> line;
  std::optional<int> slave;
  std::optional<std::string> name;
  bool any() const { return line || slave || name; }
};

struct ChosenMeter {
  std::optional<StoredMeter> meter;  // none: `status` and `message` say why
  int status = 0;                    // 2: several fit (the message lists them); 1: none does
  std::string message;
};

ChosenMeter choose_meter(const Store& store, const MeterChoice& choice);

// The rounds of exactly that meter.
RoundFilter filter_of(const StoredMeter& meter);

}  // namespace runner
