// Whether the text of a signal request (codes 310 and 320) is well-formed
// JSON for the host: what jsoncpp's Json::Reader (default features, comments
// collected) accepts in the "C" locale, whatever locale the host process has
// installed.
#pragma once

#include <string_view>

// jsoncpp converts every number with a fraction or an exponent through a
// string stream, that is through the process's global C++ locale: with a
// locale whose thousands separator is '.' (de_DE) it refuses 1.5, with one
// whose decimal point is ',' it reads 1.e as 1. Here the numbers are judged
// as the "C" locale reads them, and the reader only judges the structure.
// Text nested past the reader's depth limit (where it throws) is not
// well-formed.
bool is_well_formed_json(std::string_view text);
