#pragma once
// File transfers over HTTP(S) with libcurl's easy interface.
#include <cstdint>
#include <string>

// Bounds on one transfer. A transfer slower than lowSpeedBytesPerSecond for
// lowSpeedSeconds is abandoned, so a server that stops sending cannot hold a
// download for ever.
struct TransferLimits {
  long connectTimeoutMs = 5000;
  long lowSpeedBytesPerSecond = 1;
  long lowSpeedSeconds = 60;
};

TransferLimits CurrentTransferLimits();
// Tests shorten the limits so that a stalled transfer ends within seconds.
void SetTransferLimits(const TransferLimits& limits);

// The host as libcurl itself reads the URL, and so will contact; false when
// libcurl refuses the URL.
bool TransferHost(const std::string& url, std::string& host);

// Writes the body of a GET into path. 0 on success; -1 with error set, and the
// file removed, when it cannot be created or the transfer fails. md5Hex, when
// given, receives the MD5 of the bytes written, worked out as they arrive.
int HttpDownloadToFile(const std::string& url, const std::string& path, std::string& error,
                       std::string* md5Hex = nullptr);

// HEAD request: 0 with size (the content length, or 0 when none above 0 was
// given), or -1 with error set.
int HttpQueryContentLength(const std::string& url, std::string& error, int64_t& size);
