// A short connection to the broker for ha-forget: reads what is retained
// under some topic filters, then publishes empty retained messages (which
// make the broker forget a topic's retained message) and waits until the
// broker has them all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runner/mqtt/mosquitto_client.h"

namespace runner::mqtt {

class RetainedSession : private MosquittoClient::Listener {
 public:
  // Connects at once (a clean session, no last will); throws RunnerError
  // for a client libmosquitto refuses or a CA file that cannot be read.
  RetainedSession(const ClientSettings& settings, std::string broker_text, std::vector<std::string> filters);
  ~RetainedSession() override = default;
  RetainedSession(const RetainedSession&) = delete;
  RetainedSession& operator=(const RetainedSession&) = delete;

  // Topic -> payload of every retained message under the filters. Throws
  // RunnerError when the broker cannot be reached, refuses this client, or
  // does not answer in time.
  std::map<std::string, std::string> read_retained();
  // Empties each topic's retained message; returns once the broker has
  // acknowledged every one. Throws RunnerError as read_retained.
  void clear(const std::vector<std::string>& topics);

 private:
  void on_connect(int connack_code) override;
  void on_disconnect(int reason) override;
  void on_publish(int mid) override;
  void on_message(const std::string& topic, const std::string& payload, bool retained) override;
  void on_connect_failed(const std::string& why) override;
  // Waits until `done` or a failure; throws RunnerError for the failure
  // or after the guard time.
  template <typename Done>
  void wait(std::unique_lock<std::mutex>& lock, const char* what, Done done);

  const std::string broker_text_;
  const std::vector<std::string> filters_;
  const std::string marker_topic_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string failure_;
  bool synced_ = false;  // the marker came back: every retained message is in
  bool clearing_ = false;
  std::map<std::string, std::string> retained_;
  std::set<int> unacknowledged_;
  MosquittoClient client_;  // last: its thread stops before the rest goes
};

}  // namespace runner::mqtt
