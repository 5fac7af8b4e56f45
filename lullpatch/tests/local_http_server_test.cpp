/*
 * Checks the texts behind the service's result codes, the JSON reply built from a code, and how
 * request parameters count as given.
 */
#include <gtest/gtest.h>

#include "lullpatch/localhttp/local_http_server.h"

namespace {

TEST(LocalHttp, ResultTextsAndParameters) {
  EXPECT_STREQ(ResultCodeText(0), "success");
  EXPECT_STREQ(ResultCodeText(-8), "requestid is not existed");
  EXPECT_STREQ(ResultCodeText(-11), "request failed");
  EXPECT_STREQ(ResultCodeText(-12), "unknown error");
  EXPECT_STREQ(ResultCodeText(1), "unknown error");
  const Json::Value reply = ResultReply(-1);
  EXPECT_EQ(reply["ReturnCode"].asInt(), -1);
  EXPECT_EQ(reply["ReturnMessage"].asString(), "param is invalid");

  // A parameter sent without a value counts as missing. Of a repeated one, index 0 is the first
  // sent.
  httplib::Request r;
  r.params.emplace("requestid", "");
  r.params.emplace("brand", "A1");
  r.params.emplace("brand", "B2");
  EXPECT_FALSE(HasNonEmptyParam(r, "requestid"));
  EXPECT_TRUE(HasNonEmptyParam(r, "brand"));
  EXPECT_EQ(r.get_param_value("brand", 0), "A1");
  EXPECT_FALSE(HasNonEmptyParam(r, "version"));
}

}  // namespace
