// Writes the seed corpus of every fuzz target: small, valid starting points
// in the scripts the targets read (script_format.h), which the fuzzer then
// mutates. scripts/fuzz runs it into each run's corpus folder.
//   fuzz_corpus_writer DIR      writes DIR/<target>/<seed>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <stdexcept>
#include <vector>

#include <json/value.h>
#include <json/writer.h>

#include "adw300/record.h"
#include "fuzz/script_format.h"
#include "tests/support/record_layout.h"

#ifdef ADW300_STORE_SEEDS
#include <sqlite3.h>

#include <cstdlib>
#include <iterator>
#include <utility>

#include "runner/store/store.h"
#endif

namespace {

using Bytes = std::string;
using Seeds = std::map<std::string, Bytes>;

// Takes the low 8 bits of v as one byte; u16 and i32 build on it, so every multi-byte value in a
// seed is little-endian, the order FuzzInput reads back.
Bytes u8(unsigned v) { return Bytes(1, static_cast<char>(v)); }
// Low byte first: 0x1234 becomes the bytes 0x34, 0x12.
Bytes u16(unsigned v) { return u8(v & 0xFF) + u8((v >> 8) & 0xFF); }
// Writes the two's-complement bits, low half first: -5 is 0xFFFFFFFB and becomes FB FF FF FF,
// which FuzzInput::i32 turns back into -5.
Bytes i32(int32_t v) {
  const auto bits = static_cast<uint32_t>(v);
  return u16(bits & 0xFFFF) + u16(bits >> 16);
}
// Concatenates the values as 16-bit words, in the given order; values above 0xFFFF lose their high
// bits.
Bytes words(std::initializer_list<unsigned> values) {
  Bytes out;
  for (unsigned v : values) out += u16(v);
  return out;
}

// A read_request script: the code, then the shapes of input and output.
struct Request {
  int code;
  Bytes data;
  // The defaults give a 64-byte output buffer and an input exactly as long as data, so most seeds
  // need only a code and data.
  script::OutShape out = script::kOutCapacity;
  int cap = 64;
  script::InShape in = script::kInExact;
  int in_len = 0;
};

// Builds the header and then the body. A code found among the six kRequestCodes is written as its
// index in one byte. Any other code is written as kAnyCodeI32 followed by four bytes. For example,
// 900 and -7 take the longer form.
Bytes request(const Request& r) {
  Bytes head;
  int selector = -1;
  for (int i = 0; i < 6; ++i)
    if (script::kRequestCodes[i] == r.code) selector = i;
  head = selector >= 0 ? u8(static_cast<unsigned>(selector)) : u8(script::kAnyCodeI32) + i32(r.code);
  // << binds tighter than |, so the input shape fills the low two bits and the output shape starts
  // at bit 2.
  Bytes body = u8(r.in | r.out << 2);
  // A null input carries only its claimed length, which may be anything, including -1.
  if (r.in == script::kInNull) {
    body += i32(r.in_len);
  } else {
    // Otherwise the data goes out behind a 16-bit length. kInLength adds a separate 32-bit length
    // that can disagree with the data, such as -5, or 3 for four bytes.
    body += u16(static_cast<unsigned>(r.data.size())) + r.data;
    if (r.in == script::kInLength) body += i32(r.in_len);
  }
  // The body must follow the width that read_request expects for each output shape: 32 bits for
  // null or negative capacities, one byte for small ones, and 16 bits otherwise.
  if (r.out == script::kOutNull || r.out == script::kOutNegative) {
    body += i32(r.cap);
  } else if (r.out == script::kOutSmall) {
    body += u8(static_cast<unsigned>(r.cap));
  } else {
    body += u16(static_cast<unsigned>(r.cap));
  }
  return head + body;
}

using Registers = std::map<int, unsigned>;

// Registers 14-16 and 20-99 of a plausible meter: ratios 10 and 40, 230 V,
// 5 A, 50 Hz, power factor 0.985, DI1 and DI3 set, counters as word pairs.
Registers sample_registers() {
  Registers regs;
  // Fills every record register with a distinct word, so misplaced bytes show. For example,
  // register 20 gets 20*257 = 5140 (0x1414) before the fixed values below override it.
  for (int r = kFirstRecordRegister; r <= kLastRecordRegister; ++r)
    if (is_record_register(r)) regs[r] = (static_cast<unsigned>(r) * 257) & 0xFFFF;
  // Pairs are written first word high, as extreme_record's largest pair shows. So 30/31 hold
  // 0x00011170 = 70000, and 36/37 hold 0xFFFFFA24 = -1500 as a signed value. 58 = 0x0005 sets bits
  // 0 and 2.
  const Registers fixed = {{14, 10},     {15, 40},   {16, 253},    {20, 2300},   {21, 2301}, {22, 2299},
                           {26, 500},    {27, 501},  {28, 499},    {54, 985},    {58, 0x0005}, {59, 5000},
                           {30, 0x0001}, {31, 0x1170}, {36, 0xFFFF}, {37, 0xFA24}};
  for (const auto& [r, v] : fixed) regs[r] = v;
  return regs;
}

// Starts from a zeroed record. Each register's low 16 bits are copied, in host byte order, to that
// register's offset in the record. The whole struct is returned as raw bytes,
// sizeof(AcrelADW300_Data_t) long.
Bytes record(const Registers& regs, uint32_t device_id = 7, TTime stamp = {2024, 3, 7, 9, 5, 30}) {
  AcrelADW300_Data_t rec{};
  rec.device_id = device_id;
  for (const auto& [r, value] : regs) {
    const auto word = static_cast<uint16_t>(value);
    std::memcpy(reinterpret_cast<unsigned char*>(&rec) + record_offset_of_register(r), &word, sizeof word);
  }
  rec.update_time = stamp;
  return Bytes(reinterpret_cast<const char*>(&rec), sizeof rec);
}

Bytes extreme_record() {
  Registers regs = sample_registers();
  // Zeroing first keeps every register present, so the record below writes each one.
  for (auto& entry : regs) entry.second = 0;
  regs[14] = regs[15] = 0xFFFF;
  regs[16] = 0x8000;
  for (int r = 20; r < 30; ++r) regs[r] = 0xFFFF;
  // Powers and counters alternate the largest and the most negative pair.
  for (int first = 30; first < 54; first += 2) {
    const bool high = first % 4 == 2;
    regs[first] = high ? 0x7FFF : 0x8000;
    regs[first + 1] = high ? 0xFFFF : 0x0000;
  }
  for (int first = 60; first < 100; first += 2) {
    const bool low = first % 4 == 0;
    regs[first] = low ? 0x8000 : 0x7FFF;
    regs[first + 1] = low ? 0x0000 : 0xFFFF;
  }
  regs[54] = regs[58] = regs[59] = 0xFFFF;
  // The device id and every stamp field are set to their largest values.
  return record(regs, 0xFFFFFFFF, {65535, 255, 255, 255, 255, 255});
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// Mode 3 settings mixing types: b_mode is a string, one threshold entry has string fields, Ib's ID
// is an integer, and "skipped" is not an object at all.
Json::Value mode3_settings() {
  Json::Value s;
  s["appSetting"]["b_mode"] = "3";
  s["slave"] = 2;
  Json::Value& ua = s["thresholdSetting"]["Ua"];
  ua["SignalName"] = "A相电压";
  ua["NMAlarmID"] = "1001";
  ua["ID"] = "1";
  ua["SignalNumber"] = "1";
  s["thresholdSetting"]["Ib"]["ID"] = 2;
  s["thresholdSetting"]["skipped"] = 5;
  return s;
}

Seeds control_seeds() {
  // The state byte: the reporting mode in bits 0-1, the device's history in bits 2-4.
  const unsigned view_built = 2 << 2;
  const unsigned round_in_mode2 = 1 << 2 | 1;
  // Each seed is a state byte followed by requests. For example, 5<<2 is "a write echoed as
  // expected", 3<<2 is "a round abandoned half-way" and 1<<2 is "after one round".
  return {
      {"view_text", u8(0) + request({801, "", script::kOutCapacity, 4096}) + request({801, "", script::kOutCapacity, 16})},
      {"view_built", u8(view_built) + request({801, "", script::kOutCapacity, 4096}) +
                         request({803, "", script::kOutCapacity, 8}) + request({803, "", script::kOutSmall, 3})},
      {"write_register",
       u8(1 << 2) + request({206, words({0x0100, 1234}), script::kOutNull, 0}) + request({900, "", script::kOutCapacity, 4})},
      {"write_registers", u8(1 << 2) + request({210, words({0x0200, 1, 2, 3})}) + request({210, words({0x0200, 1}) + "\x07"})},
      {"write_short", u8(0) + request({206, Bytes("\x01\x00\x02", 3)}) + request({210, words({5})}) +
                          request({206, "", script::kOutCapacity, 64, script::kInNull})},
      {"signal_310", u8(round_in_mode2) + request({310, R"({"signal_id":"1"})"}) + request({320, R"({"signal_id":2})"}) +
                         request({310, "{"})},
      {"signal_320_mode1",
       u8(0) + request({320, "not json"}) + request({320, "", script::kOutCapacity, 64, script::kInNull, -1})},
      {"report", u8(5 << 2) + request({0, "", script::kOutCapacity, 4}) + request({1, "", script::kOutSmall, 3}) +
                     request({-7, "", script::kOutNegative, -1})},
      {"odd_buffers", u8(3 << 2) + request({801, "", script::kOutNull, 4096}) +
                          request({310, R"({"signal_id":1})", script::kOutCapacity, 64, script::kInLength, -5}) +
                          request({206, words({1, 2}), script::kOutCapacity, 64, script::kInLength, 3})},
      // Nesting beyond the JSON reader's depth limit, where it throws.
      {"deep_nesting_310", u8(0) + request({310, std::string(1100, '[')})},
  };
}

Seeds sequence_seeds() {
  const Registers regs = sample_registers();
  // std::map iterates in ascending register order, so the round's words follow in the same order
  // as the registers.
  Bytes round = u8(script::kRound);
  for (const auto& [r, value] : regs) round += u16(value);  // 14-16 and 20-99, in order
  // A reply op is its tag, a one-byte word count, then the words; a count above 255 would wrap.
  const auto reply = [](std::initializer_list<unsigned> ws) {
    return u8(script::kReply) + u8(static_cast<unsigned>(ws.size())) + words(ws);
  };
  const Bytes op_request = u8(script::kRequest);
  return {
      {"round_view_value", round + u8(script::kViewText) + u8(script::kViewPointer) + u8(script::kGetValue) + i32(3) +
                               u8(2) + "Ua"},
      {"write_echo", round + op_request + request({206, words({0x0100, 7})}) + u8(script::kEcho) + op_request +
                         request({900, "", script::kOutCapacity, 4})},
      {"round_by_hand", u8(script::kRefresh) + reply({10, 40}) + reply({253}) + reply({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) +
                            u8(script::kRefresh) + reply({1, 2}) + u8(script::kViewText)},
      {"cache_then_round", u8(script::kCache) + u8(0) + record(regs) + u8(script::kViewText) + u8(script::kSettings) +
                               u8(3) + round + u8(script::kViewText)},
      {"signals", u8(script::kSettings) + u8(2) + op_request + request({310, R"({"signal_id":"x"})"}) +
                      u8(script::kEcho) + op_request + request({320, "["}) + reply({16})},
      // A round, a minute and a second later a value query times out; the
      // next round rebuilds the view.
      {"clock", round + u8(script::kClock) + u8(61) + u8(script::kGetValue) + i32(0) + u8(0) + round +
                    u8(script::kViewText)},
  };
}

// Each seed is the whole settings file as JSON text, with no op bytes.
Seeds settings_seeds() {
  return {
      {"mode3.json", compact(mode3_settings())},
      {"mode1.json", R"({"appSetting":{"b_mode":1},"slave":1})"},
      {"mode_text.json",
       R"({"appSetting":{"b_mode":"3x"},"thresholdSetting":{"k":{"NMAlarmID":[1],"ID":{"a":1},"SignalNumber":true}}})"},
      {"odd_types.json", R"({"appSetting":"3","thresholdSetting":[1,2],"b_mode":3})"},
      {"not_object.json", R"([3, {"appSetting": {"b_mode": 3}}])"},
      // An integer from 2^63 on, which jsoncpp holds but will not give as an Int64 (finding 3).
      {"slave_beyond_int64.json", R"({"appSetting":{"b_mode":1},"slave":10000000000000000000})"},
  };
}

// The short and long seeds are one byte off the record size, giving the refused wrong-length case
// from a valid start.
Seeds cache_seeds() {
  const Bytes good = record(sample_registers());
  return {
      {"record", good},
      {"record_extreme", extreme_record()},
      {"short", good.substr(0, good.size() - 1)},
      {"long", good + u8(0)},
  };
}

Seeds runner_seeds() {
  const Bytes good = record(sample_registers());
  const Bytes decode = u8(script::kDecode);
  const Bytes settings_file = u8(script::kSettingsFile);
  return {
      {"decode_records", decode + good + extreme_record()},
      {"decode_partial", decode + good + good.substr(0, 10)},
      {"settings_mode3", settings_file + compact(mode3_settings())},
      {"settings_not_object", settings_file + "[1]"},
      // Nesting beyond the JSON reader's depth limit, where it throws.
      {"settings_deep_nesting", settings_file + std::string(1100, '[')},
  };
}

#ifdef ADW300_STORE_SEEDS
void exec(sqlite3* db, const char* sql) {
  // The error text names the failing SQL.
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db));
}

enum class Journal { kRollback, kWal };

// A store as `adw300-host --store` writes it (the runner's own store code),
// then rewritten with small pages so that the seed stays small. Each round
// is (slave, record bytes); a record shorter than a whole one is cut after
// the store took it, since the store itself refuses nothing shorter.
Bytes store_file(const std::vector<std::pair<int, Bytes>>& rounds, Journal journal) {
  std::string dir = "/tmp/corpus_writer.XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, which is why dir is passed as writable data.
  if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  const std::string path = dir + "/store.sqlite";
  {
    // The block closes the Store before sqlite3 opens the same file directly below.
    runner::Store store(path, runner::Store::Access::kWrite);
    // Rounds are stamped one second (1000 ms) apart in append order.
    int64_t received_ms = 1700000000000;
    for (const auto& [slave, bytes] : rounds) {
      runner::RoundRecord round;
      round.slave = slave;
      round.name = slave == 3 ? "feeder 3" : "";
      round.received_ms = received_ms;
      received_ms += 1000;
      // At most a whole record is copied; shorter input fills only its prefix.
      std::memcpy(round.record.data(), bytes.data(), std::min(bytes.size(), round.record.size()));
      store.append(round);
    }
  }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Round i is cut by id i + 1, relying on the store numbering rows 1, 2, ... in append order.
  // Whole records are skipped; a 100-byte one becomes substr(record, 1, 100).
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    if (rounds[i].second.size() >= sizeof(AcrelADW300_Data_t)) continue;
    const std::string cut = "UPDATE round SET record = substr(record, 1, " + std::to_string(rounds[i].second.size()) +
                            ") WHERE id = " + std::to_string(i + 1);
    exec(db, cut.c_str());
  }
  // Leaving WAL first lets VACUUM rebuild the file with the new 512-byte page size, which SQLite
  // does not change while in WAL mode.
  exec(db, "PRAGMA journal_mode = DELETE; PRAGMA page_size = 512; VACUUM;");
  // The WAL setting is kept in the database header, so the seed opens in WAL mode after close.
  if (journal == Journal::kWal) exec(db, "PRAGMA journal_mode = WAL");
  sqlite3_close(db);
  std::ifstream file(path, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The -wal and -shm names are removed too, if present; failures to remove are ignored.
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  rmdir(dir.c_str());
  return bytes;
}

// export's input: the first byte picks the format (0 JSON lines, 1 CSV, 2 table).
Seeds store_seeds() {
  const Bytes good = record(sample_registers());
  const Bytes json_lines = u8(0), csv = u8(1), table = u8(2);
  // Built once, because not_a_store reuses its first 100 bytes, the size of the SQLite file
  // header.
  const Bytes two_meters = store_file({{1, good}, {3, extreme_record()}}, Journal::kRollback);
  return {
      {"store_two_meters", json_lines + two_meters},
      {"store_csv", csv + store_file({{1, good}}, Journal::kRollback)},
      {"store_wal_table", table + store_file({{3, good}}, Journal::kWal)},
      {"store_short_record", json_lines + store_file({{1, good.substr(0, 100)}}, Journal::kRollback)},
      // The SQLite header and nothing of a database after it.
      {"not_a_store", json_lines + two_meters.substr(0, 100)},
  };
}
#endif

bool make_dir(const std::string& path) {
  // An existing path counts as success, even if it is a plain file; writing into it then fails
  // below.
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2; failures to create or write exit with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  // Every seed is built before any folder is made; store seeds also create and remove temporary
  // files.
  const std::map<std::string, Seeds> targets = {
      {"fuzz_cache", cache_seeds()},       {"fuzz_control", control_seeds()}, {"fuzz_runner", runner_seeds()},
      {"fuzz_sequence", sequence_seeds()}, {"fuzz_settings", settings_seeds()},
#ifdef ADW300_STORE_SEEDS
      {"fuzz_store", store_seeds()},
#endif
  };
  if (!make_dir(root)) {
    std::fprintf(stderr, "cannot create %s: %s\n", root.c_str(), std::strerror(errno));
    return 1;
  }
  // Each target gets DIR/<target>; seed files of the same name are overwritten.
  for (const auto& [target, seeds] : targets) {
    const std::string folder = root + "/" + target;
    if (!make_dir(folder)) {
      std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
      return 1;
    }
    for (const auto& [name, bytes] : seeds) {
      std::ofstream out(folder + "/" + name, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // The first failed write stops the run, leaving the files already written in place.
      if (!out) {
        std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
        return 1;
      }
    }
  }
  return 0;
}
