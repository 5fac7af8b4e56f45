// Preparing a staged update for the browser's next start: each new file is
// copied beside its target, every replaced file is backed up, and the update
// script, the restore script and the rollback record are written. The
// browser carries the scripts out; no installed file is replaced here.
#include "lullpatch/apply/apply_update.h"

#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "lullpatch/apply/restart_scripts.h"
#include "lullpatch/core/common_utils.h"
#include "lullpatch/core/text_json.h"
#include "lullpatch/core/update_log.h"
#include "lullpatch/core/update_service.h"
#include "lullpatch/core/version_records.h"
#include "platform/code_page.h"

namespace fs = std::filesystem;

std::atomic<bool> ReportUpdateResult{false};
std::atomic<bool> ReportCreateScriptFile{false};

namespace {

std::string ParentOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

// What the restore script needs of the entries, gathered while they are walked.
struct RestoreLines {
  std::vector<std::string> ifExist;
  std::vector<std::string> restore;
};

// The restore script: restores the old files, version and registry values
// when a new copy is still waiting (the update failed part-way), otherwise
// removes the downloads.
std::string RestoreScriptText(const RestoreLines& lines, const std::string& downloadFolder,
                              const std::vector<std::string>& tail) {
  std::string text = "setlocal enabledelayedexpansion\n";
  text += "set \"flag=0\"\n";
  for (const auto& line : lines.ifExist) text += line + "\n";
  text += "if \"!flag!\"==\"1\" (\n";
  text += "   call :restore_version\n";
  text += ") else (\n";
  text += "  rd /s /q  \"" + downloadFolder + "\"\n";
  text += ")\n";
  text += "endlocal\n";
  text += "goto :eof\n";
  text += ":restore_version\n";
  for (const auto& line : lines.restore) text += line + "\n";
  for (const auto& line : tail) text += line + "\n";
  text += "goto :eof\n";
  return text;
}

class UpdatePreparation {
 public:
  explicit UpdatePreparation(UpdateService& service) : service_(service) {}
  void Run();

 private:
  bool ReadRecord(Json::Value& record);
  bool CheckScriptValues();
  // One staged entry; false ends the preparation (update.tmp deleted).
  bool PrepareEntry(int index, const Json::Value& entry);
  bool PrepareDeletion(int index, const TargetParts& parts, const std::string& target,
                       const std::string& backup);
  bool Refuse(const char* what, const std::string& value);
  void Abandon() { script_.Discard(); }

  UpdateService& service_;
  std::string exeDir_;
  std::string localVersion_;
  std::string version_;  // the version being installed
  ScriptWriter script_;
  RestoreLines restore_;
};

bool UpdatePreparation::Refuse(const char* what, const std::string& value) {
  WriteLogLine("INFO", "升级脚本不接受的%s[%s]，停止准备升级", what, Printable(value).c_str());
  return false;
}

bool UpdatePreparation::ReadRecord(Json::Value& record) {
  // A record that cannot be opened is not there yet.
  FILE* f = std::fopen(kStagedUpdateFile, "rb");
  if (!f) return false;
  long long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  if (size <= 0) {
    WriteLogLine("INFO", "_fileupdate.json文件为空");
    return false;
  }
  if (size > kMaxRecordBytes) {
    WriteLogLine("INFO", "申请读取_fileupdate.json内容空间失败");
    return false;
  }
  // Written in the ANSI code page; read back as UTF-8.
  const std::string text = ReadWideTextFile(kStagedUpdateFile);
  if (text.empty()) return false;
  std::error_code ec;
  if (ParseJsonText(text, record) != 0 || !record.isObject() || !record["update"].isArray()) {
    fs::remove(kStagedUpdateFile, ec);
    return false;
  }
  return true;
}

bool UpdatePreparation::CheckScriptValues() {
  if (!IsScriptVersion(localVersion_)) return Refuse("本地版本号", localVersion_);
  // Also names the backup folder, so preparing needs no answer of the server.
  if (!IsScriptVersion(version_)) return Refuse("升级版本号", version_);
  for (const std::string& path :
       {JoinScriptPath(exeDir_, kUpdateFolder), JoinScriptPath(exeDir_, kDiffFolder)})
    if (!IsScriptPath(path)) return Refuse("路径", path);
  if (!IsScriptPath(UninstallKey())) return Refuse("注册表项", UninstallKey());
  return true;
}

bool UpdatePreparation::PrepareDeletion(int index, const TargetParts& parts, const std::string& target,
                                        const std::string& backup) {
  // The update tool is the browser's own business; an absent file is gone already.
  if (parts.name == kUpdateToolName || !PathExists(target)) return true;
  lullpatch::CreateDirectoryTree(ParentOf(backup));
  if (!CopyFileReplacing(target, backup)) {
    WriteLogLine("INFO", "备份现有版本文件[%s]失败", target.c_str());
    Abandon();
    return false;
  }
  const std::string line = DeleteFileLine(target);
  script_.Line(line);
  WriteLogLine("INFO", "第 %d 个文件命令[%s]\n", index, line.c_str());
  // Put back with the rest when the update fails part-way.
  restore_.restore.push_back("move  \"" + backup + "\"  \"" + target + "\"");
  return true;
}

bool UpdatePreparation::PrepareEntry(int index, const Json::Value& entry) {
  const std::string operation = RecordText(entry, "operation");
  const std::string source = RecordText(entry, "source");
  const std::string target = RecordText(entry, "target");
  const std::string tmpbackup = RecordText(entry, "tmpbackup");
  TargetParts parts;
  std::string backup;
  if (!IsScriptPath(target) || !SplitTarget(target, parts)) {
    Abandon();
    return Refuse("目标文件", target);
  }
  if (!BackupPathOf(tmpbackup, backup) || !IsScriptPath(backup)) {
    Abandon();
    return Refuse("备份路径", tmpbackup);
  }
  const std::string newCopy = BesideTarget(parts, "NewVer");
  const std::string aside = parts.name + "OldVer";
  for (const std::string& value : {parts.folder, parts.name, newCopy, aside, backup}) {
    if (!FitsScriptPath(value)) {
      Abandon();
      return Refuse("过长的名称", value);
    }
  }
  lullpatch::CreateDirectoryTree(parts.folder);
  lullpatch::CreateDirectoryTree(ParentOf(backup));

  // A deletion has no new file: the target is backed up and deleted.
  if (operation == "D") return PrepareDeletion(index, parts, target, backup);

  if (ClimbsUp(source) || !CopyFileReplacing(source, newCopy)) {
    WriteLogLine("INFO", "复制并重命名升级文件[%s]失败", newCopy.c_str());
    Abandon();
    return false;
  }
  const bool isTool = parts.name == kUpdateToolName;
  if (!PathExists(target)) {
    if (isTool) {
      WriteLogLine("INFO", "relayfix.exe需要升级，由浏览器主进程完成，跳过生成命令");
      return true;
    }
    script_.Line(RenameLine(newCopy, parts.name));
    WriteLogLine("INFO", "第 %d 个文件命令[ren \"%s\" \"%s\"]\n", index, newCopy.c_str(), parts.name.c_str());
    restore_.restore.push_back("del /q /f  \"" + newCopy + "\"");
    restore_.restore.push_back("del /q /f  \"" + target + "\"");
    return true;
  }
  if (!CopyFileReplacing(target, backup)) {
    WriteLogLine("INFO", "备份现有版本文件[%s]失败", target.c_str());
    Abandon();
    return false;
  }
  restore_.ifExist.push_back("if exist \"" + newCopy + "\" ( set \"flag=1\" )");
  if (isTool) {
    restore_.restore.push_back("ren  \"" + target + "\"  \"relayfix.exe." + LocalStampText() + "\"");
    restore_.restore.push_back("move  \"" + backup + "\"  \"" + target + "\"");
    WriteLogLine("INFO", "relayfix.exe需要升级，由浏览器主进程完成，跳过生成命令");
    return true;
  }
  restore_.restore.push_back("move  \"" + backup + "\"  \"" + target + "\"");
  WriteSwapLines(script_, index, parts, target, newCopy, aside);
  return true;
}

void UpdatePreparation::Run() {
  WriteLogLine("INFO", "开始检查是否需要准备升级");
  std::error_code ec;
  // A waiting script is carried out first; an empty one counts as none.
  if (fs::is_regular_file(kUpdateScript, ec) && fs::file_size(kUpdateScript, ec) > 0 && !ec) {
    WriteLogLine("INFO", "升级准备已完成，等待浏览器重启");
    return;
  }
  Json::Value record;
  if (!ReadRecord(record)) return;
  const Json::Value& entries = record["update"];
  version_ = RecordText(record, "version");
  localVersion_ = service_.LocalVersion();
  exeDir_ = fs::current_path(ec).string();

  Json::Value rollbackRecord(Json::objectValue);
  for (const Json::Value& entry : entries) rollbackRecord["update"].append(entry);
  rollbackRecord["newVersion"] = version_;
  rollbackRecord["oldVersion"] = localVersion_;

  if (!CheckScriptValues()) return;
  if (!script_.Open(kUpdateScriptTemp)) {
    WriteLogLine("INFO", "打开缓存更新列表文件失败");
    return;
  }
  script_.Line(RemLine(localVersion_));
  WriteLogLine("INFO", "待处理文件数[%d]", static_cast<int>(entries.size()));

  std::string installDate;
  ReadInstallDate(installDate);
  std::vector<std::string> restoreTail{DisplayVersionLine(localVersion_)};
  // Anything but a plain date stays out of the script.
  if (IsInstallDateText(installDate)) restoreTail.push_back(InstallDateLine(installDate));
  restoreTail.push_back(SetVersionLine(localVersion_, exeDir_));

  for (Json::ArrayIndex i = 0; i < entries.size(); ++i)
    if (!PrepareEntry(static_cast<int>(i), entries[i])) return;

  const std::string versionFolder =
      std::string(kBackupFolder) + "/" + VersionFolderName(localVersion_, version_);
  // The version file's backup needs its folder even when no replaced file
  // made it; without it the preparation would fail on every pass.
  lullpatch::CreateDirectoryTree(versionFolder + "/Program");
  WriteTextFile(platform::Utf8ToGbk(rollbackRecord.toStyledString()), kRollbackRecord);

  const std::string versionFile = exeDir_ + "/" + kLocalVersionFile;
  const std::string versionBackup = exeDir_ + "/" + versionFolder + "/Program/" + kLocalVersionFile;
  if (!FitsScriptPath(versionBackup)) {
    Abandon();
    Refuse("过长的名称", versionBackup);
    return;
  }
  if (!CopyFileReplacing(versionFile, versionBackup)) {
    WriteLogLine("INFO", "备份现有版本文件[%s]失败", versionFile.c_str());
    Abandon();
    return;
  }

  ScriptWriter restoreScript;
  if (!restoreScript.Open(kRestoreScript)) {
    WriteLogLine("INFO", "打开restore_version.bat失败");
    Abandon();
    return;
  }
  restoreScript.Text(RestoreScriptText(restore_, JoinScriptPath(exeDir_, kDiffFolder), restoreTail) + "\n");
  if (!restoreScript.Close()) {
    WriteLogLine("INFO", "打开restore_version.bat失败");
    Abandon();
    return;
  }

  WriteLogLine("INFO", "更新版本号命令[set NewVersion=%s<nul>\"%s\"]\n", version_.c_str(),
               JoinScriptPath(exeDir_, kLocalVersionFile).c_str());
  script_.Line(SetVersionLine(version_, exeDir_));
  const std::string date = LocalDateText();
  const std::string displayLine = DisplayVersionLine(version_), dateLine = InstallDateLine(date);
  script_.Line(displayLine);
  script_.Line(dateLine);
  WriteLogLine("INFO", "更新注册表版本命令[%s]\n", displayLine.c_str());
  WriteLogLine("INFO", "更新注册表安装日期命令[%s]\n", dateLine.c_str());
  script_.Line(RemoveFolderLine(JoinScriptPath(exeDir_, kUpdateFolder)));
  script_.Line(DeleteStagedRecordLine(exeDir_));
  WriteLogLine("INFO", "删除升级缓存文件夹命令[rd /s /q \"%s\"]\n",
               (JoinScriptPath(exeDir_, kUpdateFolder)).c_str());
  WriteLogLine("INFO", "删除升级文件列表命令[del /s /q /f \"%s\"]\n",
               JoinScriptPath(exeDir_, kStagedUpdateFile).c_str());
  script_.Line(kRenameVersionRecordLine);
  WriteLogLine("INFO", "重命名记录升级版本文件的命令[ren UpdateVersion_temp.json UpdateVersion.json]\n");
  script_.Line(kCallRestoreLine);
  script_.Line(kDeleteRestoreLine);
  // The browser takes the script only under its final name, and only whole.
  if (!script_.Close() || !MoveScriptIntoPlace(kUpdateScriptTemp, kUpdateScript)) {
    WriteLogLine("INFO", "生成升级脚本[%s]失败", kUpdateScript);
    script_.Discard();
    return;
  }
  ReportUpdateResult = true;
  ReportCreateScriptFile = true;
  WriteLogLine("INFO", "准备升级已完成");
}

}  // namespace

void ApplyStagedUpdate(UpdateService& service) { UpdatePreparation(service).Run(); }
