// Waiting on a serial line's schedule. Deadlines are absolute times on the
// monotonic clock: a sequence of waits (a reply's turnaround, then the
// silence after it) never adds up the lateness of each wake-up.
#pragma once

#include <chrono>

#include "line/serial_line.h"

namespace line {

// std::chrono::steady_clock reads CLOCK_MONOTONIC on Linux (libstdc++ and
// libc++), the clock that the waits below sleep on.
using LineClock = std::chrono::steady_clock;

// Returns at `deadline` (at once if it has passed): sleeps until shortly
// before it, then watches the clock for the last 100 us, since a sleeping
// thread wakes tens of microseconds late. Costs that much CPU per wait.
void wait_until(LineClock::time_point deadline);

// Makes the kernel wake the calling thread on time. Linux lets a timer of an
// ordinary thread fire up to 50 us late by default (the timer slack) so that
// wake-ups can be batched; a line with a 1.75 ms silence after each of its 22
// frames would lose about 1 ms a round to it. Applies to the calling thread
// only; call it on the thread that paces the line.
void keep_timers_exact();

// A time in seconds as the clock's duration.
LineClock::duration line_duration(double seconds);

// One character at the line's rate, and the silence that ends a frame.
LineClock::duration character_time(const SerialLine& line);
LineClock::duration frame_silence(const SerialLine& line);

}  // namespace line
