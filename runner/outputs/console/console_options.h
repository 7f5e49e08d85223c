// What the console prints on standard output, and how.
#pragma once

namespace runner {

// JSON: one object per line. Table: for people. CSV: a header, then a row
// per meter and completed round (the lines for people go to standard error
// then, so the output stays one table).
enum class OutputFormat { kJson, kTable, kCsv };

struct ConsoleOptions {
  OutputFormat format = OutputFormat::kJson;
  bool raw = false;  // --raw: each round's registers and raw words beside its values
  bool bom = false;  // --bom: CSV starts with a UTF-8 byte order mark
};

}  // namespace runner
