// The plug-in as the controller loads it: dlopen, get_providers, one device
// per meter from the provider.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/device.h"
#include "host/provider.h"

namespace runner {

// libadw300.so in the directory of the running executable when it is there
// (the build tree); else the installed plug-in, found from the executable's
// folder as the install rules place both (ADW300_PLUGIN_FROM_BINDIR, e.g.
// "../lib/x86_64-linux-gnu/adw300/libadw300.so").
std::string default_plugin_path();

class Plugin {
 public:
  // Throws RunnerError when the file cannot be loaded, lacks get_providers
  // or hands out no device provider.
  static Plugin load(const std::string& path);

  // A new device, owned by the caller. Every device must be destroyed
  // before the Plugin: its code lives in the library.
  std::unique_ptr<SMDSPDevice> create_device() const;

 private:
  struct Unload {
    void operator()(void* handle) const;
  };
  // Declared first, so the providers (whose code is in the library) go
  // before the library is unloaded.
  std::unique_ptr<void, Unload> library_;
  std::vector<std::shared_ptr<Provider>> providers_;
  const SMDSPDeviceProvider* factory_ = nullptr;
};

}  // namespace runner
