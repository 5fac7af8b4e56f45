// lensplug driven by the real pphost against the fake CAM_COMM driver: instance lifecycle, the
// preview loop, the page commands and the log.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "camera/plugin/lensplug.h"
#include "camera/plugin/lensplug_codes.h"
#include "camera/plugin/tests/pphost_fixture.h"
#include "testing/vendors/fake_cam_comm_frame.h"

namespace lensplug_testing {
namespace {

using CallList = std::vector<std::string>;

const CallList kStopAll = {"CM_StopCamera(0)", "CM_StopCamera(1)", "CM_StopCamera(2)", "CM_StopCamera(3)",
                        "CM_StopCamera(4)"};

CallList Join(std::initializer_list<CallList> parts) {
  CallList all;
  for (const CallList& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The BGRA bytes the plug-in must show for the fake's frame of the given size, sampled every
// `step` source pixels.
std::vector<std::uint8_t> ExpectedPicture(int width, int height, int step, int seed = 0) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) out.push_back(fake_vendor::FakeFramePixel(x * step, y * step, c, seed));
      out.push_back(255);
    }
  return out;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::string text = testing_support::ReadFile(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST_F(PphostTest, CreationWithoutAttributesInitialisesCameraZeroWithoutStartingIt) {
  HostRun run = Run({Create(1)});
  // The shutdown stops the camera before the driver goes.
  EXPECT_EQ(Calls(), Join({kStopAll, {"CM_InitCamera(0, 0, 0, 1)", "CM_StopCamera(0)"}}));
  ASSERT_EQ(run.Replies().size(), 1u);
  EXPECT_EQ(run.Replies()[0], Reply("InitCamera", "0", ""));
  EXPECT_EQ(run.Events("created")[0]["result"], true);
  const std::string log = Log();
  EXPECT_NE(log.find("][info][PPP_InitializeModule]-------------------开始调用PPAPI插件-------------------\n"),
            std::string::npos);
  EXPECT_NE(log.find("][error][Instance_DidCreate]前台没有传入系统类型，默认使用营运中心!!\n"), std::string::npos);
  EXPECT_NE(log.find("[Instance_DidCreate]映射前cameraId=[0],nFormat = [16],ncropflag = [1]."), std::string::npos);
  // Debug lines stay out of the file; the module's end line is the last one, after the camera's
  // stop and the driver's unload.
  EXPECT_EQ(log.find("CM_StopCamera[0], iResult"), std::string::npos);
  const std::size_t stop = log.find("][info][PPP_ShutdownModule]StopCamera[0],iResult = [0].\n");
  const std::size_t unload = log.find("][info][PPAPI_FreeLibrary]Set Driver to NULL.\n");
  const std::size_t end = log.find("[PPP_ShutdownModule]本次日志写入结束，关闭日志功能，插件退出。\r\n"
                                   "-------------------日志分割线-------------------\r\n\n");
  ASSERT_NE(stop, std::string::npos);
  ASSERT_NE(unload, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(stop, unload);
  EXPECT_LT(unload, end);
  EXPECT_EQ(end + std::strlen("[PPP_ShutdownModule]本次日志写入结束，关闭日志功能，插件退出。\r\n"
                              "-------------------日志分割线-------------------\r\n\n"),
            log.size());
}

TEST_F(PphostTest, AttributesAndConfigurationChooseCameraAndDpi) {
  const std::string config =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root><CameraManuFacturer>PLIX</CameraManuFacturer>"
      "<CameraID>0:1,1:0</CameraID><DpiX>300</DpiX><DpiY>200</DpiY></Root>";
  const struct {
    const char* attrs;
    bool withConfig;
    const char* init;
    const char* logLine;
    const char* shutdownStop;
  } cases[] = {
      {R"([["systemtype","1"]])", true, "CM_InitCamera(1, 300, 200, 1)",
       "[Instance_DidCreate]systemtype = SYSTEM_TYPE_YINGYUN", "CM_StopCamera(1)"},
      {R"([["systemtype","0"]])", true, "CM_InitCamera(1, 0, 0, 1)", "[Instance_DidCreate]systemtype = SYSTEM_TYPE_GUIMIAN",
       "CM_StopCamera(1)"},
      {R"([["systemtype","2"]])", true, "CM_InitCamera(1, 300, 200, 1)",
       "[Instance_DidCreate]前台传入系统错误，默认使用营运中心!!", "CM_StopCamera(1)"},
      // Camera 1 maps to physical 0, keeping the format and crop of camera 1.
      {R"([["camera_id","1"],["systemtype","1"]])", true, "CM_InitCamera(0, 300, 200, 0)",
       "[Instance_DidCreate]映射后cameraId=[0],nFormat = [24],ncropflag = [0].", "CM_StopCamera(0)"},
      {R"([["camera_id","1"],["cameraview","1"]])", true, "CM_InitCamera(1, 300, 200, 0)",
       "[Instance_DidCreate]前台传入标识符cameraview为[1],不做摄像头id映射.", "CM_StopCamera(1)"},
      {R"([["camera_id","3"]])", true, "CM_InitCamera(3, 300, 200, 0)",
       "[Instance_DidCreate]摄像头id映射匹配失败，请检查配置文件!!", "CM_StopCamera(3)"},
      {R"([["camera_id","x"],["other","7"]])", false, "CM_InitCamera(0, 0, 0, 1)",
       "[Instance_DidCreate]记录前台传入的参数：[other]=[7]", "CM_StopCamera(0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs);
    std::filesystem::remove_all(ctl_);
    std::filesystem::create_directories(ctl_);
    std::filesystem::remove_all(prog_ + "/log");
    std::filesystem::remove(prog_ + "/deviceconfig.xml");
    if (c.withConfig) WriteConfig(config);
    HostRun run = Run({Create(1, c.attrs)});
    EXPECT_EQ(Calls(), Join({kStopAll, {c.init, c.shutdownStop}}));
    EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
  }
}

TEST_F(PphostTest, ViewChangeStartsTheCameraAndFlushesDeliverTheFrameExactly) {
  const std::string shot = root_ / "shot.bgra";
  HostRun run = Run({Create(1), View(1, 640, 480), Flush(3), Dump(1, shot), Stats()});
  EXPECT_EQ(CallsFrom(6), CallList({"CM_StartCamera_2(0, 640, 480, 16)", "CM_GetImageBuffer(0, buffer, 0)",
                                 "CM_GetImageBuffer(0, buffer, 0)", "CM_GetImageBuffer(0, buffer, 0)",
                                 "CM_GetImageBuffer(0, buffer, 0)", "CM_StopCamera(0)"}));
  ASSERT_EQ(run.Replies().size(), 2u);
  EXPECT_EQ(run.Replies()[1], Reply("StartCamera", "1", ""));
  EXPECT_EQ(run.Events("flushed")[0]["ran"], 3);
  EXPECT_EQ(run.Events("flushed")[0]["pending"], 1);
  EXPECT_EQ(ReadBytes(shot), ExpectedPicture(640, 480, 1));
  // One graphics for the element, no image or var left behind.
  Json::Value stats = run.Events("stats")[0];
  EXPECT_EQ(stats["graphics"], 1);
  EXPECT_EQ(stats["images"], 0);
  EXPECT_EQ(stats["views"], 0);
  EXPECT_EQ(stats["vars"], 0);
}

TEST_F(PphostTest, FullSizeFramesAreScaledToTheElementByWholeSteps) {
  const std::string shot = root_ / "scaled.bgra", png = root_ / "scaled.png";
  Script("CM_GetImageBuffer seed=9");
  HostRun run = Run({Create(1, R"([["photowidth","2592"],["photoheight","1944"]])"), View(1, 648, 486), Flush(1),
                     Dump(1, shot), Dump(1, png, "save")});
  EXPECT_EQ(CallsFrom(6)[0], "CM_StartCamera_2(0, 2592, 1944, 16)");
  EXPECT_EQ(ReadBytes(shot), ExpectedPicture(648, 486, 4, 9));
  ASSERT_EQ(run.Events("saved").size(), 2u);
  EXPECT_EQ(run.Events("saved")[1]["width"], 648);
  // Kept beside the build for a person to look at.
  std::filesystem::copy_file(png, std::filesystem::path(PPHOST_BINARY).parent_path() / "lensplug_preview.png",
                             std::filesystem::copy_options::overwrite_existing);
}

TEST_F(PphostTest, StartRetriesAlternateTheFormatUntilTheLimit) {
  const struct {
    const char* script;
    CallList starts;
    Json::Value reply;
  } cases[] = {
      {"CM_StartCamera_2 result=-1",
       {"CM_StartCamera_2(0, 640, 480, 16)", "CM_StartCamera_2(0, 640, 480, 24)", "CM_StartCamera_2(0, 640, 480, 16)",
        "CM_StartCamera_2(0, 640, 480, 24)", "CM_StartCamera_2(0, 640, 480, 16)", "CM_StartCamera_2(0, 640, 480, 24)",
        "CM_StartCamera_2(0, 640, 480, 16)"},
       Reply("StartCamera", "-1", lensplug::kErrorStartCamera)},
      {"CM_StartCamera_2 result=-1,7",
       {"CM_StartCamera_2(0, 640, 480, 16)", "CM_StartCamera_2(0, 640, 480, 24)"},
       Reply("StartCamera", "7", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::filesystem::remove_all(ctl_);
    std::filesystem::create_directories(ctl_);
    Script(c.script);
    HostRun run = Run({Create(1), View(1, 640, 480)});
    CallList starts;
    int inits = 0;
    for (const std::string& call : CallsFrom(6)) {
      if (call.rfind("CM_StartCamera_2", 0) == 0) starts.push_back(call);
      if (call.rfind("CM_InitCamera", 0) == 0) ++inits;
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(inits, static_cast<int>(c.starts.size()) - 2 > 0 ? static_cast<int>(c.starts.size()) - 2 : 0);
    ASSERT_EQ(run.Replies().size(), 2u);
    EXPECT_EQ(run.Replies()[1], c.reply);
  }
}

TEST_F(PphostTest, PageCommandsCallTheDriverAndReply) {
  const std::string photo = root_ / "照片 1.jpg";
  const struct {
    const char* name;
    std::string script;
    std::string message;
    CallList calls;  // after creation, the view change and its first frame; the shutdown's stop last
    Json::Value reply;
  } cases[] = {
      {"cutFlag with flag", "CM_SetAutoCropFlag result=1", R"({"command":"cutFlag","flag":"0"})",
       {"CM_SetAutoCropFlag(0, 0)", "CM_StopCamera(0)"}, Reply("cutFlag", "1")},
      {"cutFlag toggles", "", R"({"command":"cutFlag"})",
       Join({{"CM_StopCamera(0)"}, kStopAll,
             {"CM_InitCamera(0, 0, 0, 0)", "CM_StartCamera_2(0, 640, 480, 16)", "CM_StopCamera(0)"}}),
       Reply("cutFlag", "1")},
      {"takePhoto", "CM_GetImage result=1 photo=JPEG",
       R"({"command":"takePhoto","filepath":")" + photo + R"("})",
       {"CM_GetImage(0, \"" + std::string(root_.path()) + "/\\xE7\\x85\\xA7\\xE7\\x89\\x87 1.jpg\", 0, 0, 80)",
        "CM_StopCamera(0)"},
       Reply("takePhoto", "1")},
      {"takePhoto rotated", "CM_GetImage result=-1", R"({"command":"takePhoto","filepath":"a.jpg","rotate":"90"})",
       {"CM_GetImage(0, \"a.jpg\", 90, 0, 80)", "CM_StopCamera(0)"}, Reply("takePhoto", "-1")},
      {"voucherCamera", "", R"({"command":"voucherCamera","width":"2592","height":"1944"})",
       Join({{"CM_StopCamera(0)"}, kStopAll,
             {"CM_InitCamera(0, 0, 0, 1)", "CM_StartCamera_2(0, 2592, 1944, 16)", "CM_StopCamera(0)"}}),
       Reply("voucherCamera", "1", "")},
      {"customerCamera", "", R"({"command":"customerCamera","width":"640","height":"480","cropflag":"1"})",
       Join({{"CM_StopCamera(0)"}, kStopAll,
             {"CM_InitCamera(1, 0, 0, 1)", "CM_StartCamera_2(1, 640, 480, 24)", "CM_StopCamera(1)"}}),
       Reply("customerCamera", "1", "")},
      {"customerCamera failing", "CM_InitCamera result=1,-4",
       R"({"command":"customerCamera","width":"640","height":"480"})",
       Join({{"CM_StopCamera(0)"}, kStopAll, {"CM_InitCamera(1, 0, 0, 0)", "CM_StopCamera(1)"}}),
       Reply("customerCamera", "-4", lensplug::kErrorInitCamera)},
      {"voucherCamera without size", "", R"({"command":"voucherCamera"})",
       Join({{"CM_StopCamera(0)"}, kStopAll, {"CM_InitCamera(0, 0, 0, 1)", "CM_StopCamera(0)"}}),
       Reply("voucherCamera", "-1", lensplug::kErrorPhotoSize)},
      {"getDeviceInfo", "CM_GetDeviceInfo result=0 out=" + testing_support::ScriptText("{\"ErrorCode\":\"-10\"}"),
       R"({"command":"getDeviceInfo"})", {"CM_GetDeviceInfo(102400)", "CM_StopCamera(0)"},
       Reply("getDeviceInfo", "0", "{\"ErrorCode\":\"-10\"}")},
      {"cameraAdvancedSetup without the program", "", R"({"command":"cameraAdvancedSetup"})", {"CM_StopCamera(0)"},
       Reply("cameraAdvancedSetup", "-1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ctl_);
    std::filesystem::create_directories(ctl_);
    Script(c.script);
    HostRun run = Run({Create(1), View(1, 640, 480), Message(1, c.message)});
    EXPECT_EQ(CallsFrom(8), c.calls);
    ASSERT_EQ(run.Replies().size(), 3u);
    EXPECT_EQ(run.Replies()[2], c.reply);
  }
  EXPECT_EQ(testing_support::ReadFile(photo), "JPEG");
}

TEST_F(PphostTest, CutFlagTwiceRestartsTwiceAndRestoresTheFlag) {
  HostRun run = Run({Create(1), View(1, 640, 480), Message(1, R"({"command":"cutFlag"})"),
                     Message(1, R"({"command":"cutFlag"})")});
  CallList inits;
  for (const std::string& call : Calls())
    if (call.rfind("CM_InitCamera", 0) == 0) inits.push_back(call);
  EXPECT_EQ(inits, CallList({"CM_InitCamera(0, 0, 0, 1)", "CM_InitCamera(0, 0, 0, 0)", "CM_InitCamera(0, 0, 0, 1)"}));
  EXPECT_EQ(run.Replies().back(), Reply("cutFlag", "1"));
}

TEST_F(PphostTest, SettingsProgramStartsWithoutAShellOrShowsTheMissingBox) {
  HostRun missing = Run({Create(1), Message(1, R"({"command":"cameraAdvancedSetup"})")});
  EXPECT_NE(missing.errors.find(lensplug::kSetupMissingText), std::string::npos);

  const std::string marker = root_ / "started";
  const std::string program = prog_ + "/Plugins/camera/PLIX/Optiset";
  std::ofstream(program) << "#!/bin/sh\necho \"$@\" > '" << marker << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  HostRun run = Run({Create(1), Message(1, R"({"command":"cameraAdvancedSetup"})")});
  EXPECT_EQ(run.Replies().back(), Reply("cameraAdvancedSetup", "0"));
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) usleep(10000);
  EXPECT_EQ(testing_support::ReadFile(marker), "\n");  // no arguments
}

TEST_F(PphostTest, BadMessagesGetNoReply) {
  HostRun run = Run({Create(1), Message(1, R"("cutFlag")"), Message(1, R"({"flag":"1"})"),
                     Message(1, R"({"command":"zoom"})"), Message(1, R"({"command":7})"), Stats()});
  EXPECT_EQ(run.Replies().size(), 1u);  // the InitCamera reply only
  EXPECT_EQ(Calls(), Join({kStopAll, {"CM_InitCamera(0, 0, 0, 1)", "CM_StopCamera(0)"}}));
  EXPECT_EQ(run.Events("stats")[0]["vars"], 0);
  const std::string log = Log();
  EXPECT_NE(log.find("[error][Plugin_HandleMessage]Invalid message.type = [5]!!"), std::string::npos);
  EXPECT_NE(log.find("[error][GetValueFromMessage]没找到[command]对应的value值!!"), std::string::npos);
  EXPECT_NE(log.find("[error][Plugin_HandleMessage]Invalid command!!"), std::string::npos);
  EXPECT_NE(log.find("[Plugin_HandleMessage]收到前台发来的命令，command = zoom."), std::string::npos);
}

// Members of the wrong type get an error line; the host goes on with the next command.
TEST_F(PphostTest, CommandMembersOfTheWrongTypeAnswerAnError) {
  HostRun run = Run({Create(1), View(1, 320, 240), Flush(1), R"({"cmd":"save","instance":1,"path":{"a":1}})",
                     R"({"cmd":"dump","instance":1,"path":7})", R"({"cmd":"save","instance":1})",
                     R"({"cmd":["save"],"instance":"1","count":"x"})", Stats()});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  std::vector<Json::Value> errors = run.Events("error");
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0]["text"], "save needs a text \"path\"");
  EXPECT_EQ(errors[1]["text"], "dump needs a text \"path\"");
  EXPECT_EQ(errors[2]["text"], "save needs a text \"path\"");
  EXPECT_EQ(errors[3]["text"], "unknown command: ");
  EXPECT_TRUE(run.Events("saved").empty());
  EXPECT_EQ(run.Events("stats").size(), 1u);
}

TEST_F(PphostTest, DriverWithoutTheExtraFunctionsAnswersMinusOne) {
  InstallDriver("fake_cam_comm_no_extras");
  HostRun run = Run({Create(1), Message(1, R"({"command":"cutFlag","flag":"1"})"),
                     Message(1, R"({"command":"takePhoto","filepath":"a.jpg"})"),
                     Message(1, R"({"command":"getDeviceInfo"})")});
  ASSERT_EQ(run.Replies().size(), 4u);
  EXPECT_EQ(run.Replies()[1], Reply("cutFlag", "-1"));
  EXPECT_EQ(run.Replies()[2], Reply("takePhoto", "-1"));
  EXPECT_EQ(run.Replies()[3], Reply("getDeviceInfo", "-1", ""));
  const std::string log = Log();
  EXPECT_NE(log.find("[PPAPI_LoadLibrary]GetProcAddress To Get CM_GetImage Failed!!"), std::string::npos);
  EXPECT_NE(log.find("[cutFlag]Driver Is Not Available!!"), std::string::npos);
  EXPECT_NE(log.find("[takePhoto]Driver Is Not Available!!"), std::string::npos);
  EXPECT_NE(log.find("[getDeviceInfo]Driver Is Not Available!!"), std::string::npos);
}

// A driver without the preview's start cannot bring a camera up: the creation's and a camera
// change's replies say so.
TEST_F(PphostTest, DriverWithoutThePreviewStartAnswersMinusOne) {
  InstallDriver("fake_cam_comm_no_start");
  HostRun run = Run({Create(1), Message(1, R"({"command":"customerCamera","width":"640","height":"480"})")});
  ASSERT_EQ(run.Replies().size(), 2u);
  EXPECT_EQ(run.Replies()[0], Reply("InitCamera", "-1", lensplug::kErrorInitDriver));
  EXPECT_EQ(run.Replies()[1], Reply("customerCamera", "-1", lensplug::kErrorInitDriver));
  EXPECT_NE(Log().find("[PPAPI_LoadLibrary]GetProcAddress To Get CM_StartCamera_2 Failed!!"), std::string::npos);
}

TEST_F(PphostTest, BrandsThatAreNoPlainShortNameNeverLoad) {
  for (const char* brand : {"../PLIX", "ABCDEFGHIJ", "MISSING"}) {
    SCOPED_TRACE(brand);
    WriteConfig(std::string("<Root><CameraManuFacturer>") + brand + "</CameraManuFacturer></Root>");
    HostRun run = Run({Create(1)});
    EXPECT_EQ(run.Events("created")[0]["result"], false);
    EXPECT_TRUE(run.Replies().empty());
    EXPECT_NE(Log().find("[Instance_DidCreate]load Driver library failed!!"), std::string::npos);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(PphostTest, PhotoSizesTheDriverCannotDeliverFailTheStart) {
  for (const char* size : {R"([["photowidth","0"]])", R"([["photoheight","-480"]])",
                           R"([["photowidth","100000"],["photoheight","100000"]])",
                           R"([["photowidth","65536"],["photoheight","65536"]])",
                           R"([["photowidth","2147483647"],["photoheight","2147483647"]])",
                           R"([["photowidth","16384"],["photoheight","16384"]])"}) {
    SCOPED_TRACE(size);
    std::filesystem::remove_all(ctl_);
    std::filesystem::create_directories(ctl_);
    HostRun run = Run({Create(1, size), View(1, 320, 240), Flush(5)});
    EXPECT_EQ(run.Replies().back(), Reply("StartCamera", "-1", lensplug::kErrorPhotoSize));
    // No start, no frame.
    EXPECT_EQ(Calls(), Join({kStopAll, {"CM_InitCamera(0, 0, 0, 1)", "CM_StopCamera(0)"}}));
  }
}

// A 13-megapixel document camera starts and its frames fill a buffer of its own size.
TEST_F(PphostTest, ThirteenMegapixelPhotosStartAndPaint) {
  HostRun run = Run({Create(1, R"([["photowidth","4208"],["photoheight","3120"]])"), View(1, 320, 240), Flush(1)});
  EXPECT_EQ(CallsFrom(6), CallList({"CM_StartCamera_2(0, 4208, 3120, 16)", "CM_GetImageBuffer(0, buffer, 0)",
                                 "CM_GetImageBuffer(0, buffer, 0)", "CM_StopCamera(0)"}));
  EXPECT_EQ(run.Replies().back(), Reply("StartCamera", "1", ""));
}

TEST(PhotoFrameBytes, SizesWithinTheBoundsOnly) {
  struct {
    int width, height;
    std::size_t bytes;
  } cases[] = {{4208, 3120, std::size_t{4208} * 3120 * 4}, {640, 480, 640 * 480 * 4},
               {16384, 4096, std::size_t{256} << 20},          {16384, 4097, 0},
               {16385, 1, 0},                                  {1, 16385, 0},
               {65536, 65536, 0},                              {2147483647, 2147483647, 0},
               {0, 480, 0},                                    {-4208, -3120, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(lensplug::PhotoFrameBytes(c.width, c.height), c.bytes) << c.width << " x " << c.height;
}

TEST_F(PphostTest, RepaintChainFollowsFlushesAndStopsWithTheInstance) {
  HostRun run = Run({Create(1), View(1, 320, 240), View(1, 320, 240), View(1, 160, 120), Flush(2), Stats(),
                     Destroy(1), Flush(5), Stats()});
  CallList grabs;
  for (const std::string& call : Calls())
    if (call.rfind("CM_GetImageBuffer", 0) == 0) grabs.push_back(call);
  // One frame at the first view, none for the same size (a repaint is pending anyway), the
  // resize waits for the flush, then one per completed flush.
  EXPECT_EQ(grabs.size(), 3u);
  EXPECT_NE(Log().find("[Repaint]Repaint Is Running."), std::string::npos);
  // Same-size view changes still reply.
  EXPECT_EQ(run.Replies().size(), 4u);
  EXPECT_EQ(Calls().back(), "CM_StopCamera(0)");
  // The completion of a destroyed instance's flush does nothing, and nothing is left behind.
  EXPECT_EQ(run.Events("flushed")[1]["ran"], 1);
  Json::Value after = run.Events("stats")[1];
  EXPECT_EQ(after["graphics"], 0);
  EXPECT_EQ(after["images"], 0);
  EXPECT_EQ(after["vars"], 0);
  EXPECT_EQ(after["pending"], 0);
  EXPECT_NE(Log().find("[Instance_DidDestroy]找到实例，并销毁成功."), std::string::npos);
}

TEST_F(PphostTest, ASecondElementStopsTheCamerasAndEitherDestroyUnloadsTheDriver) {
  HostRun run = Run({Create(1), Create(2), Destroy(1), Message(2, R"({"command":"getDeviceInfo"})"), Destroy(2)});
  EXPECT_EQ(Calls(), Join({kStopAll, {"CM_InitCamera(0, 0, 0, 1)"}, kStopAll, kStopAll,
                           {"CM_InitCamera(0, 0, 0, 1)", "CM_StartCamera_2(0, 640, 480, 16)", "CM_StopCamera(0)"}}));
  // The driver of instance 2 was unloaded with instance 1.
  EXPECT_EQ(run.Replies().back(), Reply("getDeviceInfo", "-1", ""));
  EXPECT_EQ(testing_support::CountEvents(ctl_, DriverName(), "unload"), 1);
  const std::string log = Log();
  EXPECT_NE(log.find("[Instance_DidCreate]已存在实例[1],当前实例[2]!"), std::string::npos);
  EXPECT_NE(log.find("[Instance_DidCreate]准备关闭摄像头."), std::string::npos);
  EXPECT_NE(log.find("[PPAPI_FreeLibrary]Did not Find Driver Library!!"), std::string::npos);
}

}  // namespace
}  // namespace lensplug_testing
