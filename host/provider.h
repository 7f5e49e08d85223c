// The host's factory classes. A plug-in's get_providers hands out providers;
// the host asks each for as many devices as it drives.
#pragma once

class SMDSPDevice;

class Provider {
 public:
  Provider() = default;
  virtual ~Provider();
};

class SMDSPDeviceProvider : public Provider {
 public:
  ~SMDSPDeviceProvider() override;
  // A new device; the caller owns it and deletes it through its virtual destructor.
  virtual SMDSPDevice* create() const = 0;
};
