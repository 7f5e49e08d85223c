// The Modbus TCP server: SCADA systems, PLCs and building-management systems
// read the polled meters from the gateway, never as a second master on a line.
//
// Each meter is a unit id; its registers are those a polling round reads, at
// the meter's own addresses, holding the raw words of its last completed round
// (register_source.h); functions 03 and 04 read them alike. What is answered
// to which request: requests.h. Writes (06, 16) are refused with exception 01,
// or, with a WriteForwarder, handed to the gateway, which carries them out on
// the meter's line from its polling thread; the client then gets the meter's
// echo, the meter's exception, or 0B when the meter did not answer, its echo
// differed, or no outcome came within the write deadline (the write may still
// be carried out after that).
//
// One thread at a lower CPU priority than the polling threads serves every
// client with poll() over non-blocking sockets, reading whatever bytes arrive
// and answering each MBAP frame once it is whole: a slow or stalled client
// holds nothing but its own connection, and a forwarded write holds only the
// connection it came on (that client's further requests wait, in order).
// libmodbus's own server loop (modbus_receive) blocks until a whole frame is
// in and serves one fixed register mapping, so the frames are assembled and
// answered here; libmodbus gives the listening socket and the protocol's
// constants.
//
// Limits (ServerConfig): connections overall and per client address, with
// silent or idle ones giving way to new ones (admission.h); a connection with
// no whole request for idle_timeout is closed; a request must be whole within
// frame_deadline of its first byte or the connection is closed; an invalid
// MBAP header (protocol id not 0, length not 2-254) closes the connection;
// replies not taken by the client stop the reading of its requests.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "runner/outputs/modbus_tcp/counters.h"
#include "runner/outputs/modbus_tcp/listener.h"
#include "runner/outputs/modbus_tcp/register_source.h"
#include "runner/outputs/modbus_tcp/write_forwarder.h"

namespace runner::modbus_tcp {

struct ServerConfig {
  // A name, an IPv4 or an IPv6 address (without brackets); "0.0.0.0" or "::"
  // for every interface. Port 0 takes a free port (Server::port()).
  std::string host = "127.0.0.1";
  int port = 0;

  int max_connections = 16;
  int max_connections_per_address = 4;
  std::chrono::milliseconds idle_timeout{60'000};
  std::chrono::milliseconds frame_deadline{5'000};
  // From a forwarded write's arrival to its 0B answer when the gateway has
  // reported nothing: a round on a slow line and the write itself fit in it.
  std::chrono::milliseconds write_deadline{10'000};
  // The server thread's nice value: it yields the CPU to the polling threads.
  int niceness = 10;
};

class Server {
 public:
  // Listens and starts serving. Without a forwarder writes are refused (01).
  // The source and the forwarder must outlive the server. Throws ServerError
  // when it cannot listen, and for limits below 1.
  Server(const ServerConfig& config, const RegisterSource& source, WriteForwarder* forwarder = nullptr);
  // Stops serving and closes every connection.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  ServerCounters counters() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace runner::modbus_tcp
