// The plug-in's device factory: one AcrelADW300 per meter the host drives.
#pragma once

#include "framework/host_framework.h"

class AcrelADW300Provider : public SMDSPDeviceProvider {
 public:
  ~AcrelADW300Provider() override;
  SMDSPDevice* create() const override;
};
