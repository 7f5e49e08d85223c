#include "runner/meter/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "plugin/get_providers.h"
#include "runner/core/runner_error.h"

namespace runner {

namespace {

constexpr const char* kPluginFile = "libadw300.so";
constexpr const char* kEntryPoint = "get_providers";

std::string last_dl_error() {
  const char* error = dlerror();
  return error ? error : "unknown error";
}

}  // namespace

std::string default_plugin_path() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return kPluginFile;
  std::string dir(exe, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/'));

  // The build tree keeps a copy beside the program.
  std::string beside = dir + "/" + kPluginFile;
  if (::access(beside.c_str(), F_OK) == 0) return beside;

  // An installed program finds the plug-in where the install put it,
  // relative to its own folder, wherever the tree was installed to.
  std::string relative = ADW300_PLUGIN_FROM_BINDIR;
  while (relative.compare(0, 3, "../") == 0 && dir.rfind('/') != std::string::npos) {
    dir.erase(dir.rfind('/'));
    relative.erase(0, 3);
  }
  return dir + "/" + relative;
}

void Plugin::Unload::operator()(void* handle) const {
  dlclose(handle);
}

Plugin Plugin::load(const std::string& path) {
  Plugin plugin;
  plugin.library_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!plugin.library_) throw RunnerError("cannot load plug-in " + path + ": " + last_dl_error());

  // The host looks the entry point up unmangled, though it returns a C++ type.
  const auto get = reinterpret_cast<GetProvidersFn>(dlsym(plugin.library_.get(), kEntryPoint));
  if (!get) throw RunnerError("plug-in " + path + " lacks " + kEntryPoint + ": " + last_dl_error());

  plugin.providers_ = get();
  for (const auto& provider : plugin.providers_) {
    if (auto* factory = dynamic_cast<const SMDSPDeviceProvider*>(provider.get())) {
      plugin.factory_ = factory;
      break;
    }
  }
  if (!plugin.factory_) throw RunnerError("plug-in " + path + " provides no serial-port device");
  return plugin;
}

std::unique_ptr<SMDSPDevice> Plugin::create_device() const {
  return std::unique_ptr<SMDSPDevice>(factory_->create());
}

}  // namespace runner
