// Small host types shared by the device classes.
#pragma once

#include <string>

// A threshold rule evaluated by the host's batch check. Devices of this
// plug-in never fill one; the layout is the host's.
struct rule_value {
  std::string key;
  double value = 0.0;
  int level = 0;
};

enum EnumParity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2, PARITY_MARK = 3, PARITY_SPACE = 4 };

class SMDController;
