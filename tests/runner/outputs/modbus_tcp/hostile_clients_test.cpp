// Clients a plant network has: silent ones, slow and partial frames, many
// connections from one address, garbage and bad MBAP lengths, a client that
// never reads its replies. With 40 of a kind open, a well-behaved libmodbus
// client still gets its words; with short limits, each kind is cut off for
// its own reason.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runner/outputs/modbus_tcp/server.h"
#include "test_registers.h"

namespace modbus_tcp_test {
namespace {

using runner::modbus_tcp::Fd;
using runner::modbus_tcp::Server;
using runner::modbus_tcp::ServerConfig;
using runner::modbus_tcp::ServerCounters;

constexpr int kHostileConnections = 40;
constexpr const char* kWellBehavedAddress = "127.0.0.1";

// A read of registers 14-15 from unit 1, transaction 1.
const std::vector<uint8_t> kReadRequest = {0, 1, 0, 0, 0, 6, kFreshUnit, 3, 0, 14, 0, 2};
// A read of registers 20-99: 169 bytes back for 12 sent.
const std::vector<uint8_t> kLargeReadRequest = {0, 2, 0, 0, 0, 6, kFreshUnit, 3, 0, 20, 0, 80};

struct Hostile {
  const char* name;
  bool one_address;           // all from the well-behaved client's own address
  std::vector<uint8_t> sent;  // right after connecting
  bool trickles;              // then the request's next byte every 50 ms
  uint64_t ServerCounters::*cut_off_as;
};

void PrintTo(const Hostile& hostile, std::ostream* out) {
  *out << hostile.name;
}

std::vector<uint8_t> repeated(const std::vector<uint8_t>& bytes, int times) {
  std::vector<uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

const Hostile kHostiles[] = {
    {"silent", false, {}, false, &ServerCounters::connections_closed_idle},
    {"slow_header", false, {kReadRequest.front()}, true, &ServerCounters::connections_closed_deadline},
    {"partial_header", false, {0, 1, 0, 0}, false, &ServerCounters::connections_closed_deadline},
    {"partial_frame", false, {0, 1, 0, 0, 0, 6, kFreshUnit, 3, 0}, false, &ServerCounters::connections_closed_deadline},
    {"one_address", true, {}, false, &ServerCounters::connections_closed_idle},
    {"garbage", false, std::vector<uint8_t>(64, 0xA5), false, &ServerCounters::connections_closed_malformed},
    {"length_0", false, {0, 1, 0, 0, 0, 0, 1}, false, &ServerCounters::connections_closed_malformed},
    {"length_1", false, {0, 1, 0, 0, 0, 1, 1, 3}, false, &ServerCounters::connections_closed_malformed},
    {"length_255", false, {0, 1, 0, 0, 0, 255, 1, 3}, false, &ServerCounters::connections_closed_malformed},
    {"never_reads_replies", false, repeated(kLargeReadRequest, 300), false, &ServerCounters::connections_closed_idle},
};

// A connection from `source` (any 127.x.y.z is this machine's loopback),
// having sent `bytes`: few enough that the socket takes them at once, so a
// kind sends whole frames or the part it means to.
Fd connect_from(const std::string& source, int port, const std::vector<uint8_t>& bytes) {
  Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Little room for replies: a client that does not read them soon leaves
  // the server holding them.
  const int receive_buffer = 2048;
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << source;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
  if (!bytes.empty()) {
    EXPECT_EQ(send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT),
              static_cast<ssize_t>(bytes.size()));
  }
  return fd;
}

// Forty connections of one kind, trickling when the kind does, until destroyed.
class HostileCrowd {
 public:
  HostileCrowd(const Hostile& kind, int port) {
    for (int i = 0; i < kHostileConnections; ++i) {
      const std::string source = kind.one_address ? kWellBehavedAddress : "127.0.0." + std::to_string(2 + i);
      fds_.push_back(connect_from(source, port, kind.sent));
    }
    if (kind.trickles) trickler_ = std::thread([this] { trickle(); });
  }
  ~HostileCrowd() {
    stop_ = true;
    if (trickler_.joinable()) trickler_.join();
  }

 private:
  void trickle() {
    // The first byte went with the connecting.
    for (std::size_t i = 1; !stop_; ++i) {
      for (const Fd& fd : fds_) send(fd.get(), &kReadRequest[i % kReadRequest.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::vector<Fd> fds_;
  std::atomic<bool> stop_{false};
  std::thread trickler_;
};

class HostileClients : public ::testing::TestWithParam<Hostile> {
 protected:
  std::unique_ptr<runner::modbus_tcp::RegisterBoard> board_ = usual_board();
};

TEST_P(HostileClients, DoNotKeepAWellBehavedClientOut) {
  Server server(ServerConfig{}, *board_);  // the documented limits
  const HostileCrowd crowd(GetParam(), server.port());
  const ModbusClient client = connect_client(server.port(), kFreshUnit);
  EXPECT_EQ(read_with(client.get(), MODBUS_FC_READ_HOLDING_REGISTERS, 14, 2),
            Reply::of_words(words_of(kFreshTag, 14, 2)));
  EXPECT_LE(server.counters().connections_current, 16u);
}

TEST_P(HostileClients, AreCutOffForTheirOwnReason) {
  ServerConfig config;
  // A trickling client is idle from its connecting, its frame's deadline runs
  // from its first byte: the deadline is the shorter, so that it is what ends
  // a partial frame.
  config.idle_timeout = std::chrono::milliseconds(1000);
  config.frame_deadline = std::chrono::milliseconds(300);
  Server server(config, *board_);
  const HostileCrowd crowd(GetParam(), server.port());

  // Each one is closed: for its own reason, or to make room for another.
  const auto deadline = MonoClock::now() + std::chrono::seconds(30);
  ServerCounters counters = server.counters();
  while ((counters.connections_accepted < kHostileConnections || counters.connections_current > 0) &&
         MonoClock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    counters = server.counters();
  }
  EXPECT_EQ(counters.connections_accepted, static_cast<uint64_t>(kHostileConnections));
  EXPECT_EQ(counters.connections_current, 0u);
  EXPECT_GT(counters.*GetParam().cut_off_as, 0u);
  EXPECT_EQ(counters.*GetParam().cut_off_as + counters.connections_evicted, static_cast<uint64_t>(kHostileConnections));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileClients, ::testing::ValuesIn(kHostiles),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace modbus_tcp_test
