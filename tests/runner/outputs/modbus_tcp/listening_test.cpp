// Where the server listens: loopback by default, an IPv4 or IPv6 address or a
// name, port 0 for a free port that port() reports; an address it cannot
// listen on, or limits below 1, are refused with the reason.
#include <gtest/gtest.h>

#include "runner/outputs/modbus_tcp/server.h"
#include "test_registers.h"

namespace modbus_tcp_test {
namespace {

using runner::modbus_tcp::Server;
using runner::modbus_tcp::ServerConfig;
using runner::modbus_tcp::ServerError;

TEST(Listening, ServesOnEachKindOfAddress) {
  const auto board = usual_board();
  for (const char* host : {"127.0.0.1", "::1", "localhost"}) {
    SCOPED_TRACE(host);
    ServerConfig config;
    config.host = host;
    Server server(config, *board);
    ASSERT_GT(server.port(), 0);
    // libmodbus's protocol-independent client, as for IPv6.
    const ModbusClient client(modbus_new_tcp_pi(host, std::to_string(server.port()).c_str()));
    modbus_set_slave(client.get(), kFreshUnit);
    ASSERT_EQ(modbus_connect(client.get()), 0) << modbus_strerror(errno);
    EXPECT_EQ(read_with(client.get(), MODBUS_FC_READ_INPUT_REGISTERS, 60, 10),
              Reply::of_words(words_of(kFreshTag, 60, 10)));
  }
}

TEST(Listening, RefusesWhatItCannotDo) {
  const auto board = usual_board();
  const Server taken(ServerConfig{}, *board);
  struct Case {
    const char* what;
    ServerConfig config;
    std::string says;
  };
  ServerConfig busy;
  busy.port = taken.port();
  ServerConfig unknown_host;
  unknown_host.host = "no-such-host.invalid";
  ServerConfig no_connections;
  no_connections.max_connections = 0;
  ServerConfig no_deadline;
  no_deadline.frame_deadline = std::chrono::milliseconds(0);
  const Case cases[] = {
      {"a port in use", busy, "cannot listen on 127.0.0.1:" + std::to_string(busy.port) + ": Address already in use"},
      {"an unknown host", unknown_host, "cannot listen on no-such-host.invalid:0: no such address"},
      {"no connections", no_connections, "at least 1"},
      {"no frame deadline", no_deadline, "at least 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Server server(c.config, *board);
      ADD_FAILURE() << "served";
    } catch (const ServerError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace modbus_tcp_test
