#pragma once
// facematch's result codes and log texts, each code beside its meaning. Log texts are written in
// the terminals' code page (GBK).
namespace facematch {

inline constexpr int kEngineUnavailable = -30;  // engine library missing or lacking a function
inline constexpr int kNotInitialised = -50;     // no engine handle
inline constexpr int kNullArgument = -55;       // a required pointer is null
inline constexpr int kRefused = -60;            // out of memory, or a record that cannot be taken
inline constexpr int kPictureUnreadable = -70;  // face positions: the picture file cannot be loaded
inline constexpr int kNoPictureOrFeature = -1;  // pictures in memory: no picture, or no feature

// Score: the engine's 0..127 scaled to 0..100 and rounded half up.
inline constexpr double kScoreFactor = 0.7874015748031495;

// Log texts (UTF-8 here; converted on writing).
inline constexpr const char* kLogHostFolder = "当前路径: %s";
inline constexpr const char* kLogLibraryFolder = "动态库路径: %s";
inline constexpr const char* kLogEngine = "算法库: %s";
inline constexpr const char* kLogNoEngine = "算法库加载失败: %s";
inline constexpr const char* kLogEngineVersion = "特征长度 %d 字节, 算法版本 v%u.%u.%u.%u\n";
inline constexpr const char* kLogBadFeatureLength = "算法库特征长度无效: %d";
// The feature text is a biometric template: only its result and length are logged.
inline constexpr const char* kLogFeatureResult = "%d 特征文本 %d 字符";
inline constexpr const char* kLogRecordLength = "文件长度 %s";
inline constexpr const char* kLogRecordShort = "加密记录不足 8 个字符";
inline constexpr const char* kLogRecordBadLength = "加密记录长度无效: %ld";
inline constexpr const char* kLogRecordTooLong = "加密记录数据超过声明长度: %d 字节";
inline constexpr const char* kLogRecordBadText = "加密记录 Base64 无效";
inline constexpr const char* kLogRecordTooShort = "加密记录数据不足: %d 字节";
inline constexpr const char* kLogRecordNoKey = "记录密钥未配置";
inline constexpr const char* kLogRecordDecrypt = "记录解密失败";
inline constexpr const char* kLogRecordNoTarget = "无法创建图片文件";
inline constexpr const char* kLogLoadFailed = "加载图片数据失败";
inline constexpr const char* kLogLoadFailed1 = "加载图片1数据失败";
inline constexpr const char* kLogLoadFailed2 = "加载图片2数据失败";
inline constexpr const char* kLogPicture = "w %d h %d cmo %d dpi %d";
inline constexpr const char* kLogNoFeature = "获取人脸特征失败 %d";
inline constexpr const char* kLogNoFeature1 = "获取人脸特征1失败 %d";
inline constexpr const char* kLogNoFeature2 = "获取人脸特征2失败 %d";
inline constexpr const char* kLogScore = "相似度得分:%d ";
inline constexpr const char* kLogFeatureTextTooLong = "特征文本过长: %d 字符";
inline constexpr const char* kLogFaceArraySize = "FaceArr Size %d";
inline constexpr const char* kLogFaceCount = "人脸数量: %d";
inline constexpr const char* kLogFaceCountClamped = "人脸数量超过上限 %d, 只取前 %d 个";
inline constexpr const char* kLogFace = "序号:%d x1 %d y1 %d x2 %d y2 %d";
inline constexpr const char* kLogBadFrame = "图像参数无效: w %d h %d cmo %d";

// Where the record key comes from: this environment variable, else this file beside the library.
inline constexpr const char* kRecordKeyVariable = "FACEMATCH_RECORD_KEY";
inline constexpr const char* kRecordKeyFile = "facematch.key";

}  // namespace facematch
