#include <cstdint>
#include <mutex>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "adw300/acrel_adw300.h"
#include "device/local_clock.h"

namespace {

// A record older than this is reported as timed out.
constexpr int64_t kMaxDataAgeSeconds = 60;

}  // namespace

double AcrelADW300::Get_Value(unsigned int /*index*/, const std::string& /*name*/) const {
  bool ready;
  boost::posix_time::ptime updated;
  {
    // RoundDone stamps both under this lock; a 64-bit time is not written
    // atomically on the 32-bit controller.
    std::lock_guard<std::mutex> lock(json_mutex_);
    ready = data_ready_;
    updated = last_update_;
  }
  if (!ready) throw std::out_of_range("数据未就绪");
  // Wall clock, whole seconds: setting the clock back gives a negative age,
  // which counts as fresh.
  const int64_t age = (local_time_now() - updated).total_seconds();
  if (age > kMaxDataAgeSeconds) throw std::out_of_range("数据已超时");
  // The meter's values reach the host as whole records, never one by one.
  throw std::out_of_range("不支持变量");
}
