/*
 * Decides whether a new connection is admitted and which open connections close to make room.
 * admit first enforces the per-address limit, choosing a victim among that address's own slots. It
 * then enforces the total limit among all slots, counting the first victim as already gone. pick
 * skips slots with a pending write or already chosen.
 */
#include "runner/outputs/modbus_tcp/admission.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace runner::modbus_tcp {

namespace {

// Silent connections first, then by how long each has been idle.
bool gives_way_before(const OpenSlot& a, const OpenSlot& b) {
  // false orders before true, so a slot without a whole request is picked first, and ties go to
  // the earliest last_request.
  return std::make_tuple(a.sent_request, a.last_request) < std::make_tuple(b.sent_request, b.last_request);
}

template <typename Eligible>
std::optional<std::size_t> pick(const std::vector<OpenSlot>& open, const std::vector<std::size_t>& taken,
                                Eligible eligible) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (open[i].write_pending || !eligible(open[i]) || std::count(taken.begin(), taken.end(), i)) continue;
    if (!best || gives_way_before(open[i], open[*best])) best = i;
  }
  return best;
}

}  // namespace

Admission admit(const std::vector<OpenSlot>& open, const PeerAddress& address, std::size_t max_connections,
                std::size_t max_per_address) {
  Admission admission;
  const auto same_address = [&](const OpenSlot& slot) { return slot.address == address; };
  const auto count = static_cast<std::size_t>(std::count_if(open.begin(), open.end(), same_address));
  if (count >= max_per_address) {
    const auto victim = pick(open, admission.give_way, same_address);
    // An empty Admission, with admit false and no victims, is a refusal.
    if (!victim) return {};
    admission.give_way.push_back(*victim);
  }
  // For example, with a maximum of 4, four slots open and one already chosen for the address
  // limit, three remain, so no second victim is needed.
  if (open.size() - admission.give_way.size() >= max_connections) {
    const auto victim = pick(open, admission.give_way, [](const OpenSlot&) { return true; });
    if (!victim) return {};
    admission.give_way.push_back(*victim);
  }
  admission.admit = true;
  return admission;
}

}  // namespace runner::modbus_tcp
