/*
 * Puts each round onto a snapshot board sized by the context's meters and interval, and serves
 * that board over HTTP. The server starts in the constructor, so a bad address fails before
 * polling, and the listening address goes to the error stream.
 */
#include "runner/outputs/http/http_output.h"

#include <sstream>

#include "runner/core/log_line.h"
#include "runner/outputs/http/http_server.h"
#include "runner/outputs/http/snapshot.h"

namespace runner {

namespace {

class HttpOutput : public Sink {
 public:
  HttpOutput(const ListenAddress& listen, const OutputContext& context)
      : board_(context.meters.size(), context.interval_s), sink_(board_) {
    board_.set_metric_sources(&context.metrics);
    server_.emplace(listen, board_);
    ListenAddress bound = listen;
    // The port reported is the one actually bound; with port 0 the system chooses it.
    bound.port = server_->port();
    std::ostringstream line;
    note(line) << "listening on http://" << bound.text() << "/\n";
    context.err.write(line.str());
  }
  void on_round(const RoundEventPtr& event) override { sink_.on_round(event); }
  // Stops serving: the requests in progress finish.
  void finish() override { server_.reset(); }

 private:
  SnapshotBoard board_;
  BoardSink sink_;
  std::optional<HttpServer> server_;
};

}  // namespace

std::unique_ptr<Sink> make_http_output(const std::optional<ListenAddress>& listen, const OutputContext& context) {
  if (!listen) return nullptr;
  return std::make_unique<HttpOutput>(*listen, context);
}

}  // namespace runner
