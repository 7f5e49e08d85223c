// The virtual table of the meter device and of its provider, slot by slot:
// the closed host calls both through fixed slots, so a reordered, inserted or
// removed virtual declaration in the host headers breaks the plug-in on the
// controller while every source-level test still passes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "adw300/acrel_adw300.h"
#include "plugin/adw300_provider.h"

namespace {

// A pointer to a virtual member function in the Itanium C++ ABI: the byte
// offset of its slot in the virtual table plus a "virtual" flag, followed by
// the this-adjustment. Where the flag sits depends on the ABI variant.
struct MemberPointerRep {
  uintptr_t ptr;
  ptrdiff_t adj;
};

constexpr int kNotVirtual = -1;

template <typename MemberPointer>
int slot_of(MemberPointer member) {
  static_assert(sizeof(MemberPointer) == sizeof(MemberPointerRep), "Itanium member function pointer");
  MemberPointerRep rep;
  std::memcpy(&rep, &member, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
  // ARM variant: ptr is the byte offset, the flag is bit 0 of adj (adj = 2 x
  // this-adjustment + 1), since code addresses may be odd (Thumb).
  if ((rep.adj & 1) == 0) return kNotVirtual;
  return static_cast<int>(rep.ptr / sizeof(void*));
#elif defined(__x86_64__) || defined(__i386__)
  // Generic variant: ptr is 1 + the byte offset, so it is odd.
  if ((rep.ptr & 1) == 0) return kNotVirtual;
  return static_cast<int>((rep.ptr - 1) / sizeof(void*));
#else
#error "state where this ABI keeps the virtual flag of a member function pointer"
#endif
}

struct SlotCase {
  const char* name;
  int expected;
  int actual;
};

// Derived, so that protected virtual operations can be named as well.
struct SlotProbe : AcrelADW300 {
  using Self = SlotProbe;

  static std::vector<SlotCase> cases() {
    return {
        {"Get_Value", 0, slot_of(&Self::Get_Value)},
        {"LoadFromCache(string)", 1, slot_of(static_cast<bool (Self::*)(const std::string&)>(&Self::LoadFromCache))},
        {"LoadFromCache(bytes, len)", 2,
         slot_of(static_cast<bool (Self::*)(const unsigned char*, int)>(&Self::LoadFromCache))},
        {"DataId", 3, slot_of(&Self::DataId)},
        {"DeviceType", 4, slot_of(&Self::DeviceType)},
        {"DeviceIoControl", 5, slot_of(&Self::DeviceIoControl)},
        {"RoundDone", 6, slot_of(&Self::RoundDone)},
        {"UseControllerDb", 7, slot_of(&Self::UseControllerDb)},
        // Slots 8 and 9: the complete and the deleting destructor.
        {"Reset", 10, slot_of(&Self::Reset)},
        {"InitV", 11, slot_of(&Self::InitV)},
        {"Init", 12, slot_of(&Self::Init)},
        {"InitSetting", 13, slot_of(&Self::InitSetting)},
        {"IsSupportDevice", 14, slot_of(&Self::IsSupportDevice)},
        {"GetChildVDevice", 15, slot_of(&Self::GetChildVDevice)},
        {"GetAllChildVDevices", 16, slot_of(&Self::GetAllChildVDevices)},
        {"SendSP", 17, slot_of(&Self::SendSP)},
        {"SendDelayData", 18, slot_of(&Self::SendDelayData)},
        {"SendDoData", 19, slot_of(&Self::SendDoData)},
        {"ReadDi", 20, slot_of(&Self::ReadDi)},
        {"ReadAi", 21, slot_of(&Self::ReadAi)},
        {"Get_SP_Value", 22, slot_of(&Self::Get_SP_Value)},
        {"RefreshStatus", 23, slot_of(&Self::RefreshStatus)},
        {"process", 24, slot_of(&Self::process)},
        {"IsProcessing", 25, slot_of(&Self::IsProcessing)},
        {"IsStalled", 26, slot_of(&Self::IsStalled)},
        {"SendData", 27, slot_of(&Self::SendData)},
        {"SendParityData", 28, slot_of(&Self::SendParityData)},
        {"OpenPort", 29, slot_of(&Self::OpenPort)},
        {"ClosePort", 30, slot_of(&Self::ClosePort)},
        {"process_payload", 31, slot_of(&Self::process_payload)},
        {"on_error", 32, slot_of(&Self::on_error)},
        {"RunCheckThreshold", 33, slot_of(&Self::RunCheckThreshold)},
        {"GenJsonData", 34, slot_of(&Self::GenJsonData)},
    };
  }
};

TEST(VtableSlots, MeterDeviceOperationsSitInTheHostsSlots) {
  for (const SlotCase& c : SlotProbe::cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.actual, kNotVirtual);
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(VtableSlots, ProviderCreateFollowsTheDestructor) {
  // Slots 0 and 1 are the destructor of Provider, the host's root class.
  EXPECT_EQ(slot_of(&AcrelADW300Provider::create), 2);
}

// The decoding itself, on a class whose layout the language fixes.
struct Known {
  virtual ~Known() = default;
  virtual int first() { return 1; }
  virtual int second() { return 2; }
  int plain() { return 3; }
};

TEST(VtableSlots, DecodingSeesVirtualFlagAndOffset) {
  EXPECT_EQ(slot_of(&Known::first), 2);
  EXPECT_EQ(slot_of(&Known::second), 3);
  EXPECT_EQ(slot_of(&Known::plain), kNotVirtual);
}

}  // namespace
