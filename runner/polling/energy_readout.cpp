/*
 * Rounds a kW demand to the nearest watt: 2.0456 kW becomes 2046 with three decimals.
 */
#include "runner/polling/energy_readout.h"

#include <cmath>

namespace runner {

Decimal demand_kw(double kw) {
  return Decimal{std::llround(kw * 1000.0), 3};
}

}  // namespace runner
