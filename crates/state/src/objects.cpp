// What the object collector asks of the database.

#include <algorithm>

#include "vantro/state/state_db.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/store/maintenance.hpp"

namespace vantro::state {

using store::StoreError;

namespace {

// The output object of one stored task result: only process results carry one.
std::expected<std::optional<objects::ObjectId>, std::string> output_object_of(std::string_view result_json) {
  auto result = task::from_json<task::TaskResult>(result_json);
  if (!result) return std::unexpected("corrupt task row: task.result: " + result.error());
  if (const auto* process = std::get_if<task::ProcessResult>(&*result)) return process->output_object_id;
  return std::nullopt;
}

// False when the task tables are missing: they come with the task subsystem's own schema, and without them
// no task names an object.
std::expected<bool, std::string> has_task_table(store::sqlite::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'task'");
  if (!stmt) return std::unexpected(stmt.error().message());
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(found.error().message());
  return *found;
}

// Steps `sql` and hands each row's first column (as text) to `visit`; a row whose column is not text gives the
// visitor the conversion error instead.
template <class Visit>
std::expected<void, std::string> each_text(store::sqlite::Connection& conn, std::string_view sql,
                                           const std::optional<std::string>& bind_text, Visit&& visit) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error().message());
  if (bind_text)
    if (auto b = (*stmt)->bind(":text", *bind_text); !b) return std::unexpected(b.error().message());
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error().message());
    if (!*row) return {};
    auto text = (*stmt)->text(0);
    if (text) {
      if (auto r = visit(std::expected<std::string_view, std::string>(*text)); !r) return r;
    } else if (auto r = visit(std::expected<std::string_view, std::string>(std::unexpect, text.error().message()));
               !r) {
      return r;
    }
  }
}

}  // namespace

std::expected<bool, StoreError> StateDb::claim_object_gc(std::chrono::nanoseconds min_interval) const {
  return with([&](auto& conn, auto& clock) {
    return store::MaintenanceStore(conn).claim(kObjectGcTask, min_interval, store::Timestamp(clock.now()));
  });
}

std::expected<std::vector<objects::ObjectId>, StoreError> StateDb::entry_object_ids() const {
  return with([&](auto& conn, auto& clock) { return store::EntryStore(conn, clock).referenced_objects(); });
}

std::expected<std::vector<objects::ObjectId>, std::string> StateDb::task_result_objects() const {
  return with([&](auto& conn, auto& clock) -> std::expected<std::vector<objects::ObjectId>, std::string> {
    auto has_tasks = has_task_table(conn);
    if (!has_tasks) return std::unexpected(std::move(has_tasks.error()));
    if (!*has_tasks) return std::vector<objects::ObjectId>{};
    auto ids = task::TaskStore(conn, clock).result_object_ids();
    if (!ids) return std::unexpected(ids.error().message());
    return std::move(*ids);
  });
}

std::expected<bool, std::string> StateDb::object_unreferenced(const objects::ObjectId& id) const {
  const std::string id_text = id.to_string();
  return with([&](auto& conn, auto& clock) -> std::expected<bool, std::string> {
    auto in_entry = store::EntryStore(conn, clock).is_object_referenced(id);
    if (!in_entry) return std::unexpected(in_entry.error().message());
    if (*in_entry) return false;
    auto has_tasks = has_task_table(conn);
    if (!has_tasks) return std::unexpected(std::move(has_tasks.error()));
    if (!*has_tasks) return true;
    // Only results whose text mentions the identifier can name it, so only those are read; one that cannot
    // be read fails the check, and the collector then keeps the object.
    bool referenced = false;
    auto done =
        each_text(conn, "SELECT result FROM task WHERE result IS NOT NULL AND instr(result, :text) > 0", id_text,
                  [&](std::expected<std::string_view, std::string> text) -> std::expected<void, std::string> {
                    if (!text) return std::unexpected(std::move(text.error()));
                    auto output = output_object_of(*text);
                    if (!output) return std::unexpected(std::move(output.error()));
                    if (*output == id) referenced = true;
                    return {};
                  });
    if (!done) return std::unexpected(std::move(done.error()));
    return !referenced;
  });
}

std::expected<ObjectReferences, std::string> StateDb::object_references() const {
  return with([&](auto& conn, auto&) -> std::expected<ObjectReferences, std::string> {
    ObjectReferences refs;
    auto add = [&](std::string_view where) {
      return [&refs, where](std::expected<std::string_view, std::string> text) -> std::expected<void, std::string> {
        if (!text) {
          refs.skipped.push_back(std::string(where) + ": " + text.error());
          return {};
        }
        if (where == "entry_object") {
          auto id = objects::ObjectId::from_str(*text);
          if (id) refs.ids.push_back(std::move(*id));
          else refs.skipped.push_back("entry_object: " + id.error().message());
          return {};
        }
        auto id = output_object_of(*text);
        if (!id) refs.skipped.push_back(std::move(id.error()));
        else if (*id) refs.ids.push_back(std::move(**id));
        return {};
      };
    };
    if (auto r = each_text(conn, "SELECT DISTINCT object_id FROM entry_object", std::nullopt, add("entry_object")); !r)
      return std::unexpected(std::move(r.error()));
    auto has_tasks = has_task_table(conn);
    if (!has_tasks) return std::unexpected(std::move(has_tasks.error()));
    if (*has_tasks)
      if (auto r =
              each_text(conn, "SELECT result FROM task WHERE result IS NOT NULL", std::nullopt, add("task.result"));
          !r)
        return std::unexpected(std::move(r.error()));
    return refs;
  });
}

}  // namespace vantro::state
