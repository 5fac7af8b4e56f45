// Stands in for a counter-terminal library (MPN_COMM_<brand>.dll). Every
// function records its arguments: integers in decimal, texts quoted, integers
// passed by address as the value they point to, output areas as their content
// at the call (so "" shows they were zeroed). The display functions set their
// display result from the script key display= (default 1).
//
// The HTML display of the SCBY brand takes no count-down: installed under a
// name ending in "_SCBY.dll", MP_StartInfoHtml reads and records seven arguments.
#include <cstring>
#include <string>

#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

FakeCall& Head(FakeCall& call, int port, const char* extPort, int baudRate) {
  return call.Arg(port).Arg(extPort).Arg(baudRate);
}

void SetDisplay(const FakeCall& call, int* displayResult) {
  if (displayResult) *displayResult = static_cast<int>(call.Int("display", 1));
}

bool ScbyBuild() {
  const std::string name = fake_vendor::SelfName();
  const std::string suffix = "_SCBY.dll";
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

FAKE_EXPORT int MP_StartInfoHtml(int port, const char* extPort, int baudRate, int timeOut, int mode,
                                 const char* info, int* displayResult, int countDown) {
  FakeCall call("MP_StartInfoHtml");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(mode).Arg(info);
  call.ArgAt(displayResult);
  if (!ScbyBuild()) call.Arg(countDown);
  int r = call.Result();
  SetDisplay(call, displayResult);
  return r;
}

FAKE_EXPORT int MP_StartElectronicCard(int port, const char* extPort, int baudRate, int timeOut,
                                       const char* tellerName, const char* tellerIdNo, int starLevel,
                                       const char* headFile) {
  FakeCall call("MP_StartElectronicCard");
  Head(call, port, extPort, baudRate)
      .Arg(timeOut)
      .Arg(tellerName)
      .Arg(tellerIdNo)
      .Arg(starLevel)
      .Arg(headFile);
  return call.Result();
}

FAKE_EXPORT int MP_SetEvaluateInfo(int port, const char* extPort, int baudRate, const char* tellerName,
                                   const char* tellerIdNo, int starLevel, const char* headFile) {
  FakeCall call("MP_SetEvaluateInfo");
  Head(call, port, extPort, baudRate).Arg(tellerName).Arg(tellerIdNo).Arg(starLevel).Arg(headFile);
  return call.Result();
}

FAKE_EXPORT int MP_StartEvaluate(int port, const char* extPort, int baudRate, int timeOut, char* evalValue) {
  FakeCall call("MP_StartEvaluate");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(evalValue);
  int r = call.Result();
  call.Out(evalValue, 16);
  return r;
}

FAKE_EXPORT int MP_CancleEvaluate(int port, const char* extPort, int baudRate) {
  FakeCall call("MP_CancleEvaluate");
  Head(call, port, extPort, baudRate);
  return call.Result();
}

FAKE_EXPORT int PN_GetInNo(int port, const char* extPort, int baudRate, int timeOut, int noLength,
                           int controlType, const char* voiceContent, char* noContent) {
  FakeCall call("PN_GetInNo");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(noLength).Arg(controlType).Arg(voiceContent);
  call.Arg(noContent);
  int r = call.Result();
  call.Out(noContent, 20);
  return r;
}

FAKE_EXPORT int MP_CheckOut_All(int port, const char* extPort, int baudRate, int timeOut,
                                const char* questionInfo, const char* optionOutVoice, char* result) {
  FakeCall call("MP_CheckOut_All");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(questionInfo).Arg(optionOutVoice).Arg(result);
  int r = call.Result();
  call.Out(result, 10240);
  return r;
}

FAKE_EXPORT int MP_StartInfoHtmlScreenshot(int port, const char* extPort, int baudRate, int timeOut, int mode,
                                           const char* info, const char* screenshotPath, int* displayResult) {
  FakeCall call("MP_StartInfoHtmlScreenshot");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(mode).Arg(info).Arg(screenshotPath);
  call.ArgAt(displayResult);
  int r = call.Result();
  SetDisplay(call, displayResult);
  return r;
}

FAKE_EXPORT int MP_GetFirmwareVersion(int port, const char* extPort, int baudRate, int timeOut, char* common,
                                      char* privateVersion) {
  FakeCall call("MP_GetFirmwareVersion");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(common).Arg(privateVersion);
  int r = call.Result();
  call.Out(common, 50, "out", "V1.0");
  call.Out(privateVersion, 100, "out2");
  return r;
}

FAKE_EXPORT int MP_StartInfoHtmlEx(int port, const char* extPort, int baudRate, int timeOut,
                                   const char* voiceContent, const char* info, char* result) {
  FakeCall call("MP_StartInfoHtmlEx");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(voiceContent).Arg(info).Arg(result);
  int r = call.Result();
  call.Out(result, 2049);
  return r;
}

FAKE_EXPORT int MP_CancelCurrentOperation(int port, const char* extPort, int baudRate, int timeOut) {
  FakeCall call("MP_CancelCurrentOperation");
  Head(call, port, extPort, baudRate).Arg(timeOut);
  return call.Result();
}

FAKE_EXPORT int MP_ShowPDF(int port, const char* extPort, int baudRate, int timeOut, const char* fileList) {
  FakeCall call("MP_ShowPDF");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(fileList);
  return call.Result();
}

FAKE_EXPORT int MP_ConfirmPDF(int port, const char* extPort, int baudRate, int timeOut, const char* fileList,
                              int* displayResult) {
  FakeCall call("MP_ConfirmPDF");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(fileList);
  call.ArgAt(displayResult);
  int r = call.Result();
  SetDisplay(call, displayResult);
  return r;
}

FAKE_EXPORT int MP_SignPDF(int port, const char* extPort, int baudRate, int timeOut, const char* fileList,
                           const char* location, const char* signPath, char* signData) {
  FakeCall call("MP_SignPDF");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(fileList).Arg(location).Arg(signPath).Arg(signData);
  int r = call.Result();
  call.Out(signData, 204800);
  return r;
}

FAKE_EXPORT int MP_SignPDF_Voice(int port, const char* extPort, int baudRate, int timeOut,
                                 const char* fileList, const char* location, const char* voiceContent,
                                 const char* signPath, char* signData) {
  FakeCall call("MP_SignPDF_Voice");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(fileList).Arg(location).Arg(voiceContent);
  call.Arg(signPath).Arg(signData);
  int r = call.Result();
  call.Out(signData, 204800);
  return r;
}

FAKE_EXPORT int MP_Sign_With_TZG(int port, const char* extPort, int baudRate, int timeOut,
                                 const char* fileList, const char* location, const char* voiceContent,
                                 const char* signPath, int agentFlag, int nameLength, char* signData) {
  FakeCall call("MP_Sign_With_TZG");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(fileList).Arg(location).Arg(voiceContent);
  call.Arg(signPath).Arg(agentFlag).Arg(nameLength).Arg(signData);
  int r = call.Result();
  call.Out(signData, 204800);
  return r;
}

FAKE_EXPORT int MP_DownHeadFile(int port, const char* extPort, int baudRate, const char* filePath,
                                const char* fileName) {
  FakeCall call("MP_DownHeadFile");
  Head(call, port, extPort, baudRate).Arg(filePath).Arg(fileName);
  return call.Result();
}

// Script key fill=C fills the whole area with C and no NUL; size=N is
// written back as the size.
FAKE_EXPORT int MP_FindHeadPhoto(int port, const char* extPort, int baudRate, char* headPhoto, int* size) {
  FakeCall call("MP_FindHeadPhoto");
  Head(call, port, extPort, baudRate).Arg(headPhoto);
  call.ArgAt(size);
  int r = call.Result();
  const int area = size ? *size : 0;
  if (call.Has("fill"))
    std::memset(headPhoto, call.Text("fill", "x")[0], static_cast<size_t>(area));
  else
    call.Out(headPhoto, static_cast<size_t>(area));
  if (size && call.Has("size")) *size = static_cast<int>(call.Int("size", 0));
  return r;
}

FAKE_EXPORT int MP_DelHeadFile(int port, const char* extPort, int baudRate, const char* fileName) {
  FakeCall call("MP_DelHeadFile");
  Head(call, port, extPort, baudRate).Arg(fileName);
  return call.Result();
}

FAKE_EXPORT int MP_SetBarcodePic(int port, const char* extPort, int baudRate, const char* filePath) {
  FakeCall call("MP_SetBarcodePic");
  Head(call, port, extPort, baudRate).Arg(filePath);
  return call.Result();
}

FAKE_EXPORT int MP_GetFileList(int port, const char* extPort, int baudRate, int timeOut, int fileType,
                               char* fileList) {
  FakeCall call("MP_GetFileList");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(fileType).Arg(fileList);
  int r = call.Result();
  call.Out(fileList, 1024);
  return r;
}

FAKE_EXPORT int MP_DownloadFile(int port, const char* extPort, int baudRate, int timeOut, int fileType,
                                const char* filePathList, int saveType) {
  FakeCall call("MP_DownloadFile");
  Head(call, port, extPort, baudRate).Arg(timeOut).Arg(fileType).Arg(filePathList).Arg(saveType);
  return call.Result();
}
