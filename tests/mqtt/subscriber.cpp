/*
 * Runs a libmosquitto client whose network loop has its own thread. The static callbacks reach the
 * Subscriber through the pointer passed to mosquitto_new. Under mutex_ they append messages, count
 * subscription grants or record acknowledged message ids, then notify changed_. The constructor,
 * wait_for and publish block on changed_ until the state they need appears, bounded by kGuard.
 * Callbacks are set before connecting, and the loop is started before the first wait, because
 * grants arrive only through the loop thread.
 */
#include "subscriber.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace mqtt_test {

namespace {

// Bounds every wait, so a broker that never answers fails the test instead of hanging it.
constexpr auto kGuard = std::chrono::seconds(60);

}  // namespace

Subscriber::Subscriber(int port, const std::vector<std::string>& topics, const std::string& client_id,
                       const std::string& user, const std::string& password)
    : topics_(topics) {
  mosquitto_lib_init();
  // The session is keyed by client_id, so two subscribers built with the same id share one session
  // on the broker.
  mosq_ = mosquitto_new(client_id.c_str(), false, this);  // durable session
  if (!mosq_) throw std::runtime_error("mosquitto_new failed");
  mosquitto_connect_callback_set(mosq_, on_connect);
  mosquitto_subscribe_callback_set(mosq_, on_subscribe);
  mosquitto_message_callback_set(mosq_, on_message);
  mosquitto_publish_callback_set(mosq_, on_publish);
  // Reconnects every second, with no growing delay between tries.
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("subscriber cannot connect");
  mosquitto_loop_start(mosq_);
  std::unique_lock<std::mutex> lock(mutex_);
  // subscriptions_ counts SUBACKs, one per topic, because on_connect subscribes to each topic
  // separately; with two topics, construction returns after the second grant.
  if (!changed_.wait_for(lock, kGuard, [this] { return subscriptions_ >= static_cast<int>(topics_.size()); }))
    throw std::runtime_error("subscriptions not granted");
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(mosq_);
  // Waits for the loop thread to end before mosquitto_destroy, so no callback runs on a destroyed
  // object.
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
  mosquitto_lib_cleanup();
}

std::vector<Received> Subscriber::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

bool Subscriber::wait_for(const std::function<bool(const std::vector<Received>&)>& done) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // done runs with mutex_ held, so it must not call messages() or any other member that locks.
  return changed_.wait_for(lock, kGuard, [&] { return done(messages_); });
}

void Subscriber::publish(const std::string& topic, const std::string& payload, bool retain) {
  int mid = 0;
  if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
      MOSQ_ERR_SUCCESS)
    throw std::runtime_error("publish failed");
  std::unique_lock<std::mutex> lock(mutex_);
  // on_publish may fire before this lock is taken; the id stays in acknowledged_, so the wait
  // still finds it.
  if (!changed_.wait_for(lock, kGuard, [&] {
        return std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
      }))
    throw std::runtime_error("no PUBACK");
}

void Subscriber::on_connect(mosquitto* mosq, void* self, int rc) {
  auto* sub = static_cast<Subscriber*>(self);
  // A refused connection subscribes to nothing; the loop's reconnect tries again.
  if (rc != 0) return;
  // Every connection subscribes again: the first has no session yet, and
  // a broker without persistence forgets it.
  for (const std::string& topic : sub->topics_) mosquitto_subscribe(mosq, nullptr, topic.c_str(), 1);
}

void Subscriber::on_subscribe(mosquitto*, void* self, int, int, const int*) {
  auto* sub = static_cast<Subscriber*>(self);
  {
    std::lock_guard<std::mutex> lock(sub->mutex_);
    // Grants after a reconnect are counted too, so the count can exceed topics_.size().
    ++sub->subscriptions_;
  }
  sub->changed_.notify_all();
}

void Subscriber::on_message(mosquitto*, void* self, const mosquitto_message* message) {
  auto* sub = static_cast<Subscriber*>(self);
  Received received;
  received.topic = message->topic;
  // A message with an empty payload is recorded with an empty string.
  if (message->payload && message->payloadlen > 0)
    received.payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
  received.retained = message->retain;
  {
    std::lock_guard<std::mutex> lock(sub->mutex_);
    sub->messages_.push_back(std::move(received));
  }
  sub->changed_.notify_all();
}

void Subscriber::on_publish(mosquitto*, void* self, int mid) {
  auto* sub = static_cast<Subscriber*>(self);
  {
    std::lock_guard<std::mutex> lock(sub->mutex_);
    sub->acknowledged_.push_back(mid);
  }
  sub->changed_.notify_all();
}

}  // namespace mqtt_test
