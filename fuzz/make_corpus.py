#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into fuzz/corpus/<target>/.

The seeds are small, valid starting points in the script format that
fuzz/fuzz_input.h reads (bytes, little-endian integers); the fuzzer mutates
copies of them. Run again after changing the script format:
    fuzz/make_corpus.py
"""
import json
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"

# Code selectors of read_request: 206, 210, 310, 320, 801, 803, any i32, any u16.
SEL = {206: 0, 210: 1, 310: 2, 320: 3, 801: 4, 803: 5}
SEL_I32, SEL_U16 = 6, 7
# Shape byte: input shape in bits 0-1, output shape in bits 2-3.
IN_EXACT, IN_NULL, IN_LEN = 0, 1, 2
OUT_CAP, OUT_NULL, OUT_NEGATIVE, OUT_SMALL = 0, 1, 2, 3


def u8(v):
    return struct.pack("<B", v)


def u16(v):
    return struct.pack("<H", v)


def i32(v):
    return struct.pack("<i", v)


def request(code, data=b"", out=OUT_CAP, cap=64, in_shape=IN_EXACT, in_len=None):
    head = u8(SEL[code]) if code in SEL else u8(SEL_I32) + i32(code)
    body = u8(in_shape | out << 2)
    if in_shape == IN_NULL:
        body += i32(in_len or 0)
    else:
        body += u16(len(data)) + data
        if in_shape == IN_LEN:
            body += i32(in_len)
    if out == OUT_NULL or out == OUT_NEGATIVE:
        body += i32(cap)
    elif out == OUT_SMALL:
        body += u8(cap)
    else:
        body += u16(cap)
    return head + body


def words(*values):
    return b"".join(u16(v) for v in values)


# Registers 14-16 and 20-99 of a plausible meter: ratios 10 and 40, 230 V,
# 5 A, 50 Hz, power factor 0.985, DI1 and DI3 set, counters as word pairs.
def sample_registers():
    regs = {r: (r * 257) & 0xFFFF for r in range(14, 100)}
    regs.update({14: 10, 15: 40, 16: 253, 20: 2300, 21: 2301, 22: 2299, 26: 500, 27: 501, 28: 499})
    regs.update({54: 985, 58: 0x0005, 59: 5000, 30: 0x0001, 31: 0x1170, 36: 0xFFFF, 37: 0xFA24})
    return regs


def record(regs, device_id=7, stamp=(2024, 3, 7, 9, 5, 30)):
    body = struct.pack("<I", device_id) + words(regs[14], regs[15], regs[16])
    body += words(*(regs[r] for r in range(20, 100)))
    year, month, day, hour, minute, second = stamp
    return body + struct.pack("<HBBBBB", year, month, day, hour, minute, second)


def extreme_record():
    regs = {r: 0 for r in range(14, 100)}
    regs.update({14: 0xFFFF, 15: 0xFFFF, 16: 0x8000})
    for r in range(20, 30):
        regs[r] = 0xFFFF
    for first in range(30, 54, 2):  # powers alternate the largest and most negative pair
        regs[first], regs[first + 1] = (0x7FFF, 0xFFFF) if first % 4 == 2 else (0x8000, 0x0000)
    for first in range(60, 100, 2):
        regs[first], regs[first + 1] = (0x8000, 0x0000) if first % 4 == 0 else (0x7FFF, 0xFFFF)
    regs.update({54: 0xFFFF, 58: 0xFFFF, 59: 0xFFFF})
    return record(regs, device_id=0xFFFFFFFF, stamp=(65535, 255, 255, 255, 255, 255))


MODE3 = {
    "appSetting": {"b_mode": "3"},
    "slave": 2,
    "thresholdSetting": {
        "Ua": {"SignalName": "A相电压", "NMAlarmID": "1001", "ID": "1", "SignalNumber": "1"},
        "Ib": {"ID": 2},
        "skipped": 5,
    },
}


def control_seeds():
    state_view = 2 << 2  # a round done and the view built
    state_round_mode2 = 1 << 2 | 1
    return {
        "view_text": u8(0) + request(801, cap=4096) + request(801, cap=16),
        "view_built": u8(state_view) + request(801, cap=4096) + request(803, cap=8) + request(803, out=OUT_SMALL, cap=3),
        "write_register": u8(1 << 2) + request(206, words(0x0100, 1234), out=OUT_NULL, cap=0) + request(900, cap=4),
        "write_registers": u8(1 << 2) + request(210, words(0x0200, 1, 2, 3)) + request(210, words(0x0200, 1) + b"\x07"),
        "write_short": u8(0) + request(206, b"\x01\x00\x02") + request(210, words(5)) + request(206, in_shape=IN_NULL),
        "signal_310": u8(state_round_mode2)
        + request(310, b'{"signal_id":"1"}')
        + request(320, b'{"signal_id":2}')
        + request(310, b"{"),
        "signal_320_mode1": u8(0) + request(320, b"not json") + request(320, in_shape=IN_NULL, in_len=-1),
        "report": u8(5 << 2) + request(0, cap=4) + request(1, out=OUT_SMALL, cap=3) + request(-7, out=OUT_NEGATIVE, cap=-1),
        "odd_buffers": u8(3 << 2)
        + request(801, out=OUT_NULL, cap=4096)
        + request(310, b'{"signal_id":1}', in_shape=IN_LEN, in_len=-5)
        + request(206, words(1, 2), in_shape=IN_LEN, in_len=3),
        # Nesting beyond the JSON reader's depth limit, where it throws.
        "deep_nesting_310": u8(0) + request(310, b"[" * 1100),
    }


def sequence_seeds():
    regs = sample_registers()
    round_op = u8(2) + b"".join(u16(regs[r]) for r in range(14, 100) if r < 17 or r >= 20)
    reply = lambda *ws: u8(1) + u8(len(ws)) + words(*ws)
    return {
        "round_view_value": round_op + u8(4) + u8(5) + u8(6) + i32(3) + u8(2) + b"Ua",
        "write_echo": round_op + u8(3) + request(206, words(0x0100, 7)) + u8(9) + u8(3) + request(900, cap=4),
        "round_by_hand": u8(0) + reply(10, 40) + reply(253) + reply(*range(10)) + u8(0) + reply(1, 2) + u8(4),
        "cache_then_round": u8(7) + u8(0) + record(regs) + u8(4) + u8(8) + u8(3) + round_op + u8(4),
        "signals": u8(8) + u8(2) + u8(3) + request(310, b'{"signal_id":"x"}') + u8(9) + u8(3) + request(320, b"[") + u8(1) + u8(1) + u16(16),
    }


def settings_seeds():
    return {
        "mode3.json": json.dumps(MODE3, ensure_ascii=False).encode(),
        "mode1.json": b'{"appSetting":{"b_mode":1},"slave":1}',
        "mode_text.json": b'{"appSetting":{"b_mode":"3x"},"thresholdSetting":{"k":{"NMAlarmID":[1],"ID":{"a":1},"SignalNumber":true}}}',
        "odd_types.json": b'{"appSetting":"3","thresholdSetting":[1,2],"b_mode":3}',
        "not_object.json": b"[3, {\"appSetting\": {\"b_mode\": 3}}]",
    }


def cache_seeds():
    good = record(sample_registers())
    return {
        "record": good,
        "record_extreme": extreme_record(),
        "short": good[:-1],
        "long": good + b"\x00",
    }


def runner_seeds():
    good = record(sample_registers())
    decode, settings_file = b"\x00", b"\x01"
    return {
        "decode_records": decode + good + extreme_record(),
        "decode_partial": decode + good + good[:10],
        "settings_mode3": settings_file + json.dumps(MODE3, ensure_ascii=False).encode(),
        "settings_not_object": settings_file + b"[1]",
        # Nesting beyond the JSON reader's depth limit, where it throws.
        "settings_deep_nesting": settings_file + b"[" * 1100,
    }


def main():
    targets = {
        "fuzz_runner": runner_seeds(),
        "fuzz_control": control_seeds(),
        "fuzz_sequence": sequence_seeds(),
        "fuzz_settings": settings_seeds(),
        "fuzz_cache": cache_seeds(),
    }
    for target, seeds in targets.items():
        folder = ROOT / target
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
