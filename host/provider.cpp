/*
 * Defines the out-of-line virtual destructors of the host's provider classes.
 */
#include "host/provider.h"

Provider::~Provider() = default;
SMDSPDeviceProvider::~SMDSPDeviceProvider() = default;
