/*
 * Carries requests from WebSocket connections to worker threads and their answers back. A frame
 * event copies the message into a pool buffer and queues it; a worker takes it, waits a short
 * random time, parses it, then answers it, registers the page or forwards the request. Workers do
 * not send: they post the last step to the network thread, which sends through SendReplyFrame. The
 * buffer travels with the request, and whichever step ends the journey must release it. queueLock_
 * guards the queue and stopping_, clientsLock_ the client table, and the two are not held
 * together.
 */
#include "perisvc/core/peripheral_service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "perisvc/core/json_value.h"
#include "perisvc/core/request_members.h"
#include "perisvc/core/request_router.h"
#include "perisvc/core/secret_mask.h"
#include "perisvc/core/service_log.h"
#include "perisvc/core/service_results.h"
#include "perisvc/core/text_codec.h"
#include "platform/clock.h"

std::atomic<int> g_StopFlag{0};

// Any nonzero value ends the worker loop at its next check. The flag does not wake a worker
// blocked in NextHandoff; StopWorkers does that.
void OnStopSignal(int signal) { g_StopFlag.store(signal); }

namespace {

// One byte below the buffer size, 4194303, which leaves room for the terminating NUL.
constexpr size_t kMaxText = CMemoryManager::kBufferSize - 1;
constexpr const char* kGreeting = "++ Connected...";

// Copies text into a pool buffer, cut at the buffer's last byte.
void CopyIntoBuffer(char* buffer, const char* text, size_t length) {
  if (length > kMaxText) length = kMaxText;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

}  // namespace

bool IsLoopbackListenAddress(const std::string& address) {
  std::string ip;
  uint16_t port = 0;
  return platform::net::ParseListenAddress(address, ip, port) && ip.rfind("127.", 0) == 0;
}

PeripheralService::PeripheralService(CMemoryManager& pool, platform::net::WsServerOptions options,
                                     const RequestRouter& router)
    : pool_(pool),
      router_(router),
      server_(platform::net::WsServerEvents{
                  [this](ConnectionId id) { OnServiceEvent(id, ServiceEvent::kAccept); },
                  [this](ConnectionId id) { OnServiceEvent(id, ServiceEvent::kHandshakeDone); },
                  [this](ConnectionId id, std::string_view data) {
                    OnServiceEvent(id, ServiceEvent::kFrame, data);
                  },
                  [this](ConnectionId id) { OnServiceEvent(id, ServiceEvent::kClose); },
              },
              std::move(options)) {}

// The worker threads capture this and must be joined before the members go away.
PeripheralService::~PeripheralService() { StopWorkers(); }

void PeripheralService::StartWorkers() {
  for (int i = 0; i < kWorkerCount; ++i) workers_.emplace_back([this] { RequestWorker(); });
}

// May be called again: the second time there is no thread left to join and no buffer left to
// release.
void PeripheralService::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    // Set under the lock so that a worker cannot check the condition, miss the change and then
    // sleep through the notification.
    stopping_ = true;
  }
  queueReady_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  // Requests nobody took give their buffers back.
  for (const auto& r : queue_) pool_.ReleaseBuffer(r.buffer);
  queue_.clear();
}

void PeripheralService::OnServiceEvent(ConnectionId id, ServiceEvent event, std::string_view data) {
  switch (event) {
    case ServiceEvent::kAccept: {
      std::lock_guard<std::mutex> lock(clientsLock_);
      // An empty id marks a connection that has not registered; Register fills it in and kClose
      // removes the entry.
      clients_[id] = std::string();
      break;
    }
    case ServiceEvent::kClose: {
      std::lock_guard<std::mutex> lock(clientsLock_);
      clients_.erase(id);
      break;
    }
    case ServiceEvent::kHandshakeDone:
      SendReplyFrame(id, kGreeting, std::strlen(kGreeting));
      break;
    case ServiceEvent::kFrame: {
      char* buffer = pool_.GetBuffer();
      if (!buffer) {
        // With no buffer the request is only logged, and the client gets no answer.
        std::string ansi = Utf8ToAnsi(MaskSecrets(data));
        WriteLog('E', "请求处理过程中申请Buffer失败：[%.*s]", static_cast<int>(ansi.size()), ansi.c_str());
        return;
      }
      // The text ends at the first NUL of the message.
      size_t length = strnlen(data.data(), data.size());
      CopyIntoBuffer(buffer, data.data(), length);
      Handoff({id, buffer});
      break;
    }
  }
}

// Takes over the record's buffer in either case: it is queued for a worker, or released here when
// the service is stopping.
void PeripheralService::Handoff(const RequestHandoff& record) {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (!stopping_) {
      queue_.push_back(record);
      queueReady_.notify_one();
      return;
    }
  }
  std::fprintf(stderr, "Writing worker sock: service is stopping\n");
  pool_.ReleaseBuffer(record.buffer);
}

bool PeripheralService::NextHandoff(RequestHandoff& record) {
  std::unique_lock<std::mutex> lock(queueLock_);
  queueReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
  // Stopping wins over waiting requests; StopWorkers gives their buffers back.
  if (stopping_) return false;
  record = queue_.front();
  queue_.pop_front();
  return true;
}

// The non-blocking twin of NextHandoff. It lets a worker learn that the queue is empty and post
// its finished answer before it blocks.
bool PeripheralService::QueuedHandoff(RequestHandoff& record) {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (stopping_ || queue_.empty()) return false;
  record = queue_.front();
  queue_.pop_front();
  return true;
}

void PeripheralService::PostReply(std::optional<ReplyHandoff>& reply) {
  if (!reply) return;
  server_.Post([this, r = *reply] { DeliverReply(r); });
  // The reply is captured by value because the optional is cleared right after; clearing it keeps
  // a second PostReply from sending and releasing the same buffer twice.
  reply.reset();
}

void PeripheralService::RequestWorker() {
  // The wait below is the workers' pace: it should last what it says.
  platform::WakeOnTimeForThisThread();
  platform::PunctualSleeper sleeper;
  // An answer goes to the network thread once the worker has taken its next
  // request and that request's wait has begun, so handing it over (and the
  // network thread it wakes, which may run on this processor) costs the
  // workers' pace nothing. With no request waiting it goes at once.
  std::optional<ReplyHandoff> answered;
  RequestHandoff record{};
  while (g_StopFlag.load() == 0) {
    if (!QueuedHandoff(record)) {
      PostReply(answered);
      if (!NextHandoff(record)) break;
    }
    // Taken before PostReply, so the time spent posting counts towards the delay of 0 to 9 ms
    // instead of being added to it.
    const auto waitStart = platform::PunctualSleeper::Clock::now();
    int delay = std::rand() % 10;
    PostReply(answered);
    sleeper.SleepUntil(waitStart + std::chrono::milliseconds(delay));
    ParsedRequest request = router_.Parse(record.buffer);
    if (request.parsed && request.route->kind == MethodRoute::Kind::kRegisterPage) {
      Register(record.connId, record.buffer, request.value);
      // Register and Forward have taken over the buffer, so it must not be touched here again.
      // answered is already empty at this point.
      continue;
    }
    if (request.parsed && request.route->kind == MethodRoute::Kind::kForwardToPage) {
      Forward(record.connId, record.buffer, request.value);
      continue;
    }
    std::string answer = router_.Answer(request);
    // The answer overwrites the request in the same buffer, so one pool buffer serves the whole
    // exchange.
    CopyIntoBuffer(record.buffer, answer.data(), answer.size());
    answered = ReplyHandoff{record.connId, delay, record.buffer};
  }
  // Leaving the loop with an answer in hand still posts it; otherwise its buffer would stay lent.
  PostReply(answered);
}

void PeripheralService::Register(ConnectionId id, char* buffer, JsonValue& request) {
  JsonValue info;
  if (!info.parse(request.get("RequestRegisterInfo").toString())) {
    SetReturn(request, kRegisterUnreadableCode, AnsiText(kRegisterUnreadableText));
  } else {
    // Success is set first and replaced below when the id proves too long.
    SetReturn(request, kRegisteredCode, AnsiText(kRegisteredText));
    std::string clientId = info.get("ClientId").toString();
    if (clientId.size() > kClientIdMax) {
      SetReturn(request, kClientIdTooLongCode, AnsiText(kClientIdTooLongText));
    } else {
      std::lock_guard<std::mutex> lock(clientsLock_);
      // Looked up rather than inserted: the connection may have closed while its request was
      // queued, and a new entry would never be erased.
      auto it = clients_.find(id);
      if (it != clients_.end()) it->second = clientId;
    }
  }
  // Shared ownership keeps the text alive until the network thread has run the closure.
  auto answer = std::make_shared<std::string>(BuildReplyText(request));
  server_.Post([this, id, buffer, answer] {
    SendReplyFrame(id, answer->data(), answer->size());
    pool_.ReleaseBuffer(buffer);
  });
}

// Sends the request to every connection registered under the target id, then tells the sender the
// outcome. Several connections may share an id, and the sender is not left out if it has the same
// one.
void PeripheralService::Forward(ConnectionId id, char* buffer, JsonValue& request) {
  std::string target = request.get("RequestToClientId").toString();
  auto receivers = std::make_shared<std::vector<ConnectionId>>();
  if (target.empty()) {
    SetReturn(request, kForwardNoTargetCode, AnsiText(kForwardNoTargetText));
  } else {
    {
      // Receivers are only collected under the lock; sending happens later on the network thread,
      // where SendReplyFrame skips those closed since.
      std::lock_guard<std::mutex> lock(clientsLock_);
      for (const auto& [conn, clientId] : clients_) {
        if (conn != 0 && !clientId.empty() && clientId == target) receivers->push_back(conn);
      }
    }
    if (!receivers->empty())
      SetReturn(request, kForwardedCode, AnsiText(kForwardedText));
    else
      SetReturn(request, kForwardOfflineCode, AnsiText("RequestToClientId[" + target + "]不在线"));
  }
  auto answer = std::make_shared<std::string>(BuildReplyText(request));
  server_.Post([this, id, buffer, answer, receivers] {
    // The buffer still holds the request exactly as it arrived.
    size_t length = std::strlen(buffer);
    for (ConnectionId r : *receivers) SendReplyFrame(r, buffer, length);
    SendReplyFrame(id, answer->data(), answer->size());
    // Released only after the last send, since the receivers' frames are built from this buffer.
    pool_.ReleaseBuffer(buffer);
  });
}

void PeripheralService::DeliverReply(const ReplyHandoff& reply) {
  if (server_.IsOpen(reply.connId)) SendReplyFrame(reply.connId, reply.buffer, std::strlen(reply.buffer));
  // Released even when the connection is gone, otherwise each client that leaves early would cost
  // the pool a buffer.
  pool_.ReleaseBuffer(reply.buffer);
}

// Prefixes the text with the peer address and a space. It borrows a second pool buffer while the
// caller still holds the one with the text, so an exhausted pool drops the frame.
void PeripheralService::SendReplyFrame(ConnectionId id, const char* text, size_t length) {
  if (!server_.IsOpen(id)) return;
  char* frame = pool_.GetBuffer();
  if (!frame) {
    WriteLog('E', "No more buffer for new reqeust!\n");
    return;
  }
  std::string peer = server_.PeerAddress(id);
  int n = std::snprintf(frame, CMemoryManager::kBufferSize, "%s %.*s", peer.c_str(),
                        static_cast<int>(std::min(length, kMaxText)), text);
  // snprintf returns the length the full text would have had, so a cut frame reports too much; the
  // clamp brings it back to what the buffer holds.
  size_t size = n < 0 ? 0 : std::min(static_cast<size_t>(n), kMaxText);
  size = strnlen(frame, size);
  // The frame is queued as a copy, so the buffer is free again at once.
  server_.SendText(id, std::string(frame, size));
  pool_.ReleaseBuffer(frame);
}

// Trims spaces only and drops blank items: " a , ,b" gives "a" and "b".
std::vector<std::string> SplitOrigins(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    size_t b = item.find_first_not_of(' ');
    size_t e = item.find_last_not_of(' ');
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
  }
  return out;
}
