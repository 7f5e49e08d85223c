/*
 * Each call returns a fresh vector that holds one AcrelADW300Provider, for the host to use.
 */
#include "plugin/get_providers.h"

#include <utility>

#include "plugin/adw300_provider.h"

std::vector<std::shared_ptr<Provider>> get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  std::shared_ptr<Provider> provider = std::make_shared<AcrelADW300Provider>();
  providers.push_back(std::move(provider));
  return providers;
}
