// Foreign declarations of the factory classes (see smd_types.h).
#pragma once

class SMDSPDevice;

class Provider {
 public:
  virtual ~Provider() {}
};

class SMDSPDeviceProvider : public Provider {
 public:
  virtual ~SMDSPDeviceProvider() {}
  virtual SMDSPDevice* create() const = 0;
};
