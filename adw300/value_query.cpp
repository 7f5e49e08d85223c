#include <stdexcept>

#include "adw300/acrel_adw300.h"

double AcrelADW300::Get_Value(unsigned int, const std::string&) const { throw std::out_of_range("数据未就绪"); }
