// The Modbus clients users run, as programs: mbpoll and a pymodbus script,
// each started with posix_spawn and, if it outlives a generous deadline,
// killed by its process id.
#pragma once

#include <string>
#include <vector>

#include "test_registers.h"

namespace modbus_tcp_test {

struct ProgramRun {
  int status = -1;  // exit status; -1 when killed or not started
  std::string out;
  std::string err;
};

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input = "");

// One request as a client program sends it.
struct ClientRequest {
  int function = 0;  // 3, 4, 6 or 16
  int unit = 0;
  uint16_t address = 0;
  uint16_t count = 0;            // reads
  std::vector<uint16_t> values;  // writes
};

// mbpoll -m tcp, one run per request.
Reply mbpoll_request(int port, const ClientRequest& request);

// pymodbus's ModbusTcpClient, all requests on one connection, in order.
std::vector<Reply> pymodbus_requests(int port, const std::vector<ClientRequest>& requests);

}  // namespace modbus_tcp_test
