#pragma once
// replaydesk's item ids, texts and fixed names in one place.

namespace replaydesk {

// Dialog items.
inline constexpr int kItemOk = 1;
inline constexpr int kItemCancel = 2;
inline constexpr int kItemNextFrame = 1000;
inline constexpr int kItemScreen = 1003;
inline constexpr int kItemPlay = 1004;
inline constexpr int kItemReset = 1005;
inline constexpr int kItemSpeed = 1006;
inline constexpr int kItemInterval = 1010;
inline constexpr int kItemSlotList = 1013;
inline constexpr int kItemPause = 1017;
inline constexpr int kItemRichEdit = 1020;
inline constexpr int kItemProgress = 1024;
inline constexpr int kItemFastForward = 1027;
inline constexpr int kItemStep = 1029;

inline constexpr int kStepTimer = 2;
inline constexpr int kAboutCommand = 16;

inline constexpr const char* kCaption = "柜员操作回放";
inline constexpr const char* kLabelPlay = "播放(&E)";
inline constexpr const char* kLabelPause = "暂停(&S)";
inline constexpr const char* kLabelStep = "单步(&D)";
inline constexpr const char* kLabelReset = "重置(&R)";
inline constexpr const char* kLabelFastForward = "快进(&W)";
inline constexpr const char* kLabelNextFrame = "下一帧";
inline constexpr const char* kLabelPauseHidden = "暂停";
inline constexpr const char* kLabelClose = "关闭";
inline constexpr const char* kLabelCancel = "取消";
inline constexpr const char* kLabelSpeed = "播放速度";
inline constexpr const char* kIntervalFormat = "%d毫秒";
inline constexpr const char* kSlotColumn = "柜员操作日志";
inline constexpr const char* kSlotCurrent = "当前交易操作";
inline constexpr const char* kSlotEarlierFormat = "前%d笔交易操作";
inline constexpr const char* kNoRecords = "没有相应的日志文件";
inline constexpr const char* kSlotWithoutRecords = "没有相应的日志文件。";
inline constexpr const char* kOutOfMemory = "内存不足";
inline constexpr const char* kHint = "提示";
inline constexpr const char* kAboutMenuEntry = "关于 replaydesk(&A)...";
inline constexpr const char* kAboutText = "replaydesk 1.0 版";
inline constexpr const char* kAboutOk = "确定";

// Files.
inline constexpr const char* kSystemSettings = ".\\ZeltSystem.ini";
inline constexpr const char* kGeometryFile = "./ZeltReplay.ini";
inline constexpr const char* kGeometrySection = "Dlg Size";
inline constexpr const char* kSlotIndexFile = "VTScrClt.ini";
// The one-window lock ("<name>.lock") and socket in the user's runtime folder.
inline constexpr const char* kInstanceName = "replaydesk";
inline constexpr const char* kRecordSection = "VTRecord";
inline constexpr const char* kRecordNumKey = "VTRecordNum";
inline constexpr const char* kRecordDictKey = "VTRecordDict";
inline constexpr int kDefaultRecordNum = 10;
// The terminals' default record root, d:\dovrik\temp, is a folder of the user's data here:
// "$XDG_DATA_HOME/replaydesk" or "$HOME/.local/share/replaydesk".
inline constexpr const char* kRecordDataFolder = "replaydesk";
// Where the 7-Zip console archiver is found; a setting of ZeltSystem.ini on this system.
inline constexpr const char* kArchiverSection = "Replay";
inline constexpr const char* kArchiverKey = "Archiver";
inline constexpr const char* kDefaultArchiver = "/usr/bin/7za";

// Sizes of the record files.
inline constexpr int kScreenFileBytes = 21504;
inline constexpr int kScreenRows = 24;
inline constexpr int kScreenRowBytes = 133;
inline constexpr int kScreenColumns = 80;
inline constexpr int kBodyBytes = 4096;
inline constexpr int kPathLimit = 259;

}  // namespace replaydesk
