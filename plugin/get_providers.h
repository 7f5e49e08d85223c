// The plug-in's single exported entry point, found by the host with dlsym.
#pragma once

#include <memory>
#include <vector>

#include "framework/host_framework.h"

#if defined(__clang__)
// The host looks the symbol up unmangled although it returns a C++ type.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>> get_providers();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// The entry point's type, for hosts that look it up by name.
using GetProvidersFn = std::vector<std::shared_ptr<Provider>> (*)();
