// Request codes of DeviceIoControl, and the steps a write or signal request
// leaves in step_.
#pragma once

constexpr int CMD_WRITE_REGISTER = 206;   // in: u16 register, u16 value
constexpr int CMD_WRITE_REGISTERS = 210;  // in: u16 first register, u16 values...
constexpr int CMD_SIGNAL_310 = 310;       // in: JSON text, passed on to the host
constexpr int CMD_SIGNAL_320 = 320;       // as 310; checked only outside mode 1
constexpr int CMD_GET_JSON_TEXT = 801;    // out: the view as compact JSON text
constexpr int CMD_GET_JSON_POINTER = 803; // out: the address of the view

// Write-echo results reported by every other code.
constexpr int kWriteNone = -1;      // no write yet, or its echo is pending
constexpr int kWriteMatched = 1;    // the meter echoed what was written
constexpr int kWriteMismatched = 3; // the echo differed

// The Modbus function code that a multiple-register write echoes.
constexpr int kWriteMultipleFunction = 16;
// The most registers one Modbus write of several registers can carry.
constexpr int kMaxWriteRegisters = 123;
