// This binary does not link libcurl: every call below goes through the forwarders to the library opened on
// first use.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vantro/testing/http_server.hpp>

#include "vantro/common/curl_on_demand.hpp"

namespace {

bool curl_loaded() {
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void count_lock(CURL*, curl_lock_data, curl_lock_access, void* locks) { ++*static_cast<int*>(locks); }
void ignore_unlock(CURL*, curl_lock_data, void*) {}

// Each kind of variadic argument reaches libcurl as the caller gave it: a long (following the redirect), an
// object pointer (the URL, the body, the headers), a function pointer (the writer, the share's lock), a 64-bit
// size (the body's length: a misread one sends more or fewer bytes) and the share's int.
TEST(CurlOnDemand, LoadsOnFirstUseAndForwardsEveryArgumentKind) {
  EXPECT_FALSE(curl_loaded());
  vantro::testing::TestServer server;
  server.http().Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 303); });
  server.http().Post("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 303); });
  server.http().Get("/new", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("moved " + req.get_header_value("X-Probe"), "text/plain");
  });
  server.http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.body + "|" + req.get_header_value("X-Probe"), "text/plain");
  });
  server.start();

  vantro::common::open_curl();
  EXPECT_TRUE(curl_loaded());
  int locks = 0;
  CURLSH* share = curl_share_init();
  ASSERT_EQ(curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &count_lock), CURLSHE_OK);
  ASSERT_EQ(curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ignore_unlock), CURLSHE_OK);
  ASSERT_EQ(curl_share_setopt(share, CURLSHOPT_USERDATA, &locks), CURLSHE_OK);
  ASSERT_EQ(curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
  curl_slist* headers = curl_slist_append(nullptr, "X-Probe: forwarded");

  struct Case {
    std::string path;
    bool follow;
    std::string want_body;
    long want_status;
  };
  const std::vector<Case> cases = {
      {"/echo", false, "abc|forwarded", 201},
      {"/old", true, "moved forwarded", 200},
      {"/old", false, "(not followed)", 303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CURL* easy = curl_easy_init();
    std::string body;
    const std::string url = server.url(c.path);
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_SHARE, share), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "abcdef"), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{3}), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, c.follow ? 1L : 0L), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body), CURLE_OK);
    const CURLcode done = curl_easy_perform(easy);
    EXPECT_EQ(done, CURLE_OK) << curl_easy_strerror(done);
    long status = 0;
    curl_off_t length = -2;
    ASSERT_EQ(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    ASSERT_EQ(curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length), CURLE_OK);
    EXPECT_EQ(status, c.want_status);
    if (c.follow || c.want_status == 201) {
      EXPECT_EQ(body, c.want_body);
      EXPECT_EQ(length, static_cast<curl_off_t>(c.want_body.size()));
    }
    curl_easy_cleanup(easy);
  }
  EXPECT_GT(locks, 0);
  curl_slist_free_all(headers);
  curl_share_cleanup(share);
}

}  // namespace
