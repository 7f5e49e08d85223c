// The same requests through each real client program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "programs.h"

namespace modbus_tcp_test {

// Tests run once per kind, so every request table is checked through both client programs.
enum class ClientKind { kMbpoll, kPymodbus };

inline std::string name_of(ClientKind kind) {
  return kind == ClientKind::kMbpoll ? "mbpoll" : "pymodbus";
}

inline void PrintTo(ClientKind kind, std::ostream* out) {
  *out << name_of(kind);
}

// pymodbus takes the whole list in one run, while mbpoll is run once per request; either way
// replies[i] answers requests[i].
inline std::vector<Reply> ask(ClientKind kind, int port, const std::vector<ClientRequest>& requests) {
  if (kind == ClientKind::kPymodbus) return pymodbus_requests(port, requests);
  std::vector<Reply> replies;
  for (const ClientRequest& request : requests) replies.push_back(mbpoll_request(port, request));
  return replies;
}

constexpr ClientKind kClientKinds[] = {ClientKind::kMbpoll, ClientKind::kPymodbus};

}  // namespace modbus_tcp_test
