// Starts the real perisvc in a temporary installed layout and talks to it
// over WebSocket on 127.0.0.1.
#include "perisvc/tests/service_fixture.h"

namespace {

using namespace perisvc_testing;

TEST_F(ServiceTest, GreetsAndAnswersServiceMethods) {
  StartService();
  auto page = Page();
  std::string answer = Ask(*page, R"({"InvokeMethod":"INI900010","RequestType":"PRT"})");
  EXPECT_EQ(Member(answer, "ReturnCode"), "0");
  EXPECT_EQ(Member(answer, "RequestPort"), "LPT1");
  // Text that is not JSON is answered with the address and a blank alone.
  EXPECT_EQ(Ask(*page, "hello"), "");
  // A frame is read up to its first NUL byte.
  EXPECT_EQ(Member(Ask(*page, std::string("{\"InvokeMethod\":\"XYZ\"}\0{\"x\"", 28)), "ReturnCode"), "-50");

  child_.Signal(SIGTERM);
  EXPECT_EQ(child_.Wait(5s), std::optional<int>(0));
}

TEST_F(ServiceTest, Registration) {
  StartService();
  auto page = Page();
  const std::string id20(20, 'A'), id21(21, 'B');
  auto reg = [&](const std::string& info) {
    return Ask(*page, R"({"InvokeMethod":"MFG110010","RequestRegisterInfo":)" + info + "}");
  };
  EXPECT_EQ(reg(R"("{\"ClientId\":\"A\"}")"),
            R"({"InvokeMethod":"MFG110010","RequestRegisterInfo":"{\"ClientId\":\"A\"}","ReturnCode":"0",)"
            R"("ReturnMessage":"注册成功"})");
  EXPECT_EQ(Member(reg(R"({"ClientId":")" + id20 + "\"}"), "ReturnCode"), "0");
  std::string tooLong = reg(R"({"ClientId":")" + id21 + "\"}");
  EXPECT_EQ(Member(tooLong, "ReturnCode"), "-22");
  EXPECT_EQ(Member(tooLong, "ReturnMessage"), "数据长度域语法检查出错");
  std::string bad = reg(R"("not json")");
  EXPECT_EQ(Member(bad, "ReturnCode"), "-99");
  EXPECT_EQ(Member(bad, "ReturnMessage"), "解析注册信息RequestRegisterInfo失败");

  // The 20-byte name still holds after the refused ones.
  auto sender = Page();
  std::string forward = R"({"InvokeMethod":"MFG110020","RequestToClientId":")" + id20 + R"("})";
  EXPECT_EQ(Member(Ask(*sender, forward), "ReturnCode"), "0");
  EXPECT_EQ(Body(*page, page->Read()), forward);

  EXPECT_EQ(Member(reg(R"({"ClientId":""})"), "ReturnCode"), "0");  // removes the registration
  EXPECT_EQ(Member(Ask(*sender, forward), "ReturnCode"), "-99");

  // Registering again and again never uses up the pool.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(Member(reg(R"({"ClientId":"A"})"), "ReturnCode"), "0") << i;
}

TEST_F(ServiceTest, Forwarding) {
  StartService();
  auto a1 = Page(), a2 = Page(), sender = Page();
  for (auto* p : {a1.get(), a2.get()}) {
    ASSERT_EQ(Member(Ask(*p, R"({"InvokeMethod":"MFG110010","RequestRegisterInfo":{"ClientId":"teller"}})"),
                     "ReturnCode"),
              "0");
  }
  const std::string request =
      R"({ "InvokeMethod" : "MFG110020", "RequestToClientId":"teller", "Data":[1, 2] })";
  ASSERT_TRUE(sender->Send(request));
  EXPECT_EQ(Body(*a1, a1->Read()), request);  // exactly as it arrived
  EXPECT_EQ(Body(*a2, a2->Read()), request);
  std::string answer = Body(*sender, sender->Read());
  EXPECT_EQ(Member(answer, "ReturnCode"), "0");
  EXPECT_EQ(Member(answer, "ReturnMessage"), "转发成功");

  answer = Ask(*sender, R"({"InvokeMethod":"MFG110020","RequestToClientId":"nobody"})");
  EXPECT_EQ(Member(answer, "ReturnCode"), "-99");
  EXPECT_EQ(Member(answer, "ReturnMessage"), "RequestToClientId[nobody]不在线");
  answer = Ask(*sender, R"({"InvokeMethod":"MFG110020","RequestToClientId":""})");
  EXPECT_EQ(Member(answer, "ReturnCode"), "-22");
  EXPECT_EQ(Member(answer, "ReturnMessage"), "RequestToClientId不能为空");

  // A closed page is forgotten.
  a2->Close();
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(sender->Send(request));
  EXPECT_EQ(Body(*a1, a1->Read()), request);
  EXPECT_EQ(Member(Body(*sender, sender->Read()), "ReturnCode"), "0");
}

TEST_F(ServiceTest, PoolExhaustionDropsRequestsAndRecovers) {
  StartService();
  auto page = Page();
  const int kBurst = 80;
  // Secrets of a dropped request stay out of its log line too.
  for (int i = 0; i < kBurst; ++i)
    ASSERT_TRUE(page->Send(R"({"InvokeMethod":"INI900050","RequestPinblock":"SECRET4711"})"));
  page->SetTimeout(2000ms);
  int answers = 0;
  while (page->Read()) ++answers;
  EXPECT_GT(answers, 0);
  EXPECT_LT(answers, kBurst);
  EXPECT_NE(Logs().find("\xC7\xEB\xC7\xF3\xB4\xA6\xC0\xED"),
            std::string::npos);  // the GBK line of a dropped request
  EXPECT_EQ(Logs().find("SECRET4711"), std::string::npos);
  auto next = Page();
  EXPECT_EQ(Member(Ask(*next, R"({"InvokeMethod":"INI900050"})"), "ReturnCode"), "0");
}

TEST_F(ServiceTest, PagesThatLeaveEarlyCostNoBuffer) {
  StartService();
  for (int i = 0; i < 30; ++i) {
    WsClient page;
    ASSERT_TRUE(page.Connect(port_));
    ASSERT_TRUE(page.Send(R"({"InvokeMethod":"INI900010","RequestType":"ICC"})"));
    page.Close();
  }
  std::this_thread::sleep_for(300ms);
  auto page = Page();
  EXPECT_EQ(Member(Ask(*page, R"({"InvokeMethod":"INI900010","RequestType":"ICC"})"), "ReturnCode"), "0");
  child_.Signal(SIGINT);
  EXPECT_EQ(child_.Wait(5s), std::optional<int>(0));
}

TEST_F(ServiceTest, PlainHttpGetsNoAnswer) {
  StartService();
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  boost::asio::write(s, boost::asio::buffer(get));
  timeval tv{3, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[64];
  boost::system::error_code ec;
  size_t n = s.read_some(boost::asio::buffer(buf), ec);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ec, boost::asio::error::eof);  // closed without a word
  auto page = Page();                      // the service is still there
}

TEST_F(ServiceTest, OriginAllowList) {
  StartService("Secure=\"1\" AllowOrigin=\"http://teller.local, http://127.0.0.1:8000\"");
  WsClient stranger;
  EXPECT_FALSE(stranger.Connect(port_, "http://evil.example"));
  WsClient listed;
  ASSERT_TRUE(listed.Connect(port_, "http://127.0.0.1:8000"));
  EXPECT_EQ(listed.Read(), listed.LocalAddress() + " ++ Connected...");
}

TEST_F(ServiceTest, BusyPortFailsWithExitCodeOne) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor holder(ioc, {boost::asio::ip::make_address("127.0.0.1"), port_});
  WriteIni("Secure=\"1\"");
  ASSERT_TRUE(child_.Start(device_ + "/perisvc", {}, device_, Output()));
  EXPECT_EQ(child_.Wait(10s), std::optional<int>(1));
  // The line names the address and the reason, on the console and in the log.
  const std::string line = "Failed to create listener: 127.0.0.1:" + std::to_string(port_) + ": Address already in use";
  EXPECT_NE(ReadFile(Output()).find(line + "\n"), std::string::npos) << ReadFile(Output());
  EXPECT_NE(Logs().find("ERROR: " + line), std::string::npos) << Logs();
}

TEST_F(ServiceTest, WritesItsDefaultConfigurationWhenMissing) {
  // Without device.ini the service writes the default file and listens on
  // 127.0.0.1:8090 only. 8090 may be taken on a test machine: then only the
  // file is checked.
  ASSERT_TRUE(child_.Start(device_ + "/perisvc", {}, device_, Output()));
  bool started = false;
  for (int i = 0; i < 500; ++i) {
    std::string out = ReadFile(Output());
    started = out.find("Started on port 127.0.0.1:8090 ") != std::string::npos;
    if (started || out.find("Failed to create listener") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  if (started) {
    // Another loopback address reaches a socket bound to every interface,
    // never one bound to 127.0.0.1.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket other(ioc), own(ioc);
    boost::system::error_code ec;
    other.connect({boost::asio::ip::make_address("127.0.0.2"), 8090}, ec);
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
    own.connect({boost::asio::ip::make_address("127.0.0.1"), 8090}, ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(Logs().find("beyond loopback"), std::string::npos);
  }
  child_.Signal(SIGTERM);
  child_.Wait(5s);
  EXPECT_EQ(ReadFile(device_ + "/device.ini"), DefaultDeviceConfigText());
  EXPECT_NE(DefaultDeviceConfigText().find("<HUB Port=\"127.0.0.1:8090\""), std::string::npos);
}

TEST_F(ServiceTest, BarePortWithoutOriginListIsWarnedOf) {
  // A bare port still listens on every interface, with a warning in the log.
  WriteIni("Secure=\"1\"");
  std::string text = ReadFile(device_ + "/device.ini");
  const std::string loopback = "Port=\"127.0.0.1:" + std::to_string(port_) + "\"";
  text.replace(text.find(loopback), loopback.size(), "Port=\"" + std::to_string(port_) + "\"");
  std::ofstream(device_ + "/device.ini", std::ios::binary) << text;
  ASSERT_TRUE(child_.Start(device_ + "/perisvc", {}, device_, Output()));
  for (int i = 0; i < 500 && ReadFile(Output()).find("Started on port") == std::string::npos; ++i)
    ASSERT_FALSE(child_.Wait(10ms).has_value()) << ReadFile(Output());
  auto page = Page();
  EXPECT_NE(Logs().find("Listening on [" + std::to_string(port_) + "] beyond loopback without AllowOrigin"),
            std::string::npos);
}

TEST_F(ServiceTest, ConnectionsBeyondTheCapAreRefused) {
  StartService("Secure=\"1\" MaxConnections=\"2\"");
  auto first = Page(), second = Page();
  WsClient third;
  EXPECT_FALSE(third.Connect(port_));
  for (auto* page : {first.get(), second.get()}) {
    EXPECT_EQ(Member(Ask(*page, R"({"InvokeMethod":"INI900010","RequestType":"PRT"})"), "ReturnCode"), "0");
  }
}

// A request over the 4 MiB request buffer is refused with the close code "message too big".
TEST_F(ServiceTest, RequestOverTheLimitIsClosedWith1009) {
  StartService();
  auto page = Page();
  ASSERT_TRUE(page->Send(R"({"InvokeMethod":"INI900010","RequestType":")" + std::string(4 * 1024 * 1024, 'P') + "\"}"));
  EXPECT_EQ(page->Read(), std::nullopt);
  EXPECT_EQ(page->CloseCode(), 1009);
  // Other pages go on.
  auto other = Page();
  EXPECT_EQ(Member(Ask(*other, R"({"InvokeMethod":"INI900010","RequestType":"PRT"})"), "ReturnCode"), "0");
}

// A device method whose vendor library is missing says so on the console in words.
TEST_F(ServiceTest, AMissingVendorLibraryIsNamedOnTheConsole) {
  StartService();
  auto page = Page();
  const std::string answer = Ask(*page, R"({"InvokeMethod":"ICC100010","RequestBrand":"ABCD"})");
  EXPECT_EQ(Member(answer, "ReturnCode"), "-88");
  const std::string line = "ICC100010: vendor library not loaded: " + Member(answer, "ReturnCode") + " " +
                           Member(answer, "ReturnMessage") + "\n";
  EXPECT_NE(ReadFile(Output()).find(line), std::string::npos) << ReadFile(Output()) << answer;
}

}  // namespace
