// While one configuration polls, a thread of its own watches for what ends
// that polling: a stop request (SIGINT, SIGTERM) and a reload request
// (SIGHUP). A reload reads the site file again before anything stops: a good
// file ends the polling, so that the run starts again with it; a bad one is
// refused, said on the log, and the polling goes on as it was.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runner/config/options.h"
#include "runner/core/line_stream.h"
#include "runner/service/notifier.h"

namespace runner {

struct ReloadRequest {
  std::atomic<bool>* requested = nullptr;  // set on SIGHUP, cleared when taken; null: never
  std::string config_path;                 // empty: nothing to read again, a SIGHUP is said ignored
  // The command line parsed again, the site file read anew with it; the
  // file's warnings go to `warnings`.
  std::function<CommandLine(std::ostream& warnings)> reread;
};

class ReloadWatch {
 public:
  // `status`: what the service manager is told again after a refused reload.
  ReloadWatch(const ReloadRequest& reload, const std::atomic<bool>& stop, SharedStream& err,
              service::Notifier& notifier, std::string status);
  ~ReloadWatch();
  ReloadWatch(const ReloadWatch&) = delete;
  ReloadWatch& operator=(const ReloadWatch&) = delete;

  // The flag the polling stops on: set on a stop request or a good reload.
  const std::atomic<bool>& stop_polling() const { return stop_polling_; }

  // Once the polling has ended: ends the watch, and returns the options of a
  // good reload, or none when the polling ended for another reason.
  std::optional<Options> finish();

 private:
  void watch();
  // Reads the site file again; true when the polling is to end for it.
  bool reload(std::ostream& err);

  const ReloadRequest& reload_;
  const std::atomic<bool>& stop_;
  SharedStream& err_;
  service::Notifier& notifier_;
  std::string status_;
  std::atomic<bool> stop_polling_{false};
  std::optional<Options> next_;  // written by the watch's thread before it ends

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace runner
