// Start-up in its fixed order, and the GTK application that owns the one main window.
#include "vantro/desktop/startup.hpp"

#include <EGL/egl.h>
#include <gtk/gtk.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string_view>
#include <thread>
#include <variant>

#include "vantro/common/own_env.hpp"
#include "vantro/config/app_dirs.hpp"
#include "vantro/config/console_line.hpp"
#include "vantro/config/loading.hpp"
#include "vantro/desktop/app_state.hpp"
#include "vantro/desktop/desktop_prefs.hpp"
#include "vantro/desktop/desktop_window.hpp"
#include "vantro/desktop/remote/remote_engine.hpp"
#include "vantro/engine/bootstrap.hpp"
#include "vantro/telemetry/logging.hpp"
#include "lib/console_words.hpp"
#include "lib/instance.hpp"
#include "lib/log_target.hpp"
#include "lib/quit_signals.hpp"
#include "lib/render_choice.hpp"
#include "window/web_loader.hpp"

namespace vantro::desktop {
namespace {

constexpr const char* kApplicationId = "dev.vantro.desktop";
// How long a second start waits for the primary to take its activation (the primary may still be starting).
constexpr std::chrono::seconds kHandOverPatience{20};

// The console of an English session reads the engine's fixed texts in English; the log files keep them.
void write_english_line(std::string_view line) {
  const std::string english = config::english_console_line(line);
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << english << std::flush;
}

std::optional<telemetry::LoggingGuards> start_logging(const config::AppDirs& dirs) {
  config::LogConfig log;
  if (auto loaded = config::load_config(dirs); loaded && loaded->config && loaded->config->log) {
    log = *loaded->config->log;
  }
  std::optional<std::filesystem::path> folder;
  if (log.to_file) folder = dirs.state_dir / "logs";
  telemetry::LoggingOptions options;
  if (console_words().english) options.stderr_write = write_english_line;
  auto guards = telemetry::init_logging(std::string(log.level), folder, std::move(options));
  if (!guards) {
    std::cerr << console_words().logging_failed(guards.error().message()) << '\n';
    return std::nullopt;
  }
  return std::move(*guards);
}

struct Program {
  GtkApplication* app = nullptr;
  bool quitting = false;
  std::shared_ptr<AppState> state;
  bool automation = false;
  Rendering rendering = Rendering::hardware;
  std::unique_ptr<DesktopWindow> window;
  std::shared_ptr<engine::TaskService> tasks;  // the local engine's, for the set-up hook's scheduler wake
  // The engine starts on its own thread while GTK starts on this one; whoever needs it first waits.
  std::thread backend;
  std::shared_ptr<void> assembly;
  // Asked once the window is gone: a daemon that stalls the start or a call must not keep the program.
  std::stop_source closing;
  std::unique_ptr<WebLoader> web;
  // The set-up hook waits for both the application's registration and the engine, whichever comes last.
  std::mutex set_up;
  bool registered = false;
  bool engine_started = false;
  // Set once the engine's state is there; the window thread then hears of it through `ready_notice`, the id
  // of the idle source that tells the window.
  std::atomic<bool> state_ready{false};
  std::atomic<guint> ready_notice{0};
};

// The set-up hook: once the application is registered and the engine is up, jobs that came due while the
// program was closed get a scheduler pass at once (local mode only). Called with `set_up` held.
void wake_scheduler_once_both_up(Program& program) {
  if (program.registered && program.engine_started && program.tasks) program.tasks->wake_scheduler();
}

// The web view's module once loaded; a module that cannot be loaded leaves the window empty, said once.
const WebModule* web_module(Program& program) {
  const WebModule* module = program.web->get();
  static std::once_flag said;
  if (module == nullptr) {
    std::call_once(said, [&] {
      const std::string text = console_words().web_module_failed(program.web->error());
      telemetry::log(telemetry::Level::error, kLogTarget, text);
      std::cerr << text << '\n';
    });
  }
  return module;
}

void log_from_view(bool warn, const std::string& text) {
  telemetry::log(warn ? telemetry::Level::warn : telemetry::Level::info, kLogTarget, text);
}

void start_backend_beside(Program& program) {
  program.backend = std::thread([&program] {
    program.state = start_backend(program.assembly, program.closing.get_token());
    std::lock_guard lock(program.set_up);
    if (program.assembly) program.tasks = static_cast<engine::EngineAssembly*>(program.assembly.get())->task_service;
    program.engine_started = true;
    wake_scheduler_once_both_up(program);
    program.state_ready.store(true);
    program.ready_notice.store(g_idle_add(
        [](gpointer data) -> gboolean {
          auto* running = static_cast<Program*>(data);
          if (running->window) running->window->engine_ready();
          return G_SOURCE_REMOVE;
        },
        &program));
  });
}

// The window thread's notice that the engine is ready, when the loop ended before it ran.
void drop_ready_notice(Program& program) {
  const guint notice = program.ready_notice.load();
  if (GSource* source = notice != 0 ? g_main_context_find_source_by_id(nullptr, notice) : nullptr) {
    g_source_destroy(source);
  }
}

// The engine's state, waited for.
std::shared_ptr<AppState> await_backend(Program& program) {
  if (program.backend.joinable()) program.backend.join();
  return program.state;
}

void apply_saved_appearance(DesktopWindow& window) {
  const auto theme = load_prefs().theme;
  const auto appearance =
      theme == "light" ? Appearance::light : (theme == "dark" ? Appearance::dark : Appearance::system);
  (void)window.apply_appearance(appearance);  // a failure leaves the default look
}

// Takes every `flag` out of the arguments GApplication parses (it refuses options it does not know); true
// when there was one.
bool take_flag(int& argc, char** argv, std::string_view flag) {
  bool found = false;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && flag == argv[i]) {
      found = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  return found;
}

// The one main window, built and shown on first need.
DesktopWindow& open_window(GtkApplication* application, Program& program) {
  if (!program.window) {
    WindowOptions options{.automation = program.automation,
                          .software_rendering = program.rendering == Rendering::software,
                          .web = [&program] { return web_module(program); },
                          .await_state = [&program] { return await_backend(program); },
                          .state_ready = [&program] { return program.state_ready.load(); }};
    // Automation goes on just before the web context is made.
    if (program.automation) {
      options.before_view = [application, &program] {
        web_module(program)->allow_automation(
            [application, &program] { return open_window(application, program).ensure_view(); }, log_from_view);
      };
    }
    // The view and its page load start before the window shows, so that the web process starts as early as it
    // can; the engine may still be starting, and the page's calls wait for it.
    program.window = std::make_unique<DesktopWindow>(application, nullptr, std::move(options));
    apply_saved_appearance(*program.window);
    program.window->show();
  }
  return *program.window;
}

// Without GL the program itself needs no EGL, yet setting up WebKit's web context asks EGL for its extensions,
// and libglvnd then loads Mesa (its software rasteriser and LLVM: tens of MiB). libglvnd reads its vendor list
// once per process, so an empty list read now leaves this process without one; the variable goes again before
// any thread starts, and the web processes, which cannot run without an EGL display, still find Mesa.
void keep_egl_vendors_out() {
  g_setenv(kEglVendorFiles, "", TRUE);
  eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  g_unsetenv(kEglVendorFiles);
}

// Software GL only costs here: GDK opening GLX loads Mesa's rasteriser at start (a user's own GDK_GL stays),
// and WebKit's compositor would keep it busy on every frame. Decided before any thread reads the environment.
// The switch is this process's own: programs the engine starts do not get it.
std::string choose_drawing(Rendering& rendering) {
  const GlSurvey survey = survey_gl();
  rendering = choose_rendering(survey);
  if (rendering == Rendering::software && g_getenv("GDK_GL") == nullptr) {
    g_setenv("GDK_GL", "disable", TRUE);
    common::add_own_env_names(std::vector<std::string>{"GDK_GL"});
  }
  const bool chosen = g_getenv(kEglVendorFiles) != nullptr || g_getenv(kEglVendorDirs) != nullptr;
  if (hide_egl_vendors(rendering, chosen)) keep_egl_vendors_out();
  return software_reason(survey);
}

void log_drawing(Rendering rendering, const std::string& reason) {
  if (rendering == Rendering::hardware) {
    telemetry::log(telemetry::Level::debug, kLogTarget, "GPU render node found: hardware acceleration stays on");
    return;
  }
  telemetry::log(telemetry::Level::info, kLogTarget, console_words().drawing_without_gl(reason));
}

Activation activation_of(int argc, char** argv) {
  Activation activation;
  for (int i = 1; i < argc; ++i) activation.args.emplace_back(argv[i]);
  std::error_code error;
  activation.cwd = std::filesystem::current_path(error).string();
  return activation;
}

// This start as the home's primary (the instance to keep for the process's life), or the exit code when
// another process is the primary. Without a home there is no lock to take: the engine fails alike, and the
// window opens unavailable.
std::variant<std::optional<PrimaryInstance>, int> decide_primary(const config::AppDirs* dirs, int argc, char** argv) {
  if (dirs == nullptr) return std::optional<PrimaryInstance>();
  auto claimed = claim_instance(dirs->data_dir, activation_of(argc, argv), kHandOverPatience);
  if (!claimed && claimed.error().elsewhere) {
    std::cerr << console_words().running_elsewhere(claimed.error().message) << '\n';
    return 1;
  }
  if (!claimed) {
    std::cerr << console_words().no_instance_lock(claimed.error().message) << '\n';
    return std::optional<PrimaryInstance>();
  }
  if (std::holds_alternative<HandedOver>(*claimed)) return 0;
  return std::optional<PrimaryInstance>(std::move(std::get<PrimaryInstance>(*claimed)));
}

// A quit that asks nobody (a signal): the window's close counts as confirmed, and the loop ends.
void quit_unasked(Program& program) {
  program.quitting = true;
  if (program.window) program.window->quit_without_asking();
  if (program.app != nullptr) g_application_quit(G_APPLICATION(program.app));
}

// A later start of the program reached this one: as GApplication's own second start, it brings the window
// back; its arguments have no effect.
void on_later_start(Program& program, const Activation& activation) {
  telemetry::log(telemetry::Level::info, kLogTarget, console_words().later_start_here(),
                 {{"args", std::to_string(activation.args.size())}});
  if (!program.quitting && program.app != nullptr) g_application_activate(G_APPLICATION(program.app));
}

// Why the engine cannot be had: in the log, and on standard error when there is no logger (a home whose
// folders cannot be made leaves none), so that the reason is not lost.
void say_unavailable(const std::string& text) {
  telemetry::log(telemetry::Level::error, kLogTarget, text);
  if (!telemetry::log_enabled(telemetry::Level::error, kLogTarget)) std::cerr << text << '\n';
}

}  // namespace

std::shared_ptr<AppState> start_backend(std::shared_ptr<void>& keep, std::stop_token closing) {
  auto path = prefs_path();
  auto daemon = path ? load_daemon_prefs(*path)
                     : std::expected<std::optional<DaemonPrefs>, std::string>(
                           std::unexpected(std::string("could not determine the config directory")));
  if (!daemon) {
    say_unavailable(daemon.error());
    return AppState::unavailable(BackendInfo{BackendMode::unavailable, std::nullopt, daemon.error()});
  }
  if (*daemon) {
    const std::string url = (*daemon)->url;
    // No engine starts here to install the vault, yet pairing stores the device token in it and every
    // later start reads the token back from it.
    if (auto dirs = config::AppDirs::resolve()) {
      if (auto warning = engine::install_home_secrets(*dirs))
        telemetry::log(telemetry::Level::warn, kLogTarget, console_words().config_note(*warning));
    }
    auto connected = remote::RemoteEngine::connect(**daemon, {}, closing);
    if (!connected) {
      say_unavailable(console_words().remote_failed(connected.error()));
      return AppState::unavailable(BackendInfo{BackendMode::unavailable, url, connected.error()});
    }
    telemetry::log(telemetry::Level::info, kLogTarget, console_words().remote_connected(),
                   {{"base", (*connected)->base_url()}});
    return AppState::connected(std::move(*connected));
  }
  engine::BootstrapOptions options;
  options.holder_kind = "desktop";
  // A submission may name a file outside the workspace only when the user handed it over in this window.
  auto granting = std::make_shared<std::weak_ptr<AppState>>();
  options.granted_file = [granting](const std::filesystem::path& file) {
    auto state = granting->lock();
    return state && is_granted(*state, file.string());
  };
  auto assembled = engine::engine_bootstrap(std::move(options));
  if (!assembled) {
    const auto error = assembled.error().message();
    say_unavailable(console_words().assembly_failed(error));
    return AppState::unavailable(BackendInfo{BackendMode::unavailable, std::nullopt, error});
  }
  for (const auto& warning : assembled->warnings)
    telemetry::log(telemetry::Level::warn, kLogTarget, console_words().config_note(warning));
  telemetry::log(telemetry::Level::info, kLogTarget, console_words().assembled_local());
  auto assembly = std::make_shared<engine::EngineAssembly>(std::move(*assembled));
  auto state = AppState::local(assembly->engine);
  *granting = state;
  keep = assembly;
  return state;
}

int run(int argc, char** argv) {
  // WebKitWebDriver starts the program with --automation: a private instance it may drive, which neither
  // reaches nor is reached by a program the user started.
  const bool automation = take_flag(argc, argv, "--automation");
  auto dirs = config::AppDirs::resolve();
  // Decided before any engine work: a later start on this home only hands its activation over.
  std::optional<PrimaryInstance> instance;
  if (!automation) {
    auto role = decide_primary(dirs ? &*dirs : nullptr, argc, argv);
    if (const int* code = std::get_if<int>(&role)) return *code;
    instance = std::move(std::get<std::optional<PrimaryInstance>>(role));
  }
  Rendering rendering = Rendering::hardware;
  const std::string software = choose_drawing(rendering);
  auto web = std::make_unique<WebLoader>(web_module_path());
  std::optional<telemetry::LoggingGuards> logging;
  if (dirs) {
    logging = start_logging(*dirs);
  } else {
    std::cerr << console_words().no_data_folder(dirs.error().message()) << '\n';
  }
  // OpenSSL 3 sets up its default provider on first use; nothing to install here.
  Program program;
  program.automation = automation;
  program.rendering = rendering;
  program.web = std::move(web);
  const QuitSignals signals([&program](int) { quit_unasked(program); });
  log_drawing(rendering, software);
  start_backend_beside(program);

  // The instance lock, not a bus name, keeps one program per home.
  GtkApplication* app = gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
  program.app = app;
  g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* running = static_cast<Program*>(data);
                     std::lock_guard lock(running->set_up);
                     running->registered = true;
                     wake_scheduler_once_both_up(*running);
                   }),
                   &program);
  // A second start of the program reaches the first one's activate: it brings the window back.
  g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* application, gpointer data) {
                     auto* running = static_cast<Program*>(data);
                     if (running->window) return running->window->present();
                     open_window(application, *running);
                   }),
                   &program);
  if (instance) instance->listen([&program](const Activation& later) { on_later_start(program, later); });
  // The program takes no arguments of GApplication's (it would refuse a folder to open): they have no effect.
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  program.quitting = true;
  program.closing.request_stop();
  if (instance) instance->stop_listening();
  program.window.reset();
  program.app = nullptr;
  g_object_unref(app);
  await_backend(program);
  drop_ready_notice(program);
  if (program.assembly) static_cast<engine::EngineAssembly*>(program.assembly.get())->shutdown();
  return status;
}

}  // namespace vantro::desktop
