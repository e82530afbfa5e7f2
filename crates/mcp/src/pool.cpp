#include "vantro/mcp/pool.hpp"

#include <algorithm>
#include <thread>

#include "vantro/telemetry/logging.hpp"

namespace vantro::mcp {

namespace {

class DefaultConnector final : public McpConnector {
 public:
  std::expected<std::shared_ptr<McpConnection>, McpError> connect(std::string_view server_id,
                                                                  const ResolvedTransport& transport,
                                                                  const ConnectContext& context,
                                                                  std::chrono::nanoseconds limit,
                                                                  std::stop_token stop) override {
    return connect_server(server_id, transport, limit, context, std::move(stop));
  }
};

std::string cause_of(const McpError& error) {
  if (const auto* unavailable = error.get<McpError::Unavailable>()) return unavailable->cause;
  return error.message();
}

}  // namespace

std::shared_ptr<McpConnector> default_connector() { return std::make_shared<DefaultConnector>(); }

std::chrono::seconds cool_down(std::uint32_t failures) {
  const std::uint32_t exponent = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 5);
  return std::min(std::chrono::seconds(std::int64_t{1} << exponent), std::chrono::seconds(30));
}

std::chrono::nanoseconds reaper_tick(std::chrono::nanoseconds idle_timeout) {
  return std::max<std::chrono::nanoseconds>(idle_timeout / 2, std::chrono::seconds(30));
}

std::size_t McpPool::KeyHash::operator()(const PoolKey& key) const {
  std::size_t hash = std::hash<std::string>{}(key.fingerprint);
  if (key.session) hash ^= std::hash<std::string>{}(key.session->to_string()) * 31;
  return hash;
}

McpPool::McpPool(PoolSettings settings, std::shared_ptr<McpConnector> connector,
                 std::shared_ptr<const common::Clock> clock)
    : settings_(settings), connector_(std::move(connector)), clock_(std::move(clock)) {}

std::shared_ptr<McpPool> McpPool::create(PoolSettings settings, std::shared_ptr<McpConnector> connector,
                                         std::shared_ptr<const common::Clock> clock) {
  return std::shared_ptr<McpPool>(new McpPool(settings, std::move(connector), std::move(clock)));
}

McpPool::~McpPool() {
  std::lock_guard lock(reaper_->mutex);
  reaper_->stop = true;
  reaper_->wake.notify_all();
}

void McpPool::make_room() {
  while (!entries_.empty() && entries_.size() >= settings_.max_connections) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    });
    telemetry::log(telemetry::Level::warn, "vantro::mcp",
                   "MCP connection pool is at its " + std::to_string(settings_.max_connections) +
                       " limit; dropping the least recently used one");
    entries_.erase(oldest);
  }
}

void McpPool::set_confinement_source(common::ConfinementSource source) {
  std::lock_guard lock(mutex_);
  confinement_source_ = std::move(source);
}

std::expected<std::shared_ptr<McpConnection>, McpError> McpPool::get(const common::ServerDef& def,
                                                                     const ResolvedServer& resolved,
                                                                     const ConnectContext& context,
                                                                     std::stop_token stop) {
  const PoolKey key{resolved.fingerprint, resolved.session};
  std::shared_ptr<Slot> slot;
  {
    const auto now = clock_->steady_now();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      std::shared_ptr<McpConnection> live;
      {
        std::lock_guard slot_lock(it->second.slot->mutex);
        live = it->second.slot->connection;
      }
      if (live && live->is_closed()) {
        entries_.erase(it);
        it = entries_.end();
      } else if (live) {
        it->second.last_used = now;
        return live;
      }
    }
    if (it != entries_.end()) {
      Entry& entry = it->second;
      entry.last_used = now;
      if (entry.retry_after && now < *entry.retry_after) {
        return std::unexpected(
            McpError::unavailable(def.id, entry.last_error.value_or("the last connection attempt failed")));
      }
      slot = entry.slot;
    } else {
      make_room();
      Entry entry;
      entry.server_id = def.id;
      entry.last_used = now;
      slot = entry.slot;
      entries_.emplace(key, std::move(entry));
    }
  }

  std::unique_lock slot_lock(slot->mutex);
  if (!slot->changed.wait(slot_lock, stop, [&] { return slot->connection || !slot->busy; })) {
    return std::unexpected(McpError::general(def.id, "cancelled"));
  }
  if (slot->connection) return slot->connection;
  slot->busy = true;
  slot_lock.unlock();
  ConnectContext started = context;
  if (!started.confinement && std::holds_alternative<ResolvedStdio>(resolved.transport)) {
    common::ConfinementSource source;
    {
      std::lock_guard lock(mutex_);
      source = confinement_source_;
    }
    // Read at each start, so an edited policy applies to the next one.
    if (source) started.confinement = source(context.workspace);
  }
  auto attempt = connector_->connect(def.id, resolved.transport, started, settings_.connect_timeout, stop);
  slot_lock.lock();
  slot->busy = false;
  if (attempt) slot->connection = *attempt;
  slot->changed.notify_all();
  slot_lock.unlock();

  if (!attempt && stop.stop_requested()) return std::unexpected(std::move(attempt.error()));
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(key); it != entries_.end() && it->second.slot == slot) {
    Entry& entry = it->second;
    if (attempt) {
      entry.failures = 0;
      entry.retry_after.reset();
      entry.last_error.reset();
    } else {
      ++entry.failures;
      entry.last_error = cause_of(attempt.error());
      entry.retry_after = clock_->steady_now() + cool_down(entry.failures);
    }
  }
  return attempt;
}

std::size_t McpPool::evict(std::string_view server_id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(entries_, [&](const auto& item) { return item.second.server_id == server_id; });
}

bool McpPool::tools_outdated(std::string_view server_id) const {
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [_, entry] : entries_)
      if (entry.server_id == server_id) slots.push_back(entry.slot);
  }
  // Each slot's own lock, never under the map's: an attempt holds its slot while it records into the map.
  for (const auto& slot : slots) {
    std::lock_guard lock(slot->mutex);
    if (slot->connection && !slot->connection->is_closed() && slot->connection->tools_outdated()) return true;
  }
  return false;
}

std::size_t McpPool::reap_idle() {
  const auto now = clock_->steady_now();
  std::lock_guard lock(mutex_);
  return std::erase_if(entries_, [&](const auto& item) {
    const auto idle = item.second.last_used > now ? std::chrono::nanoseconds(0) : now - item.second.last_used;
    return idle >= settings_.idle_timeout;
  });
}

std::vector<PoolSnapshotItem> McpPool::snapshot() const {
  const auto now = clock_->steady_now();
  std::vector<PoolSnapshotItem> out;
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_) {
    PoolSnapshotItem item;
    item.server_id = entry.server_id;
    item.label = key.session ? key.fingerprint + "@" + key.session->to_string() : key.fingerprint;
    item.last_error = entry.last_error;
    if (entry.last_used < now) {
      item.idle_seconds =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - entry.last_used).count());
    }
    std::lock_guard slot_lock(entry.slot->mutex);
    item.alive = entry.slot->connection && !entry.slot->connection->is_closed();
    out.push_back(std::move(item));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.server_id, a.label) < std::tie(b.server_id, b.label);
  });
  return out;
}

void McpPool::spawn_reaper(const ThreadMaker& make) {
  {
    std::lock_guard lock(mutex_);
    if (reaper_started_) return;
    reaper_started_ = true;
  }
  auto reap = [weak = weak_from_this(), state = reaper_, tick = reaper_tick(settings_.idle_timeout)] {
    for (;;) {
      {
        std::unique_lock lock(state->mutex);
        if (state->wake.wait_for(lock, tick, [&] { return state->stop; })) return;
      }
      const auto pool = weak.lock();
      if (!pool) return;
      if (const std::size_t reaped = pool->reap_idle(); reaped > 0) {
        telemetry::log(telemetry::Level::debug, "vantro::mcp",
                       "reclaimed " + std::to_string(reaped) + " idle MCP connection(s)");
      }
    }
  };
  (make ? make(std::move(reap)) : std::thread(std::move(reap))).detach();
}

}  // namespace vantro::mcp
