"""pymodbus's synchronous TCP client, as a SCADA script would use it.

Usage: pymodbus_client.py HOST PORT, requests on standard input one a line:
"FUNCTION UNIT ADDRESS COUNT [VALUE...]" (function 3, 4, 6 or 16; COUNT for
reads). Prints one line per request, in order, on one connection:
"words W..." (a read's words, a write's echoed register and value or count),
"exception CODE" or "failed TEXT".
"""
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse


def answer(client, function, unit, address, count, values):
    if function == 3:
        response = client.read_holding_registers(address, count, slave=unit)
    elif function == 4:
        response = client.read_input_registers(address, count, slave=unit)
    elif function == 6:
        response = client.write_register(address, values[0], slave=unit)
    else:
        response = client.write_registers(address, values, slave=unit)
    if isinstance(response, ExceptionResponse):
        return f"exception {response.exception_code}"
    if response.isError():
        return f"failed {response}"
    if function in (3, 4):
        words = response.registers
    elif function == 6:
        words = [response.address, response.value]
    else:
        words = [response.address, response.count]
    return "words " + " ".join(str(w) for w in words)


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    client = ModbusTcpClient(host, port=port, timeout=10, retries=0)
    if not client.connect():
        sys.exit(f"cannot connect to {host}:{port}")
    for line in sys.stdin:
        function, unit, address, count, *values = (int(field) for field in line.split())
        try:
            print(answer(client, function, unit, address, count, values), flush=True)
        except Exception as error:  # a client-side failure is a result too
            print(f"failed {error!r}", flush=True)
    client.close()


if __name__ == "__main__":
    main()
