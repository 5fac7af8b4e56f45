#pragma once
// The command kinds of the browser's command ports and every code and text
// the updater answers them with, each code beside its text.
#include <cstdint>

// Command kinds: the update port (16003) carries 0 to 2, the rollback port
// (16005) 3 and 4.
enum CommandKind : int {
  kGetRemoteVersion = 0,  // "GetRemoteVersion"
  kStartUpdate = 1,       // "StartUpdate"
  kGetUpdatePercent = 2,  // "GetUpdatePercent"
  kCheckRollBack = 3,     // "CheckRollBack"
  kRollBack = 4,          // "RollBack", "RollBackFrom_..."
};

inline constexpr int kUpdateCommandPort = 16003;
inline constexpr int kRollbackCommandPort = 16005;

// Codes of the update pass, also kept as the state of kinds 1 and 2.
inline constexpr int kCodeOk = 0;
inline constexpr int kCodeMergeFailed = 1000;    // a merge failed; also the end of a manual worker
inline constexpr int kCodeRequestFailed = 1001;  // the server could not be asked, or refused
inline constexpr int kCodeDataError = 1002;      // the reply or a file was unusable

// Kind 1, "StartUpdate".
inline constexpr const char* kStartUpdateNowText = "START_UPDATE_NOW";
inline constexpr const char* kStartUpdateErrorText = "START_UPDATE_ERROR";
inline constexpr const char* kStartUpdateText = "START_UPDATE";  // the state of a running update

// Kind 0, "GetRemoteVersion".
inline constexpr int kRemoteVersionSame = 1;
inline constexpr const char* kRemoteVersionSameText = "LOACAL_HAS_NEW_VERSION";
inline constexpr int kRemoteVersionNewer = 2;  // its text is the server's version
inline constexpr const char* kRemoteVersionErrorText = "GET_REMOTE_VERSION_ERROR";
inline constexpr const char* kRemoteVersionReplyErrorText = "RECEIVE_DATE_ERROR";

// Kind 2, "GetUpdatePercent".
inline constexpr int kPercentCode = 3;  // its text is the progress, "<n>%"
inline constexpr const char* kPercentErrorText = "GET_UPDATE_PERCENT_ERROR";

// Kind 3, "CheckRollBack": code 0 with the version to go back to, or this.
inline constexpr int kCheckRefused = 100;
inline constexpr const char* kCheckRefusedText = "CHECK_ROLLBACK_FAILED";

// Kind 4, "RollBack"; 101 is also the state when no rollback runs.
inline constexpr int kRollbackDone = 101;
inline constexpr const char* kRollbackDoneText = "ROLLBACK_SUCCESS";
inline constexpr int kRollbackFailed = 102;
inline constexpr const char* kRollbackFailedText = "ROLLBACK_FAILED";
inline constexpr const char* kStartRollbackText = "START_ROLLBACK";
