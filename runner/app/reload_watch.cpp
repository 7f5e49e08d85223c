/*
 * Runs a watcher thread from construction until finish(). The thread wakes every kPollWake, or at
 * once when finish() sets done_ under the mutex. It takes a pending reload request before looking
 * at the stop flag, and sets stop_polling_ to end the polling. A good reload leaves its options in
 * next_, which finish() hands back only after joining the thread, so next_ is never read while the
 * thread may still write it. The destructor calls finish() as well, so the thread is joined even
 * when the caller never does.
 */
#include "runner/app/reload_watch.h"

#include <sstream>
#include <utility>

#include "runner/core/log_line.h"
#include "runner/polling/poll_loop.h"

namespace runner {

ReloadWatch::ReloadWatch(const ReloadRequest& reload, const std::atomic<bool>& stop, SharedStream& err,
                         service::Notifier& notifier, std::string status)
    : reload_(reload), stop_(stop), err_(err), notifier_(notifier), status_(std::move(status)) {
  thread_ = std::thread([this] { watch(); });
}

ReloadWatch::~ReloadWatch() {
  finish();
}

std::optional<Options> ReloadWatch::finish() {
  if (thread_.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  return std::move(next_);
}

void ReloadWatch::watch() {
  LineStream err(err_);
  std::unique_lock<std::mutex> lock(mutex_);
  // As often as the poll loops look at their own stop flag.
  while (!wake_.wait_for(lock, kPollWake, [this] { return done_; })) {
    // A reload requested before the stop is dealt with first, so that the
    // log says what became of it.
    if (reload_.requested && reload_.requested->exchange(false)) {
      // The mutex is released while the site file is read again, so that finish() can take it and
      // set done_ without waiting for the read; the lock is taken back before the wait resumes, as
      // wait_for expects.
      lock.unlock();
      const bool restart = reload(err);
      lock.lock();
      if (restart) {
        stop_polling_ = true;
        return;
      }
    }
    if (stop_) {
      stop_polling_ = true;
      return;
    }
  }
}

bool ReloadWatch::reload(std::ostream& err) {
  if (reload_.config_path.empty()) {
    note(err, LogLevel::kWarning) << "SIGHUP ignored: there is no --config site file to read again" << std::endl;
    return false;
  }
  notifier_.reloading("reading " + reload_.config_path + " again");
  CommandLine command_line = reload_.reread(err);
  if (!command_line.options) {
    note(err, LogLevel::kError) << "SIGHUP: " << command_line.error << "; the running configuration is kept"
                                << std::endl;
    notifier_.ready(status_);
    return false;
  }
  note(err) << "SIGHUP: " << reload_.config_path << " read again; polling starts again with it" << std::endl;
  next_ = std::move(command_line.options);
  return true;
}

}  // namespace runner
