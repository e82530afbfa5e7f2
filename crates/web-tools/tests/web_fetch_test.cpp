// web_fetch against a loopback HTTP server. The server lives on 127.0.0.1, which production refuses, so
// these tests admit that one address through the tool's classifier seam (and name hosts through its
// resolver seam); the refusal tests use the production options.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "vantro/testing/http_server.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/tool_api/tool_context.hpp"
#include "vantro/web_tools/web_fetch.hpp"

namespace vantro::web_tools {
namespace {

constexpr std::string_view kSentence =
    ". web_fetch reaches public addresses only \u2014 never this machine, a private network, or a link-local address "
    "such as cloud instance metadata.";

// Everything production refuses except the test server's address.
std::optional<std::string_view> admit_test_server(const IpAddress& a) {
  if (a == *IpAddress::parse("127.0.0.1")) return std::nullopt;
  return classify_address(a);
}

class Gate {
 public:
  void open() {
    const std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  void wait_for(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class WebFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& http = server.http();
    http.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><h1>Title</h1><p>Fish &amp; Chips</p><script>x<y</script></body></html>",
                      "text/html; charset=utf-8");
    });
    http.Get("/json", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("{\"ua\":\"" + req.get_header_value("User-Agent") + "\",\"accept\":\"" +
                          req.get_header_value("Accept") + "\"}",
                      "application/ld+json");
    });
    http.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    http.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      res.set_redirect(n < 20 ? "/hop/" + std::to_string(n + 1) : "/page");
      (void)this;
    });
    http.Get("/to-metadata", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://169.254.169.254/latest/meta-data/");
    });
    http.Get("/to-ftp",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://example.com/x"); });
    http.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html><body><p>Not here</p></body></html>", "text/html");
    });
    http.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    http.Get("/png", [](const httplib::Request&, httplib::Response& res) { res.set_content("\x89PNG", "image/png"); });
    // A type that is not visible ASCII counts as none.
    http.Get("/untyped",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("bytes", "text/pl\xc3\xa4in"); });
    http.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // ASCII filler ending in "é", so a cut at the limit splits the last character.
      std::string body(std::stoul(req.matches[1]) - 2, 'a');
      body += "\u00e9";
      res.set_content(body, "text/plain");
    });
    http.Get("/slow-head", [this](const httplib::Request&, httplib::Response& res) {
      entered.open();
      release.wait();
      res.set_content("late", "text/plain");
    });
    http.Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("first part", 10);
          return true;
        }
        release_body.wait();
        sink.done();
        return true;
      });
    });
    server.start();
    context.max_result_chars = 1u << 20;
  }
  void TearDown() override {
    release.open();
    release_body.open();
    server.stop();
  }

  FetchOptions test_options() {
    FetchOptions o = default_fetch_options();
    o.classify = admit_test_server;
    o.timeout = std::chrono::seconds(1);
    return o;
  }

  // "ok: text", "failed: text", "cancelled: text" or "error: message".
  std::string fetch(std::string_view url, FetchOptions options) {
    auto tool = make_web_fetch_tool(std::move(options));
    auto r = tool->execute(context, std::string(R"({"url":")") + std::string(url) + "\"}");
    if (!r) return "error: " + r.error().message();
    const char* outcome = r->outcome == tool_api::ToolOutcome::Ok       ? "ok: "
                          : r->outcome == tool_api::ToolOutcome::Failed ? "failed: "
                                                                        : "cancelled: ";
    return outcome + r->joined_text();
  }
  std::string fetch(std::string_view url) { return fetch(url, test_options()); }

  vantro::testing::TestServer server;
  tool_api::ToolContext context;
  Gate entered;
  Gate release;
  Gate release_body;
};

TEST_F(WebFetchTest, AnHtmlPageBecomesTextUnderTheHeader) {
  const std::string url = server.url("/page");
  EXPECT_EQ(fetch("  " + url + "  "),
            "ok: requested_url: " + url + "\nfinal_url: " + url +
                "\nstatus: 200\ncontent_type: text/html; charset=utf-8\n\nTitle\nFish & Chips");
  EXPECT_EQ(
      fetch(server.url("/json")),
      "ok: requested_url: " + server.url("/json") + "\nfinal_url: " + server.url("/json") +
          "\nstatus: 200\ncontent_type: application/ld+json\n\n"
          R"j({"ua":"vantro/0.1 (web_fetch)","accept":"text/html,text/plain,application/json;q=0.9,*/*;q=0.1"})j");
  EXPECT_EQ(fetch(server.url("/empty")), "ok: requested_url: " + server.url("/empty") + "\nfinal_url: " +
                                             server.url("/empty") + "\nstatus: 200\ncontent_type: text/plain\n\n");
}

TEST_F(WebFetchTest, RedirectsAreFollowedNineTimesAndTheTenthIsRefused) {
  const std::string nine = fetch(server.url("/hop/12"));
  EXPECT_TRUE(nine.starts_with("ok: requested_url: " + server.url("/hop/12") + "\nfinal_url: " + server.url("/page")))
      << nine;
  EXPECT_EQ(fetch(server.url("/hop/1")), "failed: gave up after 10 redirects, the last to " + server.url("/hop/11"));
}

TEST_F(WebFetchTest, RedirectTargetsAreJudgedWithTheirHopLabel) {
  const std::string from = server.url("/to-metadata");
  EXPECT_EQ(fetch(from), "failed: refused redirect hop 1, " + from +
                             " \u2192 http://169.254.169.254/latest/meta-data/: 169.254.169.254 is a link-local "
                             "address" +
                             std::string(kSentence));
  EXPECT_EQ(fetch(server.url("/to-ftp")), "failed: refused redirect hop 1, " + server.url("/to-ftp") +
                                              " \u2192 ftp://example.com/x: ftp is not an http:// or https:// URL" +
                                              std::string(kSentence));
}

TEST_F(WebFetchTest, StatusAndContentTypeFailures) {
  EXPECT_EQ(fetch(server.url("/missing")), "failed: " + server.url("/missing") + " returned HTTP 404: Not here");
  EXPECT_EQ(fetch(server.url("/broken")), "failed: " + server.url("/broken") + " returned HTTP 500");
  EXPECT_EQ(fetch(server.url("/png")),
            "failed: " + server.url("/png") + " returned image/png, which is not text this tool can read");
  EXPECT_EQ(fetch(server.url("/untyped")),
            "failed: " + server.url("/untyped") + " returned no content type, which is not text this tool can read");
}

TEST_F(WebFetchTest, BodiesPastTheLimitAreCutAndMarked) {
  const std::string exact = fetch(server.url("/size/262144"));
  EXPECT_EQ(exact.find("truncated:"), std::string::npos);
  EXPECT_TRUE(exact.ends_with("a\u00e9")) << exact.substr(exact.size() - 10);
  const std::string over = fetch(server.url("/size/262145"));
  EXPECT_NE(over.find("\ncontent_type: text/plain\ntruncated: stopped at 256KB\n\n"), std::string::npos);
  // The cut splits the last character, which becomes U+FFFD.
  EXPECT_TRUE(over.ends_with("a\ufffd")) << over.substr(over.size() - 10);
}

TEST_F(WebFetchTest, TimeLimitBeforeAndDuringTheBody) {
  EXPECT_EQ(fetch(server.url("/slow-head")), "failed: " + server.url("/slow-head") + " did not respond within 1s");
  release.open();
  const std::string partial = fetch(server.url("/slow-body"));
  EXPECT_NE(partial.find("\npartial: the response stream ended with an error\n\nfirst part"), std::string::npos)
      << partial;
}

TEST_F(WebFetchTest, CancellationEndsTheWaitForTheHead) {
  std::stop_source stop;
  context.cancel = stop.get_token();
  std::string result;
  FetchOptions slow = test_options();
  slow.timeout = std::chrono::seconds(60);
  std::thread call([&] { result = fetch(server.url("/slow-head"), slow); });
  entered.wait();
  stop.request_stop();
  call.join();
  EXPECT_EQ(result, "cancelled: fetch interrupted");
  EXPECT_EQ(fetch(server.url("/page")), "cancelled: fetch interrupted");
}

TEST_F(WebFetchTest, UrlFormAndArgumentFailures) {
  EXPECT_EQ(fetch("HTTP://example.com/"), "failed: \"HTTP://example.com/\" is not an http:// or https:// URL");
  EXPECT_EQ(fetch("ftp://example.com/"), "failed: \"ftp://example.com/\" is not an http:// or https:// URL");
  EXPECT_TRUE(fetch("http://exa mple.com/").starts_with("failed: \"http://exa mple.com/\" is not a valid URL: "));
  auto tool = make_web_fetch_tool(test_options());
  auto r = tool->execute(context, "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid arguments: missing field `url` at line 1 column 2");
}

TEST_F(WebFetchTest, ProductionRefusesThisMachineByAddressAndByName) {
  const FetchOptions production = default_fetch_options();
  const std::string url = server.url("/page");
  EXPECT_EQ(fetch(url, production),
            "failed: refused the requested URL " + url + ": 127.0.0.1 is a loopback address" + std::string(kSentence));
  EXPECT_EQ(fetch("http://[::1]/", production),
            "failed: refused the requested URL http://[::1]/: ::1 is a loopback address" + std::string(kSentence));
  EXPECT_EQ(fetch("http://[fd00::1]/", production),
            "failed: refused the requested URL http://[fd00::1]/: fd00::1 is a unique-local address" +
                std::string(kSentence));
  EXPECT_EQ(fetch("http://[::ffff:10.0.0.1]/", production).substr(0, 60),
            "failed: refused the requested URL http://[::ffff:10.0.0.1]/:");
  const std::string by_name = "http://localhost:" + url.substr(url.rfind(':') + 1);
  const std::string refused = fetch(by_name, production);
  EXPECT_TRUE(refused.starts_with("failed: refused the requested URL " + by_name + ": localhost resolves to "))
      << refused;
  EXPECT_TRUE(refused.ends_with(", which is a loopback address" + std::string(kSentence))) << refused;
  // Numeric, mapped, zoned and disguised forms of a refused address never reach it either.
  struct Form {
    const char* url;
    const char* reason;
  };
  const Form forms[] = {
      {"http://2130706433/", "127.0.0.1 is a loopback address"},
      {"http://0x7f000001/", "127.0.0.1 is a loopback address"},
      {"http://127.1/", "127.0.0.1 is a loopback address"},
      {"http://0177.0.0.1/", "127.0.0.1 is a loopback address"},
      {"http://%31%32%37.0.0.1/", "127.0.0.1 is a loopback address"},
      {"http://user:pass@127.0.0.1/", "127.0.0.1 is a loopback address"},
      {"http://example.com\\\\@127.0.0.1/", "127.0.0.1 is a loopback address"},
      {"http://0/", "0.0.0.0 is not a routable address"},
      {"http://[::]/", ":: is not a routable address"},
      {"http://[::ffff:7f00:1]/", "::ffff:127.0.0.1 is a loopback address"},
      {"http://[::ffff:a9fe:a9fe]/", "::ffff:169.254.169.254 is a link-local address"},
      {"http://[fe80::1%25eth0]/", "fe80::1 is a link-local address"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.url);
    std::string shown = form.url;
    // The call text is JSON, so a backslash in the URL is written twice there.
    if (const auto at = shown.find("\\\\"); at != std::string::npos) shown.erase(at, 1);
    EXPECT_EQ(fetch(form.url, production),
              "failed: refused the requested URL " + shown + ": " + form.reason + std::string(kSentence));
  }
}

TEST_F(WebFetchTest, EveryAddressOfANameAndEveryConnectIsJudged) {
  const std::string port = server.url("/").substr(std::string("http://127.0.0.1:").size());
  const std::string port_only = port.substr(0, port.size() - 1);
  std::map<std::string, std::vector<std::string>> answers = {
      {"mixed.test", {"127.0.0.1", "10.0.0.1"}},
      {"rebind.test", {"127.0.0.1"}},
  };
  std::atomic<int> rebind_lookups = 0;
  FetchOptions o = test_options();
  o.resolve = [&](const std::string& host) -> std::expected<std::vector<IpAddress>, std::string> {
    std::vector<IpAddress> out;
    // The second answer for rebind.test is private: the lookup after a redirect must be judged again.
    if (host == "rebind.test" && rebind_lookups++ > 0) return std::vector<IpAddress>{*IpAddress::parse("10.0.0.1")};
    for (const auto& a : answers[host]) out.push_back(*IpAddress::parse(a));
    if (out.empty()) return std::unexpected("cannot resolve " + host + ": Name or service not known");
    return out;
  };
  const std::string mixed = "http://mixed.test:" + port_only + "/page";
  EXPECT_EQ(fetch(mixed, o), "failed: refused the requested URL " + mixed +
                                 ": mixed.test resolves to 10.0.0.1, which is a private address" +
                                 std::string(kSentence));
  const std::string rebind = "http://rebind.test:" + port_only + "/hop/19";
  EXPECT_EQ(fetch(rebind, o), "failed: refused redirect hop 1, " + rebind + " \u2192 http://rebind.test:" + port_only +
                                  "/hop/20: rebind.test resolves to 10.0.0.1, which is a private address" +
                                  std::string(kSentence));
  EXPECT_EQ(fetch("http://nowhere.test/", o),
            "failed: cannot fetch http://nowhere.test/: cannot resolve nowhere.test: Name or service not known");

  // The connect itself is judged: a classifier that changes its mind after the lookup stops the connection.
  std::atomic<int> judged = 0;
  o.classify = [&](const IpAddress& a) -> std::optional<std::string_view> {
    if (judged++ == 0) return std::nullopt;
    return classify_address(a);
  };
  answers["late.test"] = {"127.0.0.1"};
  const std::string late = "http://late.test:" + port_only + "/page";
  EXPECT_EQ(fetch(late, o), "failed: refused the requested URL " + late +
                                ": late.test resolves to 127.0.0.1, which is a loopback address" +
                                std::string(kSentence));
}

// A name server that never answers: the lookup belongs to the call's time limit and its cancellation,
// and the call ends while the lookup is still stuck.
TEST_F(WebFetchTest, AStuckLookupEndsAtTheTimeLimitOrOnCancellation) {
  struct Lookup {
    Gate started;
    Gate answer;
    std::atomic<bool> returned = false;
  };
  auto lookup = std::make_shared<Lookup>();
  FetchOptions o = test_options();
  o.resolve = [lookup](const std::string&) -> std::expected<std::vector<IpAddress>, std::string> {
    lookup->started.open();
    lookup->answer.wait_for(std::chrono::seconds(20));
    lookup->returned = true;
    return std::vector<IpAddress>{*IpAddress::parse("127.0.0.1")};
  };
  EXPECT_EQ(fetch("http://stuck.test/", o), "failed: http://stuck.test/ did not respond within 1s");
  EXPECT_FALSE(lookup->returned);

  std::stop_source stop;
  context.cancel = stop.get_token();
  o.timeout = std::chrono::seconds(60);
  std::string result;
  std::thread call([&] { result = fetch("http://stuck.test/", o); });
  lookup->started.wait();
  stop.request_stop();
  call.join();
  EXPECT_EQ(result, "cancelled: fetch interrupted");
  EXPECT_FALSE(lookup->returned);
  lookup->answer.open();
}

TEST_F(WebFetchTest, ProxyVariablesAreNeverUsed) {
  vantro::testing::ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:9");
  vantro::testing::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");
  EXPECT_TRUE(fetch(server.url("/page")).starts_with("ok: ")) << fetch(server.url("/page"));
}

}  // namespace
}  // namespace vantro::web_tools
