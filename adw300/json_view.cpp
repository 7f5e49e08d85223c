#include "adw300/acrel_adw300.h"

void AcrelADW300::GenJsonData() {}
