#include "plugin/adw300_provider.h"

#include "adw300/acrel_adw300.h"

AcrelADW300Provider::~AcrelADW300Provider() = default;

// The host owns the device from here on and deletes it through its virtual
// destructor; this is the one place the plug-in allocates with new.
SMDSPDevice* AcrelADW300Provider::create() const { return new AcrelADW300(); }
