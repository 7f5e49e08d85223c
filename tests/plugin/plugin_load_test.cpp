// Loads the built plug-in the way the controller does and drives one meter
// through a whole round with the stand-in framework of this executable.
#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "host/recorder.h"
#include "host/round_driver.h"
#include "host/sp_modbus.h"
#include "plugin/get_providers.h"

namespace {

struct Library {
  void* handle = dlopen(ADW300_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle) dlclose(handle);
  }
};

// The readable name of an object's dynamic type. The plug-in's classes are
// hidden, so the type can only be recognised by its name.
std::string dynamic_type_name(const Provider& provider) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(provider).name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : typeid(provider).name();
  std::free(name);
  return text;
}

TEST(PluginLoad, EachCallHandsOutOneNewMeterProvider) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto get = reinterpret_cast<GetProvidersFn>(dlsym(lib.handle, "get_providers"));
  ASSERT_NE(get, nullptr) << dlerror();

  auto first = get();
  auto second = get();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(dynamic_type_name(*first[0]), "AcrelADW300Provider");
  EXPECT_NE(first[0].get(), second[0].get());
  // The host shares ownership with nobody else in the plug-in.
  EXPECT_EQ(first[0].use_count(), 1);
}

TEST(PluginLoad, GetProvidersCreatesMeterThatCompletesARound) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto get = reinterpret_cast<GetProvidersFn>(dlsym(lib.handle, "get_providers"));
  ASSERT_NE(get, nullptr) << dlerror();

  {
    auto providers = get();
    ASSERT_EQ(providers.size(), 1u);
    auto* factory = dynamic_cast<SMDSPDeviceProvider*>(providers[0].get());
    ASSERT_NE(factory, nullptr);

    std::unique_ptr<SMDSPDevice> device(factory->create());
    std::unique_ptr<SMDSPDevice> other(factory->create());
    ASSERT_NE(device, nullptr);
    EXPECT_NE(device.get(), other.get());
    EXPECT_EQ(device->DeviceType(), "acreladw300");

    auto* meter = dynamic_cast<SPModbus*>(device.get());
    ASSERT_NE(meter, nullptr);
    HostRecorder host;
    host.attach(*meter);
    meter->Init({}, 42, Json::Value());
    Json::Value settings(Json::objectValue);
    meter->InitSetting(settings);

    // Every register holds its own number.
    std::vector<uint16_t> registers(100);
    for (std::size_t r = 0; r < registers.size(); ++r) registers[r] = static_cast<uint16_t>(r);
    int exchanges = 0;
    const standin::RoundDriver::Responder numbered = standin::answer_from(registers);
    {
      standin::RoundDriver driver(*meter, &host);
      EXPECT_EQ(meter->RefreshStatus(), 1);
      const auto end = driver.sequence([&](const ModbusRequest& request) {
        ++exchanges;
        EXPECT_EQ(host.requests.size(), static_cast<std::size_t>(exchanges));
        return numbered(request);
      });
      EXPECT_EQ(end, standin::RoundDriver::End::kCompleted);
    }
    EXPECT_EQ(exchanges, 11);
    EXPECT_EQ(host.requests.size(), 11u);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].data_id, 5156);
    ASSERT_EQ(host.sent[0].bytes.size(), 177u);
    EXPECT_EQ(host.sent[0].bytes[0], 42);  // device_id, little-endian
    EXPECT_EQ(host.history.size(), 1u);
  }
}

}  // namespace
