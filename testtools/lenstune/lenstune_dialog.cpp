#include "testtools/lenstune/lenstune_dialog.h"

#include <filesystem>

#include "platform/profile_ini.h"
#include "testtools/lenstune/lenstune_texts.h"

namespace lenstune {

namespace {

std::string ToLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

LenstuneDialog::LenstuneDialog(TuneView& view, TuneEnvironment environment)
    : view_(view), env_(std::move(environment)), settingsPath_(env_.programDir + "/" + kSettingsName) {}

LenstuneDialog::~LenstuneDialog() {
  if (handle_ && env_.camera.ReleasePXCameraHandle) env_.camera.ReleasePXCameraHandle(&handle_);
}

void LenstuneDialog::Initialize() {
  bool endDialog = false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(settingsPath_, ec)) {
    view_.ShowMessage(kBoxSettingsMissing);
  } else {
    std::string mainId = platform::ReadProfileString(settingsPath_, kSectionMain, kKeyMainId, kDefaultMainId);
    if (mainId.size() > static_cast<std::size_t>(kMainIdMax)) mainId.resize(kMainIdMax);
    if (mainId.size() < static_cast<std::size_t>(kMainIdMin)) {
      view_.ShowMessage(kBoxMainIdTooShort);
      return;  // the dialog stays open without a camera
    }
    if (!env_.usbPresent || !env_.usbPresent(ToLower(mainId))) {
      view_.ShowMessage(kBoxCameraAbsent);
      endDialog = true;  // start-up still runs to its end first
    }
    ReadValues();
  }

  if (!HasLenstuneEntries(env_.camera)) {
    view_.ShowMessage(kBoxLibraryMissing);
  } else {
    cameraIndex_ = FindCameraIndex();
    handle_ = env_.camera.CreatePXCameraHandle();
    if (handle_) {
      env_.camera.SetVideoDevicebyID(handle_, cameraIndex_);
      ApplyValues();
    }
  }
  if (endDialog) view_.EndDialog();
}

void LenstuneDialog::ReadValues() {
  values_.exposure = platform::ReadProfileInt(settingsPath_, kSectionCameraSet, kKeyExposure, kExposure);
  for (std::size_t i = 0; i < values_.parameters.size(); ++i)
    values_.parameters[i] = platform::ReadProfileInt(settingsPath_, kSectionCameraSet, kParameters[i].key, 0);
}

int LenstuneDialog::FindCameraIndex() {
  // The parameters always go to the first maker's camera, whatever MainID names.
  optidrive::Handle probe = env_.camera.CreatePXCameraHandle();
  if (!probe) return -1;
  int count = 0;
  env_.camera.GetVideoDeviceNum(probe, &count);
  int index = -1;
  if (env_.camera.SetVideoDevicebyPVID(probe, kFixedCameraId) != 0) index = env_.camera.GetVideoDeviceID(probe);
  env_.camera.ReleasePXCameraHandle(&probe);
  return index;
}

void LenstuneDialog::ApplyValues() {
  // Sharpness first to the exposure's value, then every parameter to its stored value.
  env_.camera.SetCameraParam(handle_, kSharpnessIndex, kExposure);
  for (std::size_t i = 0; i < values_.parameters.size(); ++i)
    env_.camera.SetCameraParam(handle_, kParameters[i].index, values_.parameters[i]);
}

void LenstuneDialog::OnCommand(int item) {
  if (!handle_) return;  // start-up ended before the camera was opened
  if (item == kItemPropertyPages) {
    view_.SetStatus("");
    env_.camera.ShowVideoPropertyPages(handle_);
  } else if (item == kItemSave) {
    Save();
  }
}

void LenstuneDialog::Save() {
  values_.exposure = kExposure;
  for (std::size_t i = 0; i < values_.parameters.size(); ++i) {
    int value = 0;
    env_.camera.GetCameraParam(handle_, kParameters[i].index, &value);
    values_.parameters[i] = value;
  }
  platform::WriteProfileString(settingsPath_, kSectionCameraSet, kKeyExposure, std::to_string(values_.exposure));
  for (std::size_t i = 0; i < values_.parameters.size(); ++i)
    platform::WriteProfileString(settingsPath_, kSectionCameraSet, kParameters[i].key,
                                 std::to_string(values_.parameters[i]));
  view_.SetStatus(kStatusSaved);
}

}  // namespace lenstune
