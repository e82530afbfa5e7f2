#include "lib/instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <optional>
#include <thread>

#include "vantro/common/unique_fd.hpp"

namespace vantro::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// An activation is a few arguments; anything longer is not one of ours.
constexpr std::size_t kMostActivation = 64 * 1024;
constexpr std::string_view kHeard = "ok\n";

std::string instance_failure(const fs::path& path, std::string_view what) {
  return path.string() + ": " + std::string(what) + ": " + std::strerror(errno);
}

std::unexpected<ClaimError> claim_failed(bool elsewhere, std::string message) {
  return std::unexpected(ClaimError{elsewhere, std::move(message)});
}

// The socket's address: its path in the folder, or, when that is longer than an address holds, the same
// file reached through this process's descriptor of the folder.
sockaddr_un socket_address(const fs::path& folder, int folder_fd) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder / kSocketName).string();
  if (path.size() >= sizeof address.sun_path) {
    path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + kSocketName;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// cwd, then each argument, each ended by a NUL.
std::string encode(const Activation& activation) {
  std::string bytes = activation.cwd;
  bytes.push_back('\0');
  for (const auto& arg : activation.args) {
    bytes += arg;
    bytes.push_back('\0');
  }
  return bytes;
}

Activation decode(std::string_view bytes) {
  Activation activation;
  bool first = true;
  while (!bytes.empty()) {
    const auto end = bytes.find('\0');
    std::string part(bytes.substr(0, end));
    if (first) {
      activation.cwd = std::move(part);
      first = false;
    } else {
      activation.args.push_back(std::move(part));
    }
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return activation;
}

std::chrono::milliseconds time_left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// One later start being heard: its bytes until it closes its side.
struct LaterStart {
  common::UniqueFd fd;
  std::string bytes;
  guint source = 0;
};

}  // namespace

struct PrimaryInstance::Held {
  fs::path folder;
  common::UniqueFd folder_fd;
  common::UniqueFd lock;
  common::UniqueFd listener;
  guint source = 0;
  std::function<void(Activation)> activated;
  std::list<std::unique_ptr<LaterStart>> connections;

  void forget(LaterStart* connection) {
    connections.remove_if([connection](const auto& held) { return held.get() == connection; });
  }
  static gboolean on_listener(gint, GIOCondition, gpointer data);
  static gboolean on_connection(gint fd, GIOCondition, gpointer data);
};

namespace {

struct HeardStart {
  PrimaryInstance::Held* held;
  LaterStart* connection;
};

// Reads what the start sent so far; whole once it closed its side.
enum class ReadEnd { more, whole, failed };
ReadEnd read_some(LaterStart& connection) {
  char buffer[4096];
  for (;;) {
    const auto n = ::read(connection.fd.get(), buffer, sizeof buffer);
    if (n == 0) return ReadEnd::whole;
    if (n < 0) return errno == EAGAIN || errno == EINTR ? ReadEnd::more : ReadEnd::failed;
    connection.bytes.append(buffer, static_cast<std::size_t>(n));
    if (connection.bytes.size() > kMostActivation) return ReadEnd::failed;
  }
}

}  // namespace

gboolean PrimaryInstance::Held::on_connection(gint, GIOCondition, gpointer data) {
  auto* heard = static_cast<HeardStart*>(data);
  Held& held = *heard->held;
  LaterStart* connection = heard->connection;
  const ReadEnd read = read_some(*connection);
  if (read == ReadEnd::more) return G_SOURCE_CONTINUE;
  if (read == ReadEnd::whole) {
    if (held.activated) held.activated(decode(connection->bytes));
    // A socket's buffer always takes these few bytes; a start gone meanwhile loses nothing.
    (void)::send(connection->fd.get(), kHeard.data(), kHeard.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  connection->source = 0;
  held.forget(connection);
  return G_SOURCE_REMOVE;
}

gboolean PrimaryInstance::Held::on_listener(gint fd, GIOCondition, gpointer data) {
  auto* held = static_cast<Held*>(data);
  for (;;) {
    common::UniqueFd accepted(::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted.valid()) return G_SOURCE_CONTINUE;
    auto connection = std::make_unique<LaterStart>();
    connection->fd = std::move(accepted);
    auto* heard = new HeardStart{held, connection.get()};
    connection->source = g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, connection->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        &Held::on_connection, heard, [](gpointer gone) { delete static_cast<HeardStart*>(gone); });
    held->connections.push_back(std::move(connection));
  }
}

PrimaryInstance::PrimaryInstance(std::unique_ptr<Held> held) : held_(std::move(held)) {}
PrimaryInstance::PrimaryInstance(PrimaryInstance&&) noexcept = default;
PrimaryInstance& PrimaryInstance::operator=(PrimaryInstance&&) noexcept = default;

PrimaryInstance::~PrimaryInstance() {
  if (!held_) return;
  stop_listening();
  (void)::unlinkat(held_->folder_fd.get(), kSocketName, 0);  // already gone is as good
}

void PrimaryInstance::listen(std::function<void(Activation)> activated) {
  held_->activated = std::move(activated);
  if (held_->source == 0 && held_->listener.valid()) {
    held_->source = g_unix_fd_add(held_->listener.get(), G_IO_IN, &Held::on_listener, held_.get());
  }
}

void PrimaryInstance::stop_listening() {
  if (held_->source != 0) g_source_remove(std::exchange(held_->source, 0));
  for (auto& connection : held_->connections) {
    if (connection->source != 0) g_source_remove(std::exchange(connection->source, 0));
  }
  held_->connections.clear();
  held_->listener.reset();
}

namespace {

// The lock's file, opened (never followed through a link).
std::expected<common::UniqueFd, std::string> open_lock(const fs::path& folder, int folder_fd) {
  common::UniqueFd fd(::openat(folder_fd, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return std::unexpected(instance_failure(folder / kLockName, "open"));
  return fd;
}

// True when this process now holds the lock; false when another does.
std::expected<bool, std::string> take_lock(const fs::path& folder, int lock_fd) {
  while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return std::unexpected(instance_failure(folder / kLockName, "flock"));
  }
  return true;
}

// Listens on the socket, replacing a file a primary before this one left behind.
std::expected<common::UniqueFd, std::string> listen_on(const fs::path& folder, int folder_fd) {
  const sockaddr_un address = socket_address(folder, folder_fd);
  if (::unlinkat(folder_fd, kSocketName, 0) != 0 && errno != ENOENT) {
    return std::unexpected(instance_failure(folder / kSocketName, "unlink"));
  }
  common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(instance_failure(folder / kSocketName, "socket"));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(instance_failure(folder / kSocketName, "bind"));
  }
  if (::listen(fd.get(), 16) != 0) return std::unexpected(instance_failure(folder / kSocketName, "listen"));
  return fd;
}

// Sends the activation and waits for the primary to confirm it. Nothing when the socket has no listener
// (the primary is still starting, or died): the caller tries the lock again.
std::expected<std::optional<HandedOver>, std::string> hand_over(const fs::path& folder, int folder_fd,
                                                                const Activation& activation,
                                                                Clock::time_point deadline) {
  const sockaddr_un address = socket_address(folder, folder_fd);
  common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(instance_failure(folder / kSocketName, "socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return std::nullopt;
    return std::unexpected(instance_failure(folder / kSocketName, "connect"));
  }
  const std::string bytes = encode(activation);
  if (::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()) ||
      ::shutdown(fd.get(), SHUT_WR) != 0) {
    return std::nullopt;  // the primary went while we spoke: the lock decides again
  }
  std::string answer;
  pollfd wait{fd.get(), POLLIN, 0};
  while (answer.size() < kHeard.size() && ::poll(&wait, 1, static_cast<int>(time_left(deadline).count())) > 0) {
    char buffer[8];
    const auto n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (answer == kHeard) return HandedOver{};
  if (Clock::now() >= deadline) {
    errno = ETIMEDOUT;
    return std::unexpected(instance_failure(folder / kSocketName, "no answer from the running vantro"));
  }
  return std::nullopt;
}

}  // namespace

std::expected<InstanceClaim, ClaimError> claim_instance(const fs::path& folder, const Activation& activation,
                                                        std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return claim_failed(false, folder.string() + ": " + error.message());
  auto held = std::make_unique<PrimaryInstance::Held>();
  held->folder = folder;
  held->folder_fd = common::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!held->folder_fd.valid()) return claim_failed(false, instance_failure(folder, "open"));
  auto lock = open_lock(folder, held->folder_fd.get());
  if (!lock) return claim_failed(false, lock.error());
  held->lock = std::move(*lock);
  for (;;) {
    auto taken = take_lock(folder, held->lock.get());
    if (!taken) return claim_failed(false, taken.error());
    if (*taken) {
      auto listener = listen_on(folder, held->folder_fd.get());
      if (!listener) return claim_failed(false, listener.error());
      held->listener = std::move(*listener);
      return PrimaryInstance(std::move(held));
    }
    auto handed = hand_over(folder, held->folder_fd.get(), activation, deadline);
    if (!handed) return claim_failed(true, handed.error());
    if (*handed) return **handed;
    if (Clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return claim_failed(true, instance_failure(folder / kSocketName, "the running vantro does not listen"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vantro::desktop
