// Reply latency of the Modbus TCP server: 20 libmodbus clients on loopback,
// each reading the meter's blocks in a loop through functions 03 and 04, while
// a publisher renews the 32 meters' rounds as polling threads would. From a
// request's sending to its reply as the client sees it, median and 99th
// percentile over every request, against the goals (median < 0.5 ms, 99th <
// 5 ms).
//   modbus_tcp_bench [REQUESTS]      per client, default 2000
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <modbus.h>

#include "adw300/polling_cycle.h"
#include "runner/outputs/modbus_tcp/register_board.h"
#include "runner/outputs/modbus_tcp/server.h"

namespace {

using runner::modbus_tcp::MonoClock;

constexpr int kClients = 20;
constexpr int kMeters = 32;
constexpr double kMedianGoalMs = 0.5;
constexpr double kP99GoalMs = 5;
// A meter's round every 10 ms among the 32: busier than any line.
constexpr std::chrono::milliseconds kPublishEvery{10};

std::shared_ptr<const runner::modbus_tcp::UnitRegisters> round_of(uint16_t seed) {
  auto registers = std::make_shared<runner::modbus_tcp::UnitRegisters>();
  for (std::size_t a = 0; a < registers->words.size(); ++a) registers->words[a] = static_cast<uint16_t>(a + seed);
  registers->completed_at = MonoClock::now();
  registers->period = std::chrono::seconds(1);
  return registers;
}

const char* verdict(bool met) {
  return met ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::vector<uint8_t> units;
  for (int u = 1; u <= kMeters; ++u) units.push_back(static_cast<uint8_t>(u));
  runner::modbus_tcp::RegisterBoard board(units);
  for (uint8_t u : units) board.publish(u, round_of(u));

  runner::modbus_tcp::ServerConfig config;
  config.max_connections = kClients;
  config.max_connections_per_address = kClients;  // every client is on 127.0.0.1
  runner::modbus_tcp::Server server(config, board);

  std::atomic<bool> running{true};
  std::thread publisher([&] {
    for (uint16_t n = 0; running; ++n) {
      board.publish(units[n % kMeters], round_of(n));
      std::this_thread::sleep_for(kPublishEvery);
    }
  });

  std::vector<std::vector<double>> ms(kClients);
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      // The clients stand in for machines elsewhere on the network: they do
      // not take the CPU from the server, which runs at its own lower priority.
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), config.niceness);
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", server.port());
      modbus_set_slave(ctx, units[c % kMeters]);
      if (modbus_connect(ctx) != 0) {
        ++failures;
        modbus_free(ctx);
        return;
      }
      uint16_t words[MODBUS_MAX_READ_REGISTERS];
      ms[c].reserve(static_cast<std::size_t>(requests));
      for (int i = 0; i < requests; ++i) {
        const PollStep& step = kPollSteps[static_cast<std::size_t>(c + i) % kPollStepCount];
        const auto start = MonoClock::now();
        const int n = i % 2 ? modbus_read_input_registers(ctx, step.first_register, step.words, words)
                            : modbus_read_registers(ctx, step.first_register, step.words, words);
        ms[c].push_back(std::chrono::duration<double, std::milli>(MonoClock::now() - start).count());
        if (n != step.words) ++failures;
      }
      modbus_close(ctx);
      modbus_free(ctx);
    });
  }
  const auto start = MonoClock::now();
  for (std::thread& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(MonoClock::now() - start).count();
  running = false;
  publisher.join();

  std::vector<double> all;
  for (const auto& client : ms) all.insert(all.end(), client.begin(), client.end());
  std::sort(all.begin(), all.end());
  if (all.empty()) {
    std::printf("no request answered\n");
    return 1;
  }
  const double median = all[all.size() / 2];
  const double p99 = all[all.size() * 99 / 100];
  std::printf("%d clients x %d reads of the meter's blocks (03 and 04), %d meters renewed every %lld ms, loopback:\n",
              kClients, requests, kMeters, static_cast<long long>(kPublishEvery.count()));
  std::printf("  %zu replies in %.2f s (%.0f/s), %d failed\n", all.size(), seconds, all.size() / seconds,
              failures.load());
  std::printf(
      "  reply latency median %.3f ms (goal < %.1f ms: %s), 99th %.3f ms (goal < %.0f ms: %s), largest %.3f ms\n",
      median, kMedianGoalMs, verdict(median < kMedianGoalMs), p99, kP99GoalMs, verdict(p99 < kP99GoalMs), all.back());
  return failures == 0 ? 0 : 1;
}
