// Twenty libmodbus clients reading every block in a loop while the gateway
// publishes new rounds: every reply holds the words of one whole round, each
// at its own register.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adw300/polling_cycle.h"
#include "runner/outputs/modbus_tcp/server.h"
#include "test_registers.h"

namespace modbus_tcp_test {
namespace {

using runner::modbus_tcp::RegisterBoard;
using runner::modbus_tcp::Server;
using runner::modbus_tcp::ServerConfig;

// Both connection limits in the config are set to this number, so changing it changes the limits
// as well.
constexpr int kClients = 20;
// 20 × 400 = 8000 requests. The server's request counter must equal this exactly at the end.
constexpr int kRequestsPerClient = 400;

// Why a reply is wrong, or empty when it is right.
std::string fault_of(const Reply& reply, const PollStep& step) {
  // A failed transfer or an exception has no words to check, so it is reported before the count.
  if (reply.failed || reply.exception) return "no words";
  if (reply.words.size() != step.words) return "wrong count";
  // The first word's tag stands for the reply's round, and every later word must carry the same
  // tag.
  const uint16_t tag = tag_of(reply.words.front());
  for (std::size_t i = 0; i < reply.words.size(); ++i) {
    // Word i must name register first_register + i. For a block starting at 14, the second word
    // must name 15.
    if (address_of(reply.words[i]) != step.first_register + i) return "a word of another register";
    // Two tags in one reply mean the words were taken partly from one published round and partly
    // from the next.
    if (tag_of(reply.words[i]) != tag) return "words of two rounds";
  }
  return "";
}

TEST(ManyClients, EveryReplyIsOneWholeRound) {
  // Round 0 is published before the server starts, so no client can ever find the unit with no
  // round.
  RegisterBoard board({kFreshUnit});
  board.publish(kFreshUnit, round_of(0));
  ServerConfig config;
  // There are exactly as many slots as clients, so any refusal or eviction shows up in the final
  // counters.
  config.max_connections = kClients;
  config.max_connections_per_address = kClients;  // all of them come from 127.0.0.1
  Server server(config, board);

  std::atomic<bool> reading{true};
  std::thread publisher([&] {
    // The tag wraps from 511 back to 0.
    for (uint16_t tag = 1; reading; tag = static_cast<uint16_t>((tag + 1) % 512)) {
      board.publish(kFreshUnit, round_of(tag));
      // Publishing every 200 µs keeps new rounds arriving while the replies are being read.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // Each slot is written only by its own client thread and read only after the join, so no lock is
  // needed.
  std::vector<std::string> faults(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const ModbusClient client = connect_client(server.port(), kFreshUnit);
      // A client stops at its first fault, so each slot holds only that first one.
      for (int i = 0; i < kRequestsPerClient && faults[c].empty(); ++i) {
        // The offset c spreads the clients over different blocks at the same time. Client 3's
        // first request reads kPollSteps[3 % kPollStepCount].
        const PollStep& step = kPollSteps[(c + i) % kPollStepCount];
        // Odd requests read input registers and even ones read holding registers. Both must return
        // one whole round.
        const int function = i % 2 ? MODBUS_FC_READ_INPUT_REGISTERS : MODBUS_FC_READ_HOLDING_REGISTERS;
        const Reply reply = read_with(client.get(), function, step.first_register, step.words);
        const std::string fault = fault_of(reply, step);
        if (!fault.empty()) faults[c] = "request " + std::to_string(i) + ": " + fault;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  // The publisher stops only after every client is done, so rounds keep changing through every
  // read.
  reading = false;
  publisher.join();

  for (int c = 0; c < kClients; ++c) EXPECT_EQ(faults[c], "") << "client " << c;
  const auto counters = server.counters();
  EXPECT_EQ(counters.requests, static_cast<uint64_t>(kClients) * kRequestsPerClient);
  EXPECT_EQ(counters.connections_accepted, static_cast<uint64_t>(kClients));
  EXPECT_EQ(counters.connections_evicted + counters.connections_refused, 0u);
}

}  // namespace
}  // namespace modbus_tcp_test
