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

#include <json/writer.h>

#include "adw300/control_codes.h"
#include "host/recorder.h"
#include "host/round_driver.h"
#include "host/sp_modbus.h"
#include "plugin/get_providers.h"

namespace {

struct Library {
  void* handle = dlopen(ADW300_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Library() { unload(); }
  void unload() {
    if (handle) dlclose(handle);
    handle = nullptr;
  }
};

// Whether the plug-in is still mapped into the process.
bool plugin_is_loaded() {
  void* handle = dlopen(ADW300_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Every register holds its own number.
std::vector<uint16_t> numbered_registers() {
  std::vector<uint16_t> registers(100);
  for (std::size_t r = 0; r < registers.size(); ++r) registers[r] = static_cast<uint16_t>(r);
  return registers;
}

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

    int exchanges = 0;
    const standin::RoundDriver::Responder numbered = standin::answer_from(numbered_registers());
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

// A host may copy the view that it reaches through 803 and keep the copy after
// it has destroyed the device and unloaded the plug-in. The copy's keys must
// then be its own, not pointers into the plug-in's string literals.
TEST(PluginLoad, ACopyOfTheViewKeepsItsKeysAfterThePluginIsUnloaded) {
  Json::Value copy;
  std::string text;
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto get = reinterpret_cast<GetProvidersFn>(dlsym(lib.handle, "get_providers"));
  ASSERT_NE(get, nullptr) << dlerror();
  Dl_info plugin{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(get), &plugin), 0);
  {
    auto providers = get();
    auto* factory = dynamic_cast<SMDSPDeviceProvider*>(providers.at(0).get());
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<SMDSPDevice> device(factory->create());
    auto* meter = dynamic_cast<SPModbus*>(device.get());
    ASSERT_NE(meter, nullptr);
    HostRecorder host;
    host.attach(*meter);
    meter->Init({}, 42, Json::Value());
    meter->InitSetting(Json::Value(Json::objectValue));
    {
      standin::RoundDriver driver(*meter, &host);
      meter->RefreshStatus();
      ASSERT_EQ(driver.sequence(standin::answer_from(numbered_registers())), standin::RoundDriver::End::kCompleted);
    }

    const Json::Value* view = nullptr;
    int out_len = 0;
    ASSERT_EQ(meter->DeviceIoControl(CMD_GET_JSON_POINTER, nullptr, 0, &view, sizeof view, out_len), 0);
    ASSERT_NE(view, nullptr);
    copy = *view;
    text = Json::FastWriter().write(*view);
  }
  ASSERT_EQ(copy.size(), 55u);

  // Checked while the plug-in is still there, so that a fault fails here
  // instead of reading unmapped memory below.
  int keys_in_plugin = 0;
  for (auto it = copy.begin(); it != copy.end(); ++it) {
    const char* end = nullptr;
    Dl_info where{};
    if (dladdr(it.memberName(&end), &where) != 0 && where.dli_fbase == plugin.dli_fbase) ++keys_in_plugin;
  }
  ASSERT_EQ(keys_in_plugin, 0) << "keys of the copy that point into the plug-in";

  lib.unload();
  ASSERT_FALSE(plugin_is_loaded());
  EXPECT_EQ(Json::FastWriter().write(copy), text);
  EXPECT_TRUE(copy.isMember("电压变比"));
}

}  // namespace
