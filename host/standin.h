// Stand-in host only: how our own host wires a device to a line and to what
// records its effects. The framework's classes know nothing of this; the
// stand-in keeps each device's wiring by the device's address, from the
// first call below until the device is destroyed. The plug-in never includes
// this file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "host/sp_modbus.h"
#include "host/types.h"

struct ModbusRequest {
  enum Function : uint8_t { kReadHolding = 3, kWriteSingle = 6, kWriteMultiple = 16 };
  Function function = kReadHolding;
  int start = 0;
  int count = 0;                 // registers read or written; 1 for a single write
  std::vector<uint16_t> values;  // written values, empty for reads
};

// The request side of the master: the runner sends these down a real line,
// tests answer them by hand.
class ModbusTransport {
 public:
  virtual ~ModbusTransport() = default;
  virtual void submit(const ModbusRequest& request) = 0;
};

// Everything the stand-in framework does on a device's behalf, reported as it
// happens. Defaults do nothing; DoBatchCheckThreshold and the base
// DeviceIoControl return what the observer says.
class HostObserver {
 public:
  virtual ~HostObserver() = default;
  virtual void on_send_sp(int /*data_id*/, const unsigned char* /*bytes*/, unsigned int /*len*/, bool /*flag*/) {}
  virtual void on_save_history(const unsigned char* /*bytes*/, unsigned int /*len*/) {}
  virtual bool on_batch_check(const std::vector<rule_value>& /*rules*/) { return false; }
  virtual void on_reset() {}
  virtual void on_open_port() {}
  virtual void on_refresh_status() {}
  virtual void on_init_setting(const Json::Value& /*settings*/) {}
  virtual int on_device_io_control(int /*code*/, const void* /*in*/, int /*in_len*/, void* /*out*/, int /*out_cap*/,
                                   int& /*out_len*/) {
    return 0;
  }
};

namespace standin {

// Where the device's effects are reported (null: nowhere).
void set_observer(const SMDVDevice& device, HostObserver* observer);
// Where the device's Modbus requests go (null: they are dropped).
void set_transport(const SPModbus& device, ModbusTransport* transport);
// The slave address the device's master talks to and expects in replies: 1
// until set here or by "slave" (1-247) in the settings passed to InitSetting.
void set_slave(const SPModbus& device, int slave);
int slave_of(const SPModbus& device);

// The time the stand-in packs into records (get_ttime) on the calling thread,
// in place of the device's reading of its clock, while `local_time` is set;
// null: the device's own. A host that runs its devices on a simulated clock
// (adw300-host simulate-history) points it at that clock's local time, so
// the records carry the simulated time as the real host's would carry its
// own.
void set_stamp_time(const boost::posix_time::ptime* local_time);

// A Modbus RTU frame as it crosses the line: slave address, function code,
// data, CRC (low byte first).
struct Frame {
  std::array<unsigned char, 256> bytes{};  // the longest RTU frame
  std::size_t size = 0;

  unsigned char* data() { return bytes.data(); }
  unsigned int length() const { return static_cast<unsigned int>(size); }
};

// The meter's reply to `request`, as `slave` sends it. For a read, `words`
// are the registers (at most 125 are sent); for a single write the echoed
// value is words[0] and for a multiple write the echoed register count is
// words[0], each the request's own when `words` is empty.
Frame reply_frame(int slave, const ModbusRequest& request, const uint16_t* words, std::size_t count);

// Hands the device's master the reply frame to `request`, from the device's
// own slave address: what arrives on the line when the meter answers.
// Returns what process returns.
int answer(SPModbus& device, const ModbusRequest& request, const std::vector<uint16_t>& words);

}  // namespace standin
