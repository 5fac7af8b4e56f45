#pragma once
// capturekit's result codes and log texts, each code beside its text.

#include <cstddef>

namespace capturekit {

// KcOpenCamera.
inline constexpr int kOpenOk = 0;
inline constexpr int kOpenNoWindow = -1;        // no window to show the preview in
inline constexpr int kOpenNoDevice = -2;        // no video device can be listed
inline constexpr int kOpenNoFilter = -3;        // the camera's source cannot be made or joined
inline constexpr int kOpenNoGraph = -4;         // the preview stream cannot be built
inline constexpr int kOpenNotRunning = -5;      // the pipeline does not run
inline constexpr int kOpenBadIndex = -6;        // no camera at that index

// KcStartRecord.
inline constexpr int kRecordStarted = 0;
inline constexpr int kRecordFailed = -1;  // bad index, camera not open, or the recording cannot start
// KcPauseRecord and KcReStartRecord.
inline constexpr int kRecordStateChanged = 1;  // the stream stopped or goes on again
inline constexpr int kRecordStateRefused = 0;  // the stream refuses, or the camera is not open
inline constexpr int kRecordBadIndex = -1;
// KcGetAudioIndex.
inline constexpr int kAudioNotFound = -1;  // no such microphone, or none can be listed

// Recording.
inline constexpr int kRecordQuality = 30;          // Windows Media video quality of the recording
inline constexpr int kRecordSettleMs = 300;        // waited after pause and resume
inline constexpr size_t kMaxWriterPath = 259;      // characters of a sound file's name
inline constexpr const char* kLogRecordStarted = "开始录像:%s";
inline constexpr const char* kLogRecordFailed = "录像失败:%s";
inline constexpr const char* kLogRecordStopped = "停止录像";
inline constexpr const char* kLogSoundFailed = "录音失败:%s";
inline constexpr const char* kLogSoundNotPlayed = "快门声音未能播放:%s";  // once per process

// Log lines (written in the ANSI code page).
inline constexpr const char* kLogOpening = "打开摄像头";
inline constexpr const char* kLogChooseDevices = "ChooseDevices";
inline constexpr const char* kLogInitFilters = "初始化";
inline constexpr const char* kLogBuildGraph = "建立预览图";
inline constexpr const char* kLogRunning = "启动预览成功!";
inline constexpr const char* kLogMicrophone = "已选择麦克风:%s";
inline constexpr const char* kLogArrived = "视频流已到达";
inline constexpr const char* kLogClose = "KcCloseCamera";
inline constexpr const char* kLogAutoRotate = "KcEnableAutoRotate %d";
inline constexpr const char* kLogExportFailed = "%s异常:%s";  // the export, the exception's text

// Frame detection.
inline constexpr const char* kFramescanLibrary = "framescan.dll";
inline constexpr const char* kConfigFile = "config.ini";  // [info] type: 0 Trimzone, else framescan
inline constexpr const char* kLogLoadingFramescan = "开始加载framescan.dll库";
inline constexpr const char* kLogFramescanLoadFailed = "加载framescan.dll库失败！";
inline constexpr const char* kLogFramescanBindFailed = "加载framescan.dll接口失败！";

// Fixed names in the process's temporary folder.
inline constexpr const char* kBaseImageName = "base.jpg";      // the preview's frame for framescan
inline constexpr const char* kSourceImageName = "srcImage.jpg";  // the capture's picture for framescan
inline constexpr const char* kCropImageName = "cropImage.jpg";   // framescan's cut-out document

// Captures.
inline constexpr double kCaptureShrink = 1.0642;  // a single capture is saved this much smaller
inline constexpr int kMrzRows = 200;
inline constexpr int kMonochromeLevel = 128;       // the file capture's black-and-white split
inline constexpr const char* kTwoSidedFile = "comp00001.";
inline constexpr const char* kTurnPageText = "请翻面, 然后点击确定按钮!";
inline constexpr const char* kNoticeCaption = "提示";
inline constexpr const char* kPdfPageFormat = "%04d%02d%02d%02d%02d%02d%d";
inline constexpr const char* kUploadNameFormat = "%04d%02d%02d-%02d%02d%02d.jpg";

// Identity-card reading.
inline constexpr const char* kLogIdRecordTooShort = "身份证文字信息不足256字节, 长度=%u, 未解析";

// Upload.
inline constexpr const char* kHttpBoundary = "-----------------------------7d86d16250370";
inline constexpr const char* kLogUploadDone = "上传完成, 返回值为%s";
inline constexpr const char* kLogInternetError = "Internet访问异常%s";
inline constexpr const char* kLogFileError = "文件访问异常%d";
inline constexpr const char* kLogUnknownError = "未知道异常";
inline constexpr int kFtpUploaded = 0;
inline constexpr int kFtpNoConnection = -1;
inline constexpr int kFtpUploadFailed = 1;
inline constexpr int kFtpFolderUploadFailed = 2;

// Message boxes: the library's box program, its answers and its icon argument.
inline constexpr const char* kBoxProgram = "kcmsgbox";
inline constexpr int kBoxClosed = 0;    // a person closed the box
inline constexpr int kBoxNoScreen = 3;  // nobody could see it
inline constexpr const char* kBoxIconInformation = "information";
inline constexpr const char* kLogMessageBox = "[%s] %s";  // caption, text: a box nobody saw
inline constexpr const char* kLogBoxProgramFailed = "kcmsgbox %d";

// Property pages.
inline constexpr const char* kNoCaptureFilterText = "NULL == g_pCamera->m_pVCap";
inline constexpr const char* kNoPropertyPagesText = "获取Spec接口失败";

// The welcome text the preview shows until video arrives.
inline constexpr const char* kDefaultWelcome = "欢迎使用高拍仪! 视频打开中, 请稍候...";

}  // namespace capturekit
