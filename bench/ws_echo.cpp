// Bare echo server on the same WebSocket layer as perisvc: it frames answers
// the way the service does ("<peer> " + text, greeting included) but answers
// at once on the network thread, so ws_load can tell the cost of the layer
// from the cost of the service.
//
//   ws_echo 127.0.0.1:PORT [--max-seconds N]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/ws_server.h"
#include "platform/stop_signals.h"

namespace {

std::atomic<int> g_stop{0};

void OnStopSignal(int signal) { g_stop.store(signal); }

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  double maxSeconds = 120;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--max-seconds") == 0 && i + 1 < argc) {
      maxSeconds = std::atof(argv[++i]);
    } else if (address.empty() && argv[i][0] != '-') {
      address = argv[i];
    } else {
      std::fprintf(stderr, "usage: ws_echo 127.0.0.1:PORT [--max-seconds N]\n");
      return 2;
    }
  }
  if (address.empty() || maxSeconds <= 0) {
    std::fprintf(stderr, "usage: ws_echo 127.0.0.1:PORT [--max-seconds N]\n");
    return 2;
  }

  platform::CatchStopSignals(OnStopSignal);

  platform::net::WsServer* server = nullptr;
  auto send = [&server](platform::net::ConnectionId id, std::string text) {
    // The frame must outlive the write; SendText runs done in every case.
    auto frame = std::make_shared<std::string>(std::move(text));
    server->SendText(id, frame->data(), frame->size(), [frame] {});
  };
  platform::net::WsServerEvents events;
  events.handshakeDone = [&](platform::net::ConnectionId id) {
    send(id, server->PeerAddress(id) + " ++ Connected...");
  };
  events.message = [&](platform::net::ConnectionId id, std::string_view data) {
    std::string frame = server->PeerAddress(id);
    frame += ' ';
    frame.append(data);
    send(id, std::move(frame));
  };
  platform::net::WsServer ws(std::move(events));
  server = &ws;
  if (!ws.Listen(address)) {
    std::fprintf(stderr, "cannot listen on %s\n", address.c_str());
    return 1;
  }
  std::printf("Started on port %u\n", static_cast<unsigned>(ws.LocalPort()));
  std::fflush(stdout);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
  while (g_stop.load() == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "ws_echo: --max-seconds reached, stopping\n");
      break;
    }
    ws.RunFor(std::chrono::milliseconds(100));
  }
  return 0;
}
