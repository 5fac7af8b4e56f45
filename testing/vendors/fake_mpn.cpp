// Stands in for a counter-terminal library (MPN_COMM_<brand>.dll). Every
// function records its arguments: integers in decimal, texts quoted, integers
// passed by address as the value they point to, output areas as their content
// at the call (so "" shows they were zeroed). The display functions set their
// display result from the script key display= (default 1).
//
// The HTML display of the SCBY brand takes no count-down: installed under a
// name ending in "_SCBY.dll", MP_StartInfoHtml reads and records seven arguments.
// MP_GetFirmwareVersion is in fake_mp_firmware.cpp, shared with the PIN pad fake.
#include <cstring>
#include <string>

#include "testing/vendors/fake_vendor.h"

namespace {

using fake_vendor::FakeCall;

// Callers run this after recording their arguments, so the record keeps the value the caller
// passed in. It does not look at the call's return code: a scripted failure still sets the display
// result.
void SetDisplay(const FakeCall& call, int* displayResult) {
  // A null pointer is skipped, so a caller may leave the display result out.
  if (displayResult) *displayResult = static_cast<int>(call.Int("display", 1));
}

// The brand is read from the installed file name at run time, so one build serves both signatures.
// The match is case-sensitive.
bool ScbyBuild() {
  const std::string name = fake_vendor::SelfName();
  const std::string suffix = "_SCBY.dll";
  // The length test must come first: for a name shorter than the suffix the subtraction would wrap
  // round and compare would throw. For "MPN_COMM_SCBY.dll", 17 characters less the suffix's 9
  // starts the comparison at position 8, the second underscore.
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

FAKE_EXPORT int MP_StartInfoHtml(int port, const char* extPort, int baudRate, int timeOut, int mode,
                                 const char* info, int* displayResult, int countDown) {
  FakeCall call("MP_StartInfoHtml");
  call.Args(port, extPort, baudRate, timeOut, mode, info, displayResult);
  // A caller using the SCBY signature passes seven arguments, so countDown then holds no
  // meaningful value and must not be read. Under other names it is recorded as the eighth
  // argument.
  if (!ScbyBuild()) call.Arg(countDown);
  int r = call.Result();
  SetDisplay(call, displayResult);
  return r;
}

FAKE_EXPORT int MP_StartElectronicCard(int port, const char* extPort, int baudRate, int timeOut,
                                       const char* tellerName, const char* tellerIdNo, int starLevel,
                                       const char* headFile) {
  return FakeCall("MP_StartElectronicCard")
      .Args(port, extPort, baudRate, timeOut, tellerName, tellerIdNo, starLevel, headFile)
      .Result();
}

FAKE_EXPORT int MP_SetEvaluateInfo(int port, const char* extPort, int baudRate, const char* tellerName,
                                   const char* tellerIdNo, int starLevel, const char* headFile) {
  // This call has no timeOut, so tellerName is the fourth recorded argument here and the fifth in
  // MP_StartElectronicCard.
  return FakeCall("MP_SetEvaluateInfo")
      .Args(port, extPort, baudRate, tellerName, tellerIdNo, starLevel, headFile)
      .Result();
}

FAKE_EXPORT int MP_StartEvaluate(int port, const char* extPort, int baudRate, int timeOut, char* evalValue) {
  // evalValue is the one output area, filled from out within 16 bytes; the return code is scripted
  // separately from it.
  return FakeCall("MP_StartEvaluate")
      .Args(port, extPort, baudRate, timeOut, evalValue)
      .Answer({{evalValue, 16}});
}

// The spelling is part of the exported name: a caller that binds by name finds the function only
// as written here.
FAKE_EXPORT int MP_CancleEvaluate(int port, const char* extPort, int baudRate) {
  return FakeCall("MP_CancleEvaluate").Args(port, extPort, baudRate).Result();
}

FAKE_EXPORT int PN_GetInNo(int port, const char* extPort, int baudRate, int timeOut, int noLength,
                           int controlType, const char* voiceContent, char* noContent) {
  // noLength is recorded but does not limit the answer. A scripted number may be longer than the
  // caller asked for, up to the 20-byte area.
  return FakeCall("PN_GetInNo")
      .Args(port, extPort, baudRate, timeOut, noLength, controlType, voiceContent, noContent)
      .Answer({{noContent, 20}});
}

FAKE_EXPORT int MP_CheckOut_All(int port, const char* extPort, int baudRate, int timeOut,
                                const char* questionInfo, const char* optionOutVoice, char* result) {
  return FakeCall("MP_CheckOut_All")
      .Args(port, extPort, baudRate, timeOut, questionInfo, optionOutVoice, result)
      .Answer({{result, 10240}});
}

FAKE_EXPORT int MP_StartInfoHtmlScreenshot(int port, const char* extPort, int baudRate, int timeOut, int mode,
                                           const char* info, const char* screenshotPath, int* displayResult) {
  // screenshotPath is only recorded and no picture is written there, so a test that needs the file
  // has to supply it.
  FakeCall call("MP_StartInfoHtmlScreenshot");
  call.Args(port, extPort, baudRate, timeOut, mode, info, screenshotPath, displayResult);
  int r = call.Result();
  SetDisplay(call, displayResult);
  return r;
}

FAKE_EXPORT int MP_StartInfoHtmlEx(int port, const char* extPort, int baudRate, int timeOut,
                                   const char* voiceContent, const char* info, char* result) {
  // The outcome is a text in result, filled from out, not an integer, so the display= key has no
  // effect on this call.
  return FakeCall("MP_StartInfoHtmlEx")
      .Args(port, extPort, baudRate, timeOut, voiceContent, info, result)
      .Answer({{result, 2049}});
}

FAKE_EXPORT int MP_CancelCurrentOperation(int port, const char* extPort, int baudRate, int timeOut) {
  return FakeCall("MP_CancelCurrentOperation").Args(port, extPort, baudRate, timeOut).Result();
}

FAKE_EXPORT int MP_ShowPDF(int port, const char* extPort, int baudRate, int timeOut, const char* fileList) {
  return FakeCall("MP_ShowPDF").Args(port, extPort, baudRate, timeOut, fileList).Result();
}

FAKE_EXPORT int MP_ConfirmPDF(int port, const char* extPort, int baudRate, int timeOut, const char* fileList,
                              int* displayResult) {
  FakeCall call("MP_ConfirmPDF");
  // displayResult is recorded here with its incoming value, before SetDisplay overwrites it.
  call.Args(port, extPort, baudRate, timeOut, fileList, displayResult);
  int r = call.Result();
  SetDisplay(call, displayResult);
  return r;
}

FAKE_EXPORT int MP_SignPDF(int port, const char* extPort, int baudRate, int timeOut, const char* fileList,
                           const char* location, const char* signPath, char* signData) {
  // The signature comes back through signData from the out key; signPath is recorded and no file
  // is created for it.
  return FakeCall("MP_SignPDF")
      .Args(port, extPort, baudRate, timeOut, fileList, location, signPath, signData)
      .Answer({{signData, 204800}});
}

FAKE_EXPORT int MP_SignPDF_Voice(int port, const char* extPort, int baudRate, int timeOut,
                                 const char* fileList, const char* location, const char* voiceContent,
                                 const char* signPath, char* signData) {
  // voiceContent stands between location and signPath, so signPath is the eighth recorded
  // argument, one later than in MP_SignPDF.
  return FakeCall("MP_SignPDF_Voice")
      .Args(port, extPort, baudRate, timeOut, fileList, location, voiceContent, signPath, signData)
      .Answer({{signData, 204800}});
}

FAKE_EXPORT int MP_Sign_With_TZG(int port, const char* extPort, int baudRate, int timeOut,
                                 const char* fileList, const char* location, const char* voiceContent,
                                 const char* signPath, int agentFlag, int nameLength, char* signData) {
  // agentFlag and nameLength are recorded as plain integers and do not change the answer; signData
  // is still filled from out.
  return FakeCall("MP_Sign_With_TZG")
      .Args(port, extPort, baudRate, timeOut, fileList, location, voiceContent, signPath, agentFlag,
            nameLength, signData)
      .Answer({{signData, 204800}});
}

FAKE_EXPORT int MP_DownHeadFile(int port, const char* extPort, int baudRate, const char* filePath,
                                const char* fileName) {
  return FakeCall("MP_DownHeadFile").Args(port, extPort, baudRate, filePath, fileName).Result();
}

// Script key fill=C fills the whole area with C and no NUL; size=N is
// written back as the size.
FAKE_EXPORT int MP_FindHeadPhoto(int port, const char* extPort, int baudRate, char* headPhoto, int* size) {
  FakeCall call("MP_FindHeadPhoto");
  // The size is recorded as the capacity the caller passed in, before the script's value replaces
  // it.
  call.Args(port, extPort, baudRate, headPhoto, size);
  int r = call.Result();
  // The capacity must be read before Store changes *size. With *size at 1024 and size=2048
  // scripted, writing is still bounded by 1024 while the caller gets 2048 back. A null size gives
  // an area of 0, so nothing is filled.
  const int area = size ? *size : 0;
  // The fill branch covers an answer that uses every byte: with fill=A and a size of 4 the area
  // holds AAAA and no terminator, so the caller has to go by the size. The other branch writes the
  // out text within the same limit.
  if (call.Has("fill"))
    std::memset(headPhoto, call.Text("fill", "x")[0], static_cast<size_t>(area));
  else
    call.Out(headPhoto, static_cast<size_t>(area));
  // This comes last because both branches above depend on the caller's original size.
  call.Store("size", size);
  return r;
}

FAKE_EXPORT int MP_DelHeadFile(int port, const char* extPort, int baudRate, const char* fileName) {
  return FakeCall("MP_DelHeadFile").Args(port, extPort, baudRate, fileName).Result();
}

FAKE_EXPORT int MP_SetBarcodePic(int port, const char* extPort, int baudRate, const char* filePath) {
  // filePath is recorded as text and not opened, so the file need not exist.
  return FakeCall("MP_SetBarcodePic").Args(port, extPort, baudRate, filePath).Result();
}

FAKE_EXPORT int MP_GetFileList(int port, const char* extPort, int baudRate, int timeOut, int fileType,
                               char* fileList) {
  // fileType is recorded but does not select anything: the list is whatever out holds, within 1024
  // bytes.
  return FakeCall("MP_GetFileList")
      .Args(port, extPort, baudRate, timeOut, fileType, fileList)
      .Answer({{fileList, 1024}});
}

FAKE_EXPORT int MP_DownloadFile(int port, const char* extPort, int baudRate, int timeOut, int fileType,
                                const char* filePathList, int saveType) {
  // Nothing is transferred or saved; the paths and saveType are only recorded, and the scripted
  // result decides whether the download appears to succeed.
  return FakeCall("MP_DownloadFile")
      .Args(port, extPort, baudRate, timeOut, fileType, filePathList, saveType)
      .Result();
}
