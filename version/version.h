// What a program reports as its version: the project's version and the exact
// source revision it was built from.
#pragma once

#include <string>

namespace version {

// The project's version, e.g. "1.0".
const char* project_version();

// `git describe --always --dirty` of the source tree at build time (the full
// commit id, "-dirty" with uncommitted changes), or "unknown".
const char* source_revision();

// "<program> <project version> (<source revision>)", e.g.
// "adw300-host 1.0 (e6848fb2c3...)": the --version line of every program and
// the runner's software version on Home Assistant's device page.
std::string version_line(const std::string& program);

}  // namespace version
