#pragma once
// The transfer methods' answer codes, each beside its message.

// A driver download through the updater.
inline constexpr const char* kDownloadNoBrandCode = "-99";
inline constexpr const char* kDownloadNoBrandText = "RequestBrand不能为空";
inline constexpr const char* kDownloadRequestFailedCode = "-99";
inline constexpr const char* kDownloadRequestFailedText = "请求下载失败";
inline constexpr const char* kDownloadReplyUnreadableCode = "-99";
inline constexpr const char* kDownloadReplyUnreadableText = "解析返回报文失败";
