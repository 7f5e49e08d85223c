#include "runner/outputs/mqtt/retained_session.h"

#include <unistd.h>

#include "runner/core/runner_error.h"

namespace runner::mqtt {

namespace {

constexpr int kQos = 1;
// How long the broker may take to connect, send what it retains, or
// acknowledge what is published. A broker that cannot be reached or that
// refuses fails at once.
constexpr std::chrono::seconds kAnswerGuard{30};

// A topic of this client's own, published once subscribed: the broker
// sends the retained messages of a subscription before anything published
// after it, so when the marker comes back every retained message is in.
std::string marker_topic(const std::string& client_id) {
  return "adw300-host/retained-read/" + client_id + "-" + std::to_string(::getpid());
}

}  // namespace

RetainedSession::RetainedSession(const ClientSettings& settings, std::string broker_text,
                                 std::vector<std::string> filters)
    : broker_text_(std::move(broker_text)),
      filters_(std::move(filters)),
      marker_topic_(marker_topic(settings.client_id)),
      client_(settings, *this) {
  client_.start();
}

template <typename Done>
void RetainedSession::wait(std::unique_lock<std::mutex>& lock, const char* what, Done done) {
  const bool settled = changed_.wait_for(lock, kAnswerGuard, [&] { return !failure_.empty() || done(); });
  if (!failure_.empty()) throw RunnerError("MQTT: " + failure_);
  if (!settled)
    throw RunnerError("MQTT: broker " + broker_text_ + " did not " + what + " within " +
                      std::to_string(kAnswerGuard.count()) + " s");
}

std::map<std::string, std::string> RetainedSession::read_retained() {
  std::unique_lock<std::mutex> lock(mutex_);
  wait(lock, "send its retained messages", [this] { return synced_; });
  return retained_;
}

void RetainedSession::clear(const std::vector<std::string>& topics) {
  std::unique_lock<std::mutex> lock(mutex_);
  clearing_ = true;
  for (const std::string& topic : topics) {
    int mid = 0;
    const int rc = client_.publish(topic, "", kQos, true, &mid);
    if (rc != 0) throw RunnerError("MQTT: cannot publish to " + topic + ": " + MosquittoClient::error_text(rc));
    unacknowledged_.insert(mid);
  }
  wait(lock, "acknowledge the removals", [this] { return unacknowledged_.empty(); });
}

void RetainedSession::on_connect(int connack_code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connack_code != 0) {
      failure_ = "broker " + broker_text_ + " refused the connection: " + MosquittoClient::connack_text(connack_code);
    } else if (!synced_) {
      for (const std::string& filter : filters_) client_.subscribe(filter, kQos);
      client_.subscribe(marker_topic_, kQos);
      int mid = 0;
      client_.publish(marker_topic_, "", kQos, false, &mid);
    }
  }
  changed_.notify_all();
}

void RetainedSession::on_disconnect(int reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reason == 0 || !failure_.empty()) return;
    // Half a reading or half the removals: say so rather than go on.
    if (!synced_ || !unacknowledged_.empty() || !clearing_)
      failure_ = "connection to " + broker_text_ + " lost (" + MosquittoClient::error_text(reason) + ")";
  }
  changed_.notify_all();
}

void RetainedSession::on_publish(int mid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unacknowledged_.erase(mid);
  }
  changed_.notify_all();
}

void RetainedSession::on_message(const std::string& topic, const std::string& payload, bool retained) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (topic == marker_topic_) {
      synced_ = true;
    } else if (retained && !synced_) {
      retained_[topic] = payload;
    }
  }
  changed_.notify_all();
}

void RetainedSession::on_connect_failed(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.empty()) failure_ = "cannot connect to broker " + broker_text_ + " (" + why + ")";
  }
  changed_.notify_all();
}

}  // namespace runner::mqtt
