// The window under a virtual display: the embedded page loads, a script's invoke goes through the command
// table to a real engine on a temporary home and back, a subscription receives a turn's events, the widget
// page carries its headers and policy, a "no" to the quit confirmation keeps the window, and a screenshot
// is written.
#include <gtest/gtest.h>
#include <poll.h>

#include <cairo.h>
#include <webkit2/webkit2.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <thread>

#include "vantro/codec/codec.hpp"
#include "vantro/common/child_process.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/desktop_window.hpp"
#include "vantro/desktop/invocation.hpp"
#include "vantro/desktop/startup.hpp"
#include "window/page_batch.hpp"
#include "window/web_loader.hpp"
#include "window/web_surface.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/state/state_db.hpp"
#include "vantro/store/session.hpp"
#include "vantro/testing/chat_server.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "virtual_display.hpp"

// GTK, fontconfig and WebKit keep process-lifetime allocations that the leak checker would report.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace vantro::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the window thread's loop until `done` holds (the test fails when it never does).
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The result of an async JavaScript function body (it may await), as JSON text; "!" and the message on
// failure.
std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Wait {
    bool done = false;
    std::string out;
  } wait;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          pending->out = std::string("!") + error->message;
          g_error_free(error);
        } else {
          gchar* json = jsc_value_to_json(value, 0);
          pending->out = json != nullptr ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        pending->done = true;
      },
      &wait);
  if (!pump_until([&] { return wait.done; })) return "!timed out";
  return wait.out;
}

// The window's web view.
WebKitWebView* web(const DesktopWindow& window) { return WEBKIT_WEB_VIEW(window.view()); }

// `options` with the web view's module linked into the tests.
WindowOptions linked(WindowOptions options) {
  options.web = [] { return &linked_web_module(); };
  return options;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display().ready()) GTEST_SKIP() << "no X server could be started (Xvfb missing?)";
    fs::create_directories(home / "config");
    std::ofstream(home / "config" / "models.yaml")
        << "providers:\n  loop:\n    sdk: openai_chat\n    base_url: " << chat.base_url()
        << "\n    models:\n      m1: {tier: main}\n";
    std::ofstream(home / "config" / "config.yaml") << "session:\n  auto_title: {enabled: false}\n";
    state = start_backend(keep);
    ASSERT_EQ(state->backend.mode, BackendMode::local) << state->backend.error.value_or("");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    app = gtk_application_new("dev.vantro.desktop.test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    window = std::make_unique<DesktopWindow>(app, state, linked({}));
    window->show();
    ASSERT_TRUE(pump_until([&] {
      return run_js(web(*window), "return document.readyState === 'complete' && typeof window.vantro === 'object';") ==
             "true";
    })) << "the embedded page did not load";
  }
  void TearDown() override {
    window.reset();
    if (app != nullptr) g_object_unref(app);
    if (keep) static_cast<engine::EngineAssembly*>(keep.get())->shutdown();
  }

  engine::EngineAssembly& assembly() { return *static_cast<engine::EngineAssembly*>(keep.get()); }

  // GTK stays connected to its first display for the life of the process, so the server does too.
  static VirtualDisplay& display() {
    static VirtualDisplay server;
    return server;
  }
  testing::TempDir home;
  testing::ScopedEnv vantro_home{"VANTRO_HOME", home.path().string()};
  testing::ScopedEnv xdg_config{"XDG_CONFIG_HOME", (home / "xdg").string()};
  testing::ScopedEnv xdg_data{"XDG_DATA_HOME", (home / "xdg").string()};
  testing::ScopedEnv key{"VANTRO_LOOP_API_KEY", "loop-key"};
  testing::ScopedEnv no_dmabuf{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};
  testing::ScriptedChatServer chat;
  std::shared_ptr<void> keep;
  std::shared_ptr<AppState> state;
  GtkApplication* app = nullptr;
  std::unique_ptr<DesktopWindow> window;
};

TEST_F(WindowTest, AnInvokeRoundTripsAndASubscriptionReceivesATurnsEvents) {
  // Stringified in the page, since the view's own conversion does not keep key order.
  EXPECT_EQ(run_js(web(*window),
                   "const i = await window.vantro.invoke('desktop_backend_info', {}); "
                   "return JSON.stringify({ mode: i.mode, url: i.url, error: i.error });"),
            json_string(R"({"mode":"local","url":null,"error":null})"));
  EXPECT_EQ(run_js(web(*window),
                   "try { await window.vantro.invoke('Submit', {}); return 'resolved'; } catch (e) { return e; }"),
            R"("Command Submit not found")");

  auto ws = assembly().db->workspace_open_path(home / "ws", std::nullopt, std::nullopt);
  ASSERT_TRUE(ws);
  auto session = assembly().db->with([&](auto& conn, auto& clock) {
    return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws->workspace.workspace_id});
  });
  ASSERT_TRUE(session);
  const std::string session_id = session->session_id.to_string();
  chat.push(testing::chat_sse::answer("hello from the loop"));

  const std::string subscribe =
      "window.events = []; const channel = new window.vantro.Channel((m) => "
      "window.events.push(m)); return await window.vantro.invoke('subscribe_turns', "
      "{subscriptionId: 's1', sessionId: '" +
      session_id + "', onEvent: channel});";
  ASSERT_EQ(run_js(web(*window), subscribe), "null");
  const std::string submit =
      "const ack = await window.vantro.invoke('submit', {submission: {submission_id: '', session_id: '" + session_id +
      "', client_request_id: 'r1', parts: [{type: 'text', text: 'hi'}], delivery: 'queue'}}); return ack;";
  const auto ack = run_js(web(*window), submit);
  ASSERT_NE(ack.find("started_turn_id"), std::string::npos) << ack;

  ASSERT_TRUE(pump_until([&] {
    return run_js(web(*window),
                  "return window.events.some((m) => m.kind === 'event' && "
                  "m.event.payload.type === 'turn_end');") == "true";
  })) << run_js(web(*window), "return window.events;");
  const auto events = run_js(web(*window), "return JSON.stringify(window.events);");
  EXPECT_EQ(events.rfind(json_string(R"([{"kind":"snapshot","active":false},{"kind":"event")").substr(0, 50), 0), 0u)
      << events;
  EXPECT_NE(events.find("hello from the loop"), std::string::npos) << events;
}

TEST_F(WindowTest, OnlyAWindowBuiltForAutomationCanBeDriven) {
  EXPECT_FALSE(webkit_web_view_is_controlled_by_automation(web(*window)));
  EXPECT_FALSE(webkit_web_context_is_automation_allowed(webkit_web_context_get_default()));
  DesktopWindow driven(app, state, linked({.confirm_quit = false, .automation = true}));
  EXPECT_TRUE(webkit_web_view_is_controlled_by_automation(web(driven)));
}

// As the program does it: the window shows before the engine is reached, and waits for it only for the
// page's first call.
TEST_F(WindowTest, AWindowThatShowsFirstGetsItsViewAndPageAfterItsFirstFrame) {
  int hooks = 0;
  int awaited = 0;
  bool view_during_hook = true;
  DesktopWindow* built = nullptr;
  DesktopWindow later(app, nullptr,
                      linked({.confirm_quit = false,
                              .automation = false,
                              .view_after_first_frame = true,
                              .before_view =
                                  [&] {
                                    ++hooks;
                                    view_during_hook = built->view() != nullptr;
                                  },
                              .await_state =
                                  [&] {
                                    ++awaited;
                                    return state;
                                  }}));
  built = &later;
  EXPECT_EQ(later.view(), nullptr);
  const auto applied = later.apply_appearance(Appearance::dark);
  VANTRO_ASSERT_OK(applied);
  later.show();
  EXPECT_EQ(awaited, 0);
  ASSERT_TRUE(pump_until([&] { return later.view() != nullptr; })) << "no view after the window showed";
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(later.window())));
  EXPECT_EQ(hooks, 1);
  EXPECT_FALSE(view_during_hook);
  ASSERT_TRUE(pump_until([&] {
    return run_js(web(later), "return document.readyState === 'complete' && typeof window.vantro === 'object';") ==
           "true";
  })) << "the page did not load into the later view";
  EXPECT_EQ(run_js(web(later), "return (await window.vantro.invoke('desktop_backend_info', {})).mode;"), R"("local")");
  EXPECT_EQ(awaited, 1);
  EXPECT_TRUE(pump_until([&] {
    GdkRGBA background{};
    webkit_web_view_get_background_color(web(later), &background);
    return background.alpha == 0.0;
  })) << "the appearance asked for before the view was lost";
  EXPECT_EQ(later.ensure_view(), later.view());
  EXPECT_EQ(hooks, 1);
}

// While the engine is still starting (a stalled daemon) the view and its page come without it, and the page's
// calls wait for it without holding up the window thread; once it is up they are answered, in their order.
TEST_F(WindowTest, CallsWaitingForTheEngineLeaveTheWindowThreadFreeAndAreAnsweredOnceItIsUp) {
  bool ready = false;
  bool drawn = false;
  int awaited = 0;
  DesktopWindow later(app, nullptr,
                      linked({.confirm_quit = false,
                              .automation = false,
                              .view_after_first_frame = true,
                              .await_state =
                                  [&] {
                                    ++awaited;
                                    return state;
                                  },
                              .state_ready = [&] { return ready; }}));
  g_signal_connect_after(later.window(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                           *static_cast<bool*>(flag) = true;
                           return FALSE;
                         }),
                         &drawn);
  later.show();
  ASSERT_TRUE(pump_until([&] { return drawn && later.view() != nullptr; })) << "no view while the engine starts";
  ASSERT_TRUE(pump_until([&] {
    return run_js(web(later), "return document.readyState === 'complete' && typeof window.vantro === 'object';") ==
           "true";
  }));
  ASSERT_EQ(run_js(web(later),
                   "window.answers = []; for (const c of ['desktop_backend_info', 'desktop_prefs']) "
                   "window.vantro.invoke(c, {}).then(() => window.answers.push(c)); return 1;"),
            "1");
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(awaited, 0) << "the window thread waited for the engine";
  EXPECT_EQ(run_js(web(later), "return window.answers.length;"), "0");
  ready = true;
  later.engine_ready();
  EXPECT_EQ(awaited, 1);
  EXPECT_TRUE(pump_until([&] { return run_js(web(later), "return window.answers.length;") == "2"; }));
  EXPECT_EQ(run_js(web(later), "return window.answers.join();"), R"("desktop_backend_info,desktop_prefs")");
  EXPECT_EQ(run_js(web(later), "return (await window.vantro.invoke('desktop_backend_info', {})).mode;"), R"("local")");
  later.engine_ready();
  EXPECT_EQ(awaited, 1);
}

TEST_F(WindowTest, AWindowGoneAfterItsFirstFrameBuildsNoView) {
  bool hooked = false;
  bool drawn = false;
  auto gone = std::make_unique<DesktopWindow>(
      app, state,
      linked({.confirm_quit = false, .automation = false, .view_after_first_frame = true, .before_view = [&] {
                hooked = true;
              }}));
  // After the window's own first-frame handler, which queues the view's idle pass.
  g_signal_connect_after(gone->window(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                           *static_cast<bool*>(flag) = true;
                           return FALSE;
                         }),
                         &drawn);
  gone->show();
  // The redraw runs at a higher priority than idle passes, so the view's pass is still queued here.
  ASSERT_TRUE(pump_until([&] { return drawn; }));
  gone.reset();
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(hooked);
}

// Channel numbers of `count` new channels that log [channel, message] into window.log; a channel in `failing`
// throws on each message, as a broken view would.
std::vector<std::uint64_t> open_logged_channels(WebKitWebView* view, int count, const std::string& failing = "[]") {
  const auto ids = run_js(view, "window.log = []; const failing = " + failing +
                                    "; const ids = []; for (let i = 0; i < " + std::to_string(count) +
                                    "; i++) { const c = new window.vantro.Channel((m) => { window.log.push([c.id, m]); "
                                    "if (failing.includes(i)) throw new Error('broken view'); }); ids.push(c.id); } "
                                    "return ids;");
  auto parsed = codec::parse_json(ids);
  std::vector<std::uint64_t> out;
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& id : parsed->as_array()) out.push_back(id.as_unsigned());
  return out;
}

TEST_F(WindowTest, ABurstOfPushesFromAnotherThreadArrivesWholeAndInOrder) {
  const auto ids = open_logged_channels(web(*window), 3, "[2]");
  ASSERT_EQ(ids.size(), 3u);
  constexpr int kMessages = 3000;
  std::string expected = "[";
  for (int n = 0; n < kMessages; ++n) {
    expected += (n == 0 ? "[" : ",[") + std::to_string(ids[n % 3]) + "," + std::to_string(n) + "]";
  }
  expected += "]";
  std::thread engine([&] {
    for (int n = 0; n < kMessages; ++n) window->push(ids[n % 3], std::to_string(n));
  });
  engine.join();
  ASSERT_TRUE(pump_until([&] {
    return run_js(web(*window), "return window.log.length;") == std::to_string(kMessages);
  })) << run_js(web(*window), "return window.log.length;");
  EXPECT_EQ(run_js(web(*window), "return JSON.stringify(window.log);"), json_string(expected));
}

// Two messages of megabytes (one of them all two- and four-byte characters and quotes) and the small ones
// between them reach the page whole, each channel's in the order pushed, through their slices; a small one
// of another channel does not wait for a long one.
TEST_F(WindowTest, MessagesOfMegabytesArriveWholeAndEachChannelsInOrderThroughTheirSlices) {
  const auto ids = open_logged_channels(web(*window), 2);
  ASSERT_EQ(ids.size(), 2u);
  std::string wide;
  while (wide.size() < 2 * kSliceBytes + 3) wide += "\"é😀\\";
  const std::string plain(3 * kSliceBytes + 1, 'x');
  window->push(ids[0], json_string(wide));
  window->push(ids[1], "1");
  window->push(ids[1], json_string(plain));
  window->push(ids[0], "2");
  ASSERT_TRUE(pump_until([&] { return run_js(web(*window), "return window.log.length;") == "4"; }));
  const auto order_of = [&](std::uint64_t channel) {
    return run_js(web(*window), "return JSON.stringify(window.log.filter(([c]) => c === " + std::to_string(channel) +
                                    ").map(([c, m]) => typeof m === 'string' ? m.length : m));");
  };
  const auto utf16 = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
    return n;
  };
  EXPECT_EQ(order_of(ids[0]), json_string("[" + std::to_string(utf16(wide)) + ",2]"));
  EXPECT_EQ(order_of(ids[1]), json_string("[1," + std::to_string(plain.size()) + "]"));
  EXPECT_EQ(run_js(web(*window), "return window.log[0][1];"), "1");
  EXPECT_EQ(
      run_js(web(*window), "return window.log.find(([c]) => c === " + std::to_string(ids[0]) + ")[1].slice(0, 7);"),
      json_string(wide.substr(0, 11)));
}

// A long object whose long strings went as pieces, and a long array of short strings that went as slices of
// its text, reach the page as the values pushed.
TEST_F(WindowTest, ALongValueArrivesWholeFromItsPiecesAndSlices) {
  const auto ids = open_logged_channels(web(*window), 1);
  ASSERT_EQ(ids.size(), 1u);
  // Quotes, backslashes, two- and four-byte characters, escapes and a line separator, which a script's string
  // literal may hold as it is.
  std::string line;
  while (line.size() < 2 * kSliceBytes) line += "\"é😀\\\n\x01/\u2028";
  window->push(ids[0], R"({"text":)" + json_string(line) + R"(,"__proto__":"own","start_line":3})");
  std::string many = "[";
  for (int i = 0; i < 200000; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  window->push(ids[0], many + "]");
  ASSERT_TRUE(pump_until([&] { return run_js(web(*window), "return window.log.length;") == "2"; }));
  EXPECT_EQ(run_js(web(*window),
                   "const [[, o], [, a]] = window.log; const unit = '\"é😀\\\\\\n\\u0001/\\u2028'; "
                   "return JSON.stringify([o.text === unit.repeat(o.text.length / unit.length), o.text.length, "
                   "Object.keys(o), o.__proto__ === 'own', o.start_line, a.length, a[199999]]);"),
            json_string(R"([true,)" + std::to_string(line.size() / 14 * 9) +
                        R"(,["text","__proto__","start_line"],true,3,200000,"199999"])"));
}

// A long string that is an object's key stays its key, and a short string the page could take for the name of
// a long one's piece stays itself.
TEST_F(WindowTest, ALongKeyAndAStringLikeAPiecesNameArriveAsPushed) {
  const auto ids = open_logged_channels(web(*window), 1);
  ASSERT_EQ(ids.size(), 1u);
  const std::string text = json_string(std::string(2 * kSliceBytes, 't'));
  window->push(ids[0], "{" + json_string(std::string(kPieceBytes, 'k')) + ":1,\"text\":" + text + "}");
  window->push(ids[0], R"({"name":"\udbff\udbff0","text":)" + text + "}");
  ASSERT_TRUE(pump_until([&] { return run_js(web(*window), "return window.log.length;") == "2"; }));
  EXPECT_EQ(run_js(web(*window),
                   "const [[, o], [, p]] = window.log; return JSON.stringify([Object.keys(o).map((k) => [k[0], "
                   "k.length]), o.text.length, p.name === '\\udbff\\udbff0', p.text.length]);"),
            json_string("[[[\"k\"," + std::to_string(kPieceBytes) + "],[\"t\",4]]," + std::to_string(2 * kSliceBytes) +
                        ",true," + std::to_string(2 * kSliceBytes) + "]"));
}

// A page that sends everything at once: each of 10,000 commands (local ones answered on the window thread,
// engine ones on the workers, unknown ones at once) gets its own answer exactly once, and so does a command
// of 50 MiB.
TEST_F(WindowTest, TenThousandCommandsAtOnceAndOneOf50MiBEachGetTheirOwnAnswer) {
  const std::string burst = R"JS(
    const calls = [];
    for (let i = 0; i < 10000; i++) {
      const kind = i % 3;
      if (kind === 0) calls.push(window.vantro.invoke('desktop_platform', {}));
      else if (kind === 1) calls.push(window.vantro.invoke('workspace_list', {includeHidden: false}));
      else calls.push(window.vantro.invoke('nope' + i, {}).then(() => 'resolved', (e) => e));
    }
    const big = window.vantro.invoke('desktop_platform', {pad: 'x'.repeat(50 << 20)});
    const results = await Promise.all(calls);
    const wrong = [];
    results.forEach((r, i) => {
      const kind = i % 3;
      const right = kind === 0 ? r === 'linux' : kind === 1 ? Array.isArray(r) : r === 'Command nope' + i + ' not found';
      if (!right && wrong.length < 5) wrong.push(i + ': ' + JSON.stringify(r));
    });
    return JSON.stringify({wrong, big: await big});)JS";
  EXPECT_EQ(run_js(web(*window), burst), json_string(R"({"wrong":[],"big":"linux"})"));
}

TEST_F(WindowTest, AChannelClosedByOneOfABatchsMessagesGetsNoneOfTheRest) {
  const auto ids = open_logged_channels(web(*window), 2);
  ASSERT_EQ(ids.size(), 2u);
  // The page may open channels of its own meanwhile, so the closer's id is read rather than assumed.
  const std::string closer_id = run_js(web(*window),
                                       "const first = window.log; window.closer = new window.vantro.Channel((m) => { "
                                       "first.push(['closer', m]); if (m === 2) window.closer.close(); }); "
                                       "return window.closer.id;");
  ASSERT_FALSE(closer_id.empty());
  ASSERT_TRUE(std::all_of(closer_id.begin(), closer_id.end(), [](char c) { return c >= '0' && c <= '9'; }))
      << closer_id;
  const std::uint64_t closer = std::stoull(closer_id);
  ASSERT_GT(closer, ids[1]);
  // Queued on the window thread before its loop runs again: all of them go to the page in one batch.
  for (int n = 1; n <= 4; ++n) {
    window->push(closer, std::to_string(n));
    window->push(ids[0], std::to_string(n));
  }
  const std::string last = "[" + std::to_string(ids[0]) + ",4]";
  ASSERT_TRUE(pump_until(
      [&] { return run_js(web(*window), "return JSON.stringify(window.log).includes('" + last + "');") == "true"; }));
  EXPECT_EQ(run_js(web(*window), "return JSON.stringify(window.log);"),
            json_string("[[\"closer\",1],[" + std::to_string(ids[0]) + ",1],[\"closer\",2],[" + std::to_string(ids[0]) +
                        ",2],[" + std::to_string(ids[0]) + ",3],[" + std::to_string(ids[0]) + ",4]]"));
}

TEST_F(WindowTest, AReloadedPageGetsNothingFromTheOldPagesSubscriptions) {
  auto ws = assembly().db->workspace_open_path(home / "ws", std::nullopt, std::nullopt);
  ASSERT_TRUE(ws);
  auto session = assembly().db->with([&](auto& conn, auto& clock) {
    return store::SessionStore(conn, clock).create(store::NewSession{.workspace_id = ws->workspace.workspace_id});
  });
  ASSERT_TRUE(session);
  const std::string session_id = session->session_id.to_string();
  const auto subscribe = [&](const std::string& id) {
    return "return await window.vantro.invoke('subscribe_turns', {subscriptionId: '" + id + "', sessionId: '" +
           session_id + "', onEvent: window.channel});";
  };
  // The first page's channel 1 follows the session.
  ASSERT_EQ(run_js(web(*window), "window.channel = new window.vantro.Channel(() => {}); " + subscribe("old")), "null");

  webkit_web_view_reload(web(*window));
  ASSERT_TRUE(pump_until([&] {
    return run_js(web(*window),
                  "return document.readyState === 'complete' && typeof window.vantro === 'object' "
                  "&& window.channel === undefined;") == "true";
  }));
  // The new page numbers its channels from 1 again: the first one listens to nothing, the second follows
  // the session.
  ASSERT_EQ(run_js(web(*window), R"(
    window.stray = []; window.events = [];
    new window.vantro.Channel((m) => window.stray.push(m));
    window.channel = new window.vantro.Channel((m) => window.events.push(m));
    return null;)"),
            "null");
  ASSERT_EQ(run_js(web(*window), subscribe("new")), "null");
  chat.push(testing::chat_sse::answer("after the reload"));
  const auto ack =
      run_js(web(*window),
             "return await window.vantro.invoke('submit', {submission: {submission_id: '', session_id: '" + session_id +
                 "', client_request_id: 'r1', parts: [{type: 'text', text: 'hi'}], delivery: 'queue'}});");
  ASSERT_NE(ack.find("started_turn_id"), std::string::npos) << ack;
  ASSERT_TRUE(pump_until([&] {
    return run_js(web(*window),
                  "return window.events.some((m) => m.kind === 'event' && "
                  "m.event.payload.type === 'turn_end');") == "true";
  }));
  EXPECT_EQ(run_js(web(*window), "return JSON.stringify(window.stray);"), json_string("[]"));
  std::lock_guard lock(state->subscriptions_mutex);
  EXPECT_FALSE(state->subscriptions.contains("old"));
  EXPECT_TRUE(state->subscriptions.contains("new"));
}

TEST_F(WindowTest, TheWidgetPageIsServedWithItsHeadersAndPolicy) {
  WebKitWebView* frame = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(frame);
  webkit_web_view_load_uri(frame, "widget://frame/any/path?x=1");
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(frame); }));
  WebKitURIResponse* response = webkit_web_resource_get_response(webkit_web_view_get_main_resource(frame));
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
  // WebKitGTK keeps a custom scheme's header fields from the client side; the type is what it reports.
  EXPECT_STREQ(webkit_uri_response_get_mime_type(response), "text/html");
  EXPECT_EQ(run_js(frame, "return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content;"),
            R"("default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; )"
            R"(font-src data:; media-src data: blob:; connect-src 'none'; object-src 'none'; frame-src 'none'; )"
            R"(worker-src blob:; form-action 'none'; base-uri 'none'")");
  // The page renders a widget it is sent and refuses the network.
  EXPECT_EQ(run_js(frame, "return document.title + '|' + document.body.children.length;"), R"("widget|0")");
  g_object_unref(frame);
}

TEST_F(WindowTest, AnsweringNoToTheQuitConfirmationKeepsTheWindowAndAScreenshotIsWritten) {
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* shown = static_cast<DesktopWindow*>(data);
        if (shown->confirm_dialog() == nullptr) return G_SOURCE_CONTINUE;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown->confirm_dialog())), "退出 vantro？");
        gtk_dialog_response(GTK_DIALOG(shown->confirm_dialog()), GTK_RESPONSE_NO);
        return G_SOURCE_REMOVE;
      },
      window.get());
  gtk_window_close(window->window());
  pump_until([] { return false; }, 2s);
  ASSERT_NE(window->window(), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window->window())));
  EXPECT_FALSE(window->quit_confirmed());

  struct Shot {
    bool done = false;
    std::string error;
  } shot;
  const fs::path png = fs::current_path() / "vantro-window.png";
  fs::remove(png);
  webkit_web_view_get_snapshot(
      web(*window), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* taken = static_cast<Shot*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface == nullptr) {
          taken->error = error->message;
          g_error_free(error);
        } else {
          const auto path = fs::current_path() / "vantro-window.png";
          if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) taken->error = "write failed";
          cairo_surface_destroy(surface);
        }
        taken->done = true;
      },
      &shot);
  ASSERT_TRUE(pump_until([&] { return shot.done; }));
  EXPECT_EQ(shot.error, "");
  std::ifstream in(png, std::ios::binary);
  char signature[8] = {};
  in.read(signature, 8);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

// The names of the libraries mapped into process `pid`, as one text.
std::string mapped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The web process the program `pid` started, or 0 while there is none.
pid_t web_process_of(pid_t pid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat(std::istreambuf_iterator<char>(in), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) return static_cast<pid_t>(std::stoi(id));
  }
  return 0;
}

// The program itself on a home of its own, drawing in software.
common::SpawnOptions program_options(const fs::path& program, const fs::path& own_home) {
  common::SpawnOptions options;
  options.program = program;
  options.args = {"--automation"};
  options.env.set = {{"VANTRO_HOME", own_home.string()},
                     {"XDG_CONFIG_HOME", (own_home / "xdg").string()},
                     {"XDG_DATA_HOME", (own_home / "xdg").string()},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"},
                     // A dead accessibility bus left on the shared display can hold GTK's start half a minute.
                     {"NO_AT_BRIDGE", "1"}};
  return options;
}

// Drawing in software, the program itself loads no EGL driver (Mesa and its LLVM), while its web process,
// which cannot run without one, still does; vendors the user chose are left as they are.
TEST_F(WindowTest, InSoftwareModeOnlyTheWebProcessLoadsAnEglDriver) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool program_loads_mesa;
  };
  const std::vector<Case> cases{
      {"software", {}, false},
      {"vendors chosen by the user", {{"__EGL_VENDOR_LIBRARY_DIRS", "/usr/share/glvnd/egl_vendor.d"}}, true},
  };
  for (const auto& [name, env, program_loads_mesa] : cases) {
    SCOPED_TRACE(name);
    testing::TempDir own_home;
    auto options = program_options(VANTRO_PROGRAM, own_home.path());
    options.env.set.insert(options.env.set.end(), env.begin(), env.end());
    auto program = testing::must(common::ChildProcess::spawn(options));
    pid_t web = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    // The program's output is drained meanwhile, so it never blocks on a full pipe.
    while (std::chrono::steady_clock::now() < end && !program.exited()) {
      web = web_process_of(program.pid());
      if (web != 0 && mapped(web).find("libEGL_mesa") != std::string::npos) break;
      (void)program.pump({.deadline = std::chrono::steady_clock::now() + 20ms},
                         [](common::Stream, std::string_view) {});
    }
    ASSERT_NE(web, 0) << "the program started no web process";
    ASSERT_NE(mapped(web).find("libEGL_mesa"), std::string::npos) << "the web process has no EGL driver";
    EXPECT_EQ(mapped(program.pid()).find("libEGL_mesa") != std::string::npos, program_loads_mesa);
    EXPECT_EQ(mapped(program.pid()).find("libLLVM") != std::string::npos, program_loads_mesa);
    (void)program.terminate(2s);
  }
}

// A program whose web view module is not beside it shows its window all the same and says why it stays empty.
TEST_F(WindowTest, AProgramWithoutItsWebModuleSaysWhyItsWindowIsEmpty) {
  testing::TempDir own_home;
  const fs::path lone = own_home / "vantro";
  std::error_code error;
  fs::create_hard_link(VANTRO_PROGRAM, lone, error);
  if (error) fs::copy_file(VANTRO_PROGRAM, lone, error);
  ASSERT_FALSE(error) << error.message();
  auto program = testing::must(common::ChildProcess::spawn(program_options(lone, own_home.path())));
  const std::string said = "网页视图模块加载失败，窗口无法显示前端：";
  std::string errors;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (errors.find('\n', errors.find(said)) == std::string::npos && !program.exited() &&
         std::chrono::steady_clock::now() < end) {
    (void)program.pump({.deadline = std::chrono::steady_clock::now() + 20ms},
                       [&](common::Stream stream, std::string_view text) {
                         if (stream == common::Stream::Stderr) errors.append(text);
                       });
  }
  EXPECT_NE(errors.find(said + (own_home / "vantro-webview.so").string()), std::string::npos) << errors;
  EXPECT_FALSE(program.exited());
  (void)program.terminate(2s);
}

// Only the program's own module loads: a name without its folder, which the dynamic loader would look for on
// LD_LIBRARY_PATH, in the system's paths or in the current folder, is refused before anything is opened; a
// file that is no module says so.
TEST(WebLoader, LoadsOnlyByAnAbsolutePathAndSaysWhyAFileIsNoModule) {
  testing::TempDir dir;
  fs::create_directories(dir / "lib");
  std::ofstream(dir / "lib" / "vantro-webview.so") << "\x7f"
                                                      "ELF truncated";
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  struct Case {
    fs::path path;
    std::string said;
  };
  const std::vector<Case> cases{
      {"vantro-webview.so", "no absolute path"},
      {"lib/vantro-webview.so", "no absolute path"},
      {dir / "lib" / "vantro-webview.so", (dir / "lib" / "vantro-webview.so").string()},
      {dir / "none.so", (dir / "none.so").string()},
  };
  for (const auto& [path, said] : cases) {
    SCOPED_TRACE(path.string());
    WebLoader loader(path);
    EXPECT_EQ(loader.get(), nullptr);
    EXPECT_NE(loader.error().find(said), std::string::npos) << loader.error();
  }
  fs::current_path(before);
}

// The program asks for the close once its window is gone: a start that still waits for its daemon ends
// there, as unavailable, rather than keeping the program until the daemon's time limits run out.
TEST(StartBackend, AStartAskedToCloseStopsWaitingForItsDaemon) {
  testing::TempDir home;
  testing::ScopedEnv vantro_home{"VANTRO_HOME", home.path().string()};
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "desktop.yaml") << R"({"daemon": {"url": "http://127.0.0.1:9"}})";
  std::stop_source closing;
  closing.request_stop();
  std::shared_ptr<void> keep;
  const auto state = start_backend(keep, closing.get_token());
  EXPECT_EQ(backend_info_json(state->backend),
            R"({"mode":"unavailable","url":"http://127.0.0.1:9","error":"连接 daemon 失败：cancelled"})");
  EXPECT_EQ(keep, nullptr);
}

// The scripts a batch hands the page `page` until it has nothing more for it.
std::vector<std::string> drain(PageBatch& batch, std::uint64_t page) {
  std::vector<std::string> scripts;
  while (auto script = batch.next(page)) scripts.push_back(std::move(*script));
  return scripts;
}

// One call of a script made by a batch: the bridge's function and its arguments as one JSON array.
struct BridgeCall {
  std::string name;
  codec::JsonDocument args;
};

std::vector<BridgeCall> calls_of(const std::string& script) {
  static const std::string prefix = "window.vantro.__";
  std::vector<BridgeCall> calls;
  for (std::size_t at = 0; at < script.size();) {
    EXPECT_EQ(script.compare(at, prefix.size(), prefix), 0) << script.substr(at, 60);
    const std::size_t open = script.find('(', at);
    std::size_t end = open + 1;
    int depth = 0;
    for (bool quoted = false; end < script.size(); ++end) {
      const char c = script[end];
      if (quoted) {
        if (c == '\\') ++end;
        if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        --depth;
      } else if (c == ')' && depth == 0) {
        break;
      }
    }
    auto args = codec::parse_json("[" + script.substr(open + 1, end - open - 1) + "]");
    EXPECT_TRUE(args.has_value()) << "a call's arguments are no JSON: " << script.substr(open, 80);
    if (!args) return calls;
    calls.push_back({script.substr(at + prefix.size(), open - at - prefix.size()), std::move(*args)});
    at = end + 1;
    if (at < script.size() && script[at] == ';') ++at;
  }
  return calls;
}

// What the page's bridge makes of the scripts: each entry as "reply <id>" or "push <channel>" and its text,
// a long one put together from its slices and pieces.
struct PageSide {
  std::map<std::uint64_t, std::string> slices;
  std::map<std::uint64_t, std::map<std::uint64_t, std::string>> pieces;
  std::vector<std::pair<std::string, std::string>> got;
  std::size_t longest_call = 0;

  void run(const std::string& script) {
    for (const auto& call : calls_of(script)) {
      const auto& args = call.args.as_array();
      if (call.name == "slice") {
        slices[args[0].as_unsigned()] += args[1].as_string();
      } else if (call.name == "piece") {
        pieces[args[0].as_unsigned()][args[1].as_unsigned()] += args[2].as_string();
        longest_call = std::max(longest_call, args[2].as_string().size());
      } else {
        ASSERT_EQ(call.name, "batch");
        for (const auto& entry : args[0].as_array()) take(entry.as_array());
      }
    }
  }
  void take(std::span<const codec::JsonDocument> entry) {
    const bool reply = entry[0].as_unsigned() == 0;
    const std::size_t at = reply ? 3 : 2;
    std::string text;
    if (entry.size() > at + 1) {
      const auto n = entry[at + 1].as_unsigned();
      text = entry[at].is_null() ? slices[n] : std::string(entry[at].as_string());
      for (const auto& [index, piece] : pieces[n]) {
        const std::string name = "\"\\udbff\\udbff" + std::to_string(index) + "\"";
        const auto where = text.find(name);
        ASSERT_NE(where, std::string::npos) << "piece " << index << " is not named";
        text.replace(where, name.size(), json_string(piece));
      }
    } else {
      text = entry[at].as_string();
    }
    got.emplace_back((reply ? "reply " : "push ") + std::to_string(entry[1].as_unsigned()), std::move(text));
  }
};

// A text of megabytes goes to the page in slices, each valid UTF-8 and none longer than the slice size, and
// its entry takes them up; a message of the same batch goes on beside them and one for another page is dropped.
TEST(PageBatchTest, SlicesALongTextAtCharacterBoundariesAndLetsTheRestGoOn) {
  PageBatch batch;
  std::string text;
  while (text.size() < 2 * kSliceBytes + 10) text += "é漢x";
  EXPECT_TRUE(batch.add_push(1, 7, "\"before\""));
  EXPECT_FALSE(batch.add_reply(1, 3, true, text));
  EXPECT_FALSE(batch.add_push(1, 7, "\"after\""));
  EXPECT_FALSE(batch.add_push(2, 7, "\"another page\""));
  const auto scripts = drain(batch, 1);
  ASSERT_EQ(scripts.size(), 3U);
  EXPECT_TRUE(scripts[0].starts_with(R"(window.vantro.__batch([[1,7,"\"before\""],[1,7,"\"after\""]]);)"));
  PageSide page;
  for (const auto& script : scripts) {
    for (const auto& call : calls_of(script)) {
      if (call.name == "slice") {
        EXPECT_LE(call.args.as_array()[1].as_string().size(), kSliceBytes);
      }
    }
    page.run(script);
  }
  ASSERT_EQ(page.got.size(), 3U);
  EXPECT_EQ(page.got[2].first, "reply 3");
  EXPECT_EQ(page.got[2].second, text);
  EXPECT_TRUE(batch.empty());
}

// While a long message's slices go, what is queued meanwhile goes at the next hand-over, except a message of
// the long one's own channel, which waits for it, as does a second long message of that channel.
TEST(PageBatchTest, OtherMessagesGoAheadOfALongOneButNotOnItsOwnChannel) {
  PageBatch batch;
  const std::string big = json_string(std::string(3 * kSliceBytes, 'a'));
  const std::string bigger = json_string(std::string(2 * kSliceBytes, 'b'));
  EXPECT_TRUE(batch.add_push(1, 4, big));
  PageSide page;
  page.run(batch.next(1).value());
  EXPECT_FALSE(batch.add_push(1, 4, "1"));
  EXPECT_FALSE(batch.add_push(1, 4, bigger));
  EXPECT_FALSE(batch.add_push(1, 5, "2"));
  EXPECT_FALSE(batch.add_reply(1, 9, true, "3"));
  page.run(batch.next(1).value());
  ASSERT_EQ(page.got.size(), 2U);
  EXPECT_EQ(page.got[0], std::make_pair(std::string("push 5"), std::string("2")));
  EXPECT_EQ(page.got[1], std::make_pair(std::string("reply 9"), std::string("3")));
  for (const auto& script : drain(batch, 1)) page.run(script);
  ASSERT_EQ(page.got.size(), 5U);
  EXPECT_EQ(page.got[2], std::make_pair(std::string("push 4"), big));
  EXPECT_EQ(page.got[3], std::make_pair(std::string("push 4"), std::string("1")));
  EXPECT_EQ(page.got[4], std::make_pair(std::string("push 4"), bigger));
}

// Two long replies take turns a slice each, so a short one of megabytes is not held up by one of many.
TEST(PageBatchTest, LongRepliesTakeTurns) {
  PageBatch batch;
  batch.add_reply(1, 1, true, json_string(std::string(20 * kSliceBytes, 'x')));
  batch.add_reply(1, 2, true, json_string(std::string(2 * kSliceBytes, 'y')));
  PageSide page;
  for (const auto& script : drain(batch, 1)) page.run(script);
  ASSERT_EQ(page.got.size(), 2U);
  EXPECT_EQ(page.got[0].first, "reply 2");
  EXPECT_EQ(page.got[1].first, "reply 1");
}

// The long strings of a long JSON text reach the page as string literals of their own, cut neither inside an
// escape nor inside a character, so that the page parses only the short rest; together they are the text. A
// string a script's literal could not hold as it is stays in the rest.
TEST(PageBatchTest, TheLongStringsOfAJsonTextGoAsPiecesOfTheirOwn) {
  std::string line;
  while (line.size() < 3 * kSliceBytes) line += "\"é😀\\\n\t\x01/";
  const std::string reply = R"({"text":)" + json_string(line) + R"(,"short":"s","other":)" +
                            json_string(std::string(kPieceBytes, 'o')) + R"(,"start_line":1})";
  const PageText text(reply);
  ASSERT_EQ(text.pieces.size(), 2U);
  EXPECT_LT(text.rest.size(), 200U);
  PageBatch batch;
  batch.add_reply(1, 1, true, text);
  PageSide page;
  for (const auto& script : drain(batch, 1)) page.run(script);
  ASSERT_EQ(page.got.size(), 1U);
  EXPECT_LE(page.longest_call, kSliceBytes);
  EXPECT_EQ(codec::parse_json(page.got[0].second).value(), codec::parse_json(reply).value());

  const std::string raw = "[\"" + std::string(2 * kSliceBytes, 'r') + "\n\"]";
  EXPECT_TRUE(PageText(raw).pieces.empty());
  EXPECT_TRUE(PageText("\"" + std::string(2 * kSliceBytes, 'u')).pieces.empty());
  EXPECT_TRUE(PageText("[\"" + std::string(2 * kSliceBytes, 'v') + "\xff\"]").pieces.empty());
  EXPECT_TRUE(PageText("[\"" + std::string(2 * kSliceBytes, 'w') + "\\x\"]").pieces.empty());
  // Megabytes of small values beside a long string: the page would put the piece back with a call per value.
  std::string many = R"({"text":)" + json_string(std::string(kPieceBytes, 'p')) + R"(,"lines":[)";
  for (int i = 0; many.size() < 2 * kSliceBytes; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  EXPECT_TRUE(PageText(many + "]}").pieces.empty());
  batch.add_reply(1, 2, true, raw);
  for (const auto& script : drain(batch, 1)) page.run(script);
  EXPECT_EQ(page.got.back().second, raw);
}

// A page reloaded while a long text's slices go gets its own answers at the next hand-over, not once the
// old page's slices have run out one a frame; and while slices are still to come, what is queued asks for no
// hand-over of its own, which would hand the page two slices a frame.
TEST(PageBatchTest, AReloadedPageDoesNotWaitForTheOldPagesSlices) {
  PageBatch batch;
  EXPECT_TRUE(batch.add_reply(1, 1, true, std::string(8 * kSliceBytes, 'x')));
  ASSERT_TRUE(batch.next(1).value().starts_with("window.vantro.__slice("));
  EXPECT_FALSE(batch.add_push(1, 4, "1"));
  EXPECT_FALSE(batch.add_reply(2, 1, true, "\"new page\""));
  EXPECT_EQ(batch.next(2), R"(window.vantro.__batch([[0,1,true,"\"new page\""]]);)");
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(batch.add_push(2, 4, "2"));
}

}  // namespace
}  // namespace vantro::desktop
