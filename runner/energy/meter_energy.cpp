/*
 * Turns one meter's guarded samples into report rows. Each sample first passes the counter guard.
 * Edges (period ends, demand steps, tariff changes) are then generated up to the sample's time and
 * queued. Each edge's four counter readings are interpolated between the accepted rounds before
 * and after it. An edge is consumed only once all counters are resolved, and edges are consumed in
 * order. Consuming an edge adds tariff energy, feeds the demand windows and, at a period end,
 * emits a ReportRow. finish() reads any remaining edges flat at the last readings.
 */
#include "runner/energy/meter_energy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace runner::energy {
namespace {

// A sentinel meaning "no edge": std::min over the edge times then picks only real ones, and
// generate_until stops when it is the minimum.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// Has one bit per counter; an edge is complete when its resolved mask holds all of them.
constexpr uint8_t kAllCounterBits = (1u << kCounterCount) - 1;
constexpr size_t kImport = index_of(Counter::kImportActive);
constexpr size_t kExport = index_of(Counter::kExportActive);

// The reading at `t` on the straight line through (t0, v0) and (t1, v1),
// t0 < t <= t1, rounded half up to a whole hundredth.
int64_t interpolate(int64_t t0, int64_t v0, int64_t t1, int64_t v1, int64_t t) {
  if (t >= t1) return v1;
  const int64_t rise = v1 - v0, span = t1 - t0, part = t - t0;
  int64_t product = 0;
  if (__builtin_mul_overflow(rise, part, &product)) {  // a rise beyond 2^63 / span: ~10^15 kWh over a minute
    return v0 + std::llround(static_cast<double>(rise) * static_cast<double>(part) / static_cast<double>(span));
  }
  // Rounds half up by flooring and comparing the remainder. For example, rise 5, part 30000 and
  // span 60000 give product 150000, q 2 and r 30000; r >= span - r holds, so the result is v0 + 3.
  int64_t q = floor_div(product, span);
  const int64_t r = product - q * span;
  if (r >= span - r) ++q;
  return v0 + q;
}

ReportOptions checked(ReportOptions options) {
  // Rejects options the period and demand arithmetic cannot use, before any state is built. For
  // example, a 7-minute period fails because 1440 % 7 is 5.
  if (const std::string why = check_demand(options.demand); !why.empty()) throw std::invalid_argument(why);
  if (options.gap_ms <= 0) throw std::invalid_argument("the gap threshold must be more than 0");
  if (options.every.kind == Periodicity::Kind::kClock &&
      (options.every.step_ms <= 0 || kDayMs % options.every.step_ms != 0)) {
    throw std::invalid_argument("a period shorter than a day must divide a day");
  }
  if (options.every.kind == Periodicity::Kind::kDays && options.every.days <= 0) {
    throw std::invalid_argument("a period of whole days needs at least one");
  }
  return options;
}

}  // namespace

MeterEnergy::OpenPeriod MeterEnergy::open_period(int64_t start_ms, int64_t end_ms) {
  OpenPeriod period;
  period.start_ms = start_ms;
  period.end_ms = end_ms;
  return period;
}

// Takes active energy over apparent energy, counting import plus export of each kind. For example,
// p 300 and q 400 give 300/500 = 0.6; there is no value when both are 0.
std::optional<double> ReportRow::power_factor() const {
  const double p = static_cast<double>(energy_cwh(Counter::kImportActive) + energy_cwh(Counter::kExportActive));
  const double q = static_cast<double>(energy_cwh(Counter::kImportReactive) + energy_cwh(Counter::kExportReactive));
  if (p == 0 && q == 0) return std::nullopt;
  return p / std::hypot(p, q);
}

MeterEnergy::MeterEnergy(ReportOptions options, LocalZone& zone)
    : options_(checked(std::move(options))),
      zone_(zone),
      step_clock_(Periodicity::clock(options_.demand.step()), zone, 0),
      demand_(options_.demand),
      block_interval_ms_(kNever),
      last_block_interval_ms_(kNever),
      next_period_(kNever),
      next_step_(kNever),
      next_tariff_(kNever),
      end_limit_(options_.to_ms.value_or(kNever)) {}

RoundVerdict MeterEnergy::feed(const Sample& sample, std::vector<ReportRow>& rows) {
  const RoundVerdict verdict = guard_.feed(sample);
  // Out-of-order rounds are dropped entirely. Once done_ is set, rounds only update the guard.
  if (verdict.out_of_order || done_) return verdict;
  const int64_t t = sample.time_ms;
  // The first round fixes the period grid; start() sets done_ when the report would begin at or
  // past its end limit.
  if (!started_) start(t);
  if (done_) return verdict;
  // Edges up to t are generated first so the resolve calls below can fill those at or before t.
  // account_round still needs the previous last_round_ms_, which is updated only after it.
  generate_until(t);
  account_round(t, verdict);
  has_round_ = true;
  last_round_ms_ = t;
  for (Counter c : kAllCounters) {
    const size_t i = index_of(c);
    const Verdict v = verdict.verdicts[i];
    // Only accepted or reset readings become interpolation points; held and pending ones leave
    // edges waiting for a later accepted reading.
    if (v == Verdict::kAccepted || v == Verdict::kReset) resolve(i, t, guard_.counter(c).value());
  }
  consume(rows);
  return verdict;
}

void MeterEnergy::finish(std::vector<ReportRow>& rows) {
  if (!started_ || done_) return;
  // Without to_ms the report ends at the end of the newest open period, which is then completed
  // with flat readings rather than dropped.
  if (!options_.to_ms) end_limit_ = open_.back().end_ms;
  next_period_ = std::min(next_period_, end_limit_);
  generate_until(end_limit_);
  // A counter that never had a reading reads 0 on every remaining edge.
  for (size_t i = 0; i < kCounterCount; ++i) resolve_flat(i);
  consume(rows);
  done_ = true;
}

DemandNow MeterEnergy::demand_now() const {
  DemandNow now;
  now.last = last_window_;
  if (has_point_[kImport]) now.current = demand_.so_far(point_ms_[kImport], point_value_[kImport]);
  if (!open_.empty()) now.period_max = open_.front().max_demand;
  return now;
}

void MeterEnergy::start(int64_t first_ms) {
  started_ = true;
  period_clock_.emplace(options_.every, zone_, options_.from_ms.value_or(first_ms));
  // With from_ms the grid is anchored there; otherwise the report begins at the start of the
  // period holding the first round.
  const int64_t begin = options_.from_ms ? *options_.from_ms : period_clock_->start_of(first_ms);
  if (begin >= end_limit_) {
    done_ = true;
    return;
  }
  next_period_ = std::min(period_clock_->next_edge(begin), end_limit_);
  // Steps before the first round would only read it flat: no window that
  // starts there is whole.
  next_step_ = step_clock_.next_edge(std::max(begin, first_ms) - 1);
  next_tariff_ = options_.tariffs ? next_tariff_edge(begin) : kNever;
  open_.push_back(open_period(begin, next_period_));
  uint8_t flags = kStart;
  // A step at begin is merged into the start edge and next_step_ moves past it, so begin gets one
  // edge only.
  if (next_step_ == begin) {
    flags |= kStep;
    next_step_ = step_clock_.next_edge(begin);
  }
  push_edge(begin, flags);
}

// The edges up to a round, in time order; one edge where several fall
// together.
void MeterEnergy::generate_until(int64_t time_ms) {
  for (;;) {
    const int64_t at = std::min({next_period_, next_step_, next_tariff_});
    // An edge exactly at the round's time is generated here and resolved by the same round.
    if (at > time_ms || at == kNever) return;
    uint8_t flags = 0;
    if (at == next_step_) {
      flags |= kStep;
      next_step_ = step_clock_.next_edge(at);
    }
    if (at == next_tariff_) {
      flags |= kTariff;
      next_tariff_ = next_tariff_edge(at);
    }
    if (at == next_period_) {
      flags |= kEnd;
      if (at == end_limit_) {
        flags |= kLast;
        // Reaching the end limit marks the edge last and stops every further edge.
        next_period_ = next_step_ = next_tariff_ = kNever;
      } else {
        next_period_ = std::min(period_clock_->next_edge(at), end_limit_);
        // The next period opens at this end edge's time, so periods tile with no gap; its start
        // reading is set when that edge is consumed.
        open_.push_back(open_period(at, next_period_));
      }
    }
    push_edge(at, flags);
  }
}

void MeterEnergy::push_edge(int64_t time_ms, uint8_t flags) {
  Edge edge;
  edge.time_ms = time_ms;
  edge.flags = flags;
  // Only start and tariff edges carry a tariff, and consume_edge reads it only from those edges.
  if (options_.tariffs && (flags & (kStart | kTariff)) != 0) {
    edge.tariff = static_cast<uint8_t>(options_.tariffs->at_wall(zone_.wall_ms(time_ms)));
  }
  edges_.push_back(edge);
}

// The next change on the wall clock, or the next change of the clock itself
// (which moves the wall clock under the tariffs: an edge that may change
// nothing).
int64_t MeterEnergy::next_tariff_edge(int64_t after_ms) {
  const LocalZone::Piece piece = zone_.piece_at(after_ms);
  const int64_t wall = options_.tariffs->next_change_wall(after_ms + piece.offset_ms);
  // The result is clamped to the end of the current offset piece, so the tariff change is looked
  // up again under the new offset after a clock change.
  return wall == kNever ? piece.end_ms : std::min(wall - piece.offset_ms, piece.end_ms);
}

void MeterEnergy::account_round(int64_t time_ms, const RoundVerdict& verdict) {
  if (has_round_) {
    const int64_t interval = time_ms - last_round_ms_;
    block_interval_ms_ = std::min(block_interval_ms_, interval);
    const int64_t usual = std::min(block_interval_ms_, last_block_interval_ms_);
    if (++block_rounds_ == kGapBlockRounds) {
      last_block_interval_ms_ = block_interval_ms_;
      block_interval_ms_ = kNever;
      block_rounds_ = 0;
    }
    // The usual interval is the smallest seen over the current and previous block of
    // kGapBlockRounds rounds; an interval above both gap_ms and kGapIntervals times that is a gap.
    const bool covered = interval <= std::max(options_.gap_ms, kGapIntervals * usual);
    // Walks the open periods newest first and credits each its overlap with the interval between
    // the two rounds. It stops at a period that ended by the previous round, since older ones lie
    // wholly before the interval.
    for (size_t i = open_.size(); i-- > 0;) {
      OpenPeriod& period = open_[i];
      if (period.end_ms <= last_round_ms_) break;
      const int64_t overlap = std::min(period.end_ms, time_ms) - std::max(period.start_ms, last_round_ms_);
      if (overlap <= 0) continue;
      if (covered) {
        period.covered_ms += overlap;
      } else {
        period.gap = true;
      }
    }
  }
  if (open_.empty()) return;
  OpenPeriod& period = open_.back();
  // Round counts go only to the newest open period, and only for a round inside it.
  if (time_ms < period.start_ms || time_ms >= period.end_ms) return;
  ++period.rounds;
  if (verdict.any_held()) ++period.held_rounds;
  period.resets += static_cast<uint32_t>(verdict.reset_count);
}

void MeterEnergy::resolve(size_t counter, int64_t time_ms, int64_t value) {
  const uint8_t bit = static_cast<uint8_t>(1u << counter);
  // cursor_ holds each counter's first unresolved sequence number. Sequence numbers count from the
  // first edge ever queued, so they stay valid as consume pops edges.
  for (uint64_t seq = cursor_[counter]; seq < edges_consumed_ + edges_.size(); ++seq) {
    Edge& edge = edges_[seq - edges_consumed_];
    if (edge.time_ms > time_ms) break;
    if (has_point_[counter]) {
      edge.reading[counter] = interpolate(point_ms_[counter], point_value_[counter], time_ms, value, edge.time_ms);
      edge.in_data |= bit;
    } else {  // before the counter's first reading
      // Edges before the counter's first reading take that reading flat, giving zero energy; only
      // an edge exactly at the reading counts as in data.
      edge.reading[counter] = value;
      if (edge.time_ms == time_ms) edge.in_data |= bit;
    }
    edge.resolved |= bit;
    cursor_[counter] = seq + 1;
  }
  has_point_[counter] = true;
  point_ms_[counter] = time_ms;
  point_value_[counter] = value;
}

// After the counter's last reading: that reading.
void MeterEnergy::resolve_flat(size_t counter) {
  const uint8_t bit = static_cast<uint8_t>(1u << counter);
  for (uint64_t seq = cursor_[counter]; seq < edges_consumed_ + edges_.size(); ++seq) {
    Edge& edge = edges_[seq - edges_consumed_];
    edge.reading[counter] = has_point_[counter] ? point_value_[counter] : 0;
    edge.resolved |= bit;
  }
  cursor_[counter] = edges_consumed_ + edges_.size();
}

void MeterEnergy::consume(std::vector<ReportRow>& rows) {
  // Consumes strictly in order: a resolved edge waits behind any earlier edge that is still
  // unresolved.
  while (!edges_.empty() && edges_.front().resolved == kAllCounterBits) {
    consume_edge(edges_.front(), rows);
    edges_.pop_front();
    ++edges_consumed_;
  }
}

void MeterEnergy::consume_edge(const Edge& edge, std::vector<ReportRow>& rows) {
  // The front open period is the edge's own, since periods are popped as their end edges are
  // consumed.
  OpenPeriod& period = open_.front();
  const bool starts = (edge.flags & kStart) != 0;
  if (!starts && options_.tariffs) {
    TariffEnergy& energy = period.tariffs[tariff_];
    // Energy since the previous edge goes to the tariff in force since that edge; tariff_ changes
    // only at the end of this call.
    energy.import_cwh += edge.reading[kImport] - last_reading_[kImport];
    energy.export_cwh += edge.reading[kExport] - last_reading_[kExport];
  }
  if ((edge.flags & kStep) != 0) {
    const std::optional<DemandWindow> window =
        demand_.add_step(edge.time_ms, edge.reading[kImport], (edge.in_data & (1u << kImport)) != 0);
    if (window) {
      last_window_ = window;
      // A window ending at the start belongs to the period before.
      if (!starts && (!period.max_demand || window->kw > period.max_demand->kw)) period.max_demand = window;
    }
  }
  if (starts) period.start = edge.reading;
  if ((edge.flags & kEnd) != 0) {
    ReportRow& row = rows.emplace_back();
    row.start_ms = period.start_ms;
    row.end_ms = period.end_ms;
    row.start_offset_ms = zone_.offset_ms(period.start_ms);
    row.end_offset_ms = zone_.offset_ms(period.end_ms);
    row.start_cwh = period.start;
    row.end_cwh = edge.reading;
    row.max_demand = period.max_demand;
    // Coverage is the share of the period spanned by rounds without a gap; for example, 55 of 60
    // minutes gives about 0.917.
    row.coverage = static_cast<double>(period.covered_ms) / static_cast<double>(period.end_ms - period.start_ms);
    row.gap = period.gap;
    row.rounds = period.rounds;
    row.held_rounds = period.held_rounds;
    row.resets = period.resets;
    if (options_.tariffs) {
      row.tariff_count = options_.tariffs->names().size();
      row.tariffs = period.tariffs;
    }
    open_.pop_front();
    if ((edge.flags & kLast) != 0) {
      done_ = true;
    } else {
      open_.front().start = edge.reading;
    }
  }
  // Set after this edge's energy was counted under the old tariff, so the new tariff applies from
  // this edge on.
  if ((edge.flags & (kStart | kTariff)) != 0) tariff_ = edge.tariff;
  last_reading_ = edge.reading;
}

}  // namespace runner::energy
