/*
 * Decodes the 7-byte MBAP header as big-endian fields and writes reply frames that echo the
 * request's transaction and unit id, with protocol id 0.
 */
#include "runner/outputs/modbus_tcp/mbap.h"

namespace runner::modbus_tcp {

namespace {
uint16_t big_endian(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void put_big_endian(uint16_t value, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value & 0xFF));
}
}  // namespace

MbapHeader read_mbap_header(const uint8_t* bytes) {
  MbapHeader header;
  header.transaction = big_endian(bytes);
  header.protocol = big_endian(bytes + 2);
  header.length = big_endian(bytes + 4);
  header.unit = bytes[6];
  return header;
}

void append_frame(const MbapHeader& request, const std::vector<uint8_t>& pdu, std::vector<uint8_t>* out) {
  put_big_endian(request.transaction, out);
  put_big_endian(0, out);
  // The length counts the unit byte and the PDU: a 5-byte PDU gives 6, which makes a 12-byte
  // frame.
  put_big_endian(static_cast<uint16_t>(1 + pdu.size()), out);
  out->push_back(request.unit);
  out->insert(out->end(), pdu.begin(), pdu.end());
}

}  // namespace runner::modbus_tcp
