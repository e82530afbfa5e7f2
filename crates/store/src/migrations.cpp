#include "vantro/store/migrations.hpp"

#include "kind_index.hpp"

namespace vantro::store {

namespace {

#define MODEL_REF_CHECK(col) \
  "CHECK (" col " IS NULL OR (instr(" col ", ':') > 1 AND length(substr(" col ", instr(" col ", ':') + 1)) > 0))"

constexpr const char* kStep1 =
    "CREATE TABLE IF NOT EXISTS session ("
    " id INTEGER PRIMARY KEY,"
    " session_id TEXT NOT NULL UNIQUE,"
    " workspace_id TEXT NOT NULL,"
    " kind TEXT NOT NULL DEFAULT 'chat' CHECK (kind IN ('chat', 'task')),"
    " exec_cwd TEXT DEFAULT NULL,"
    " agent TEXT NOT NULL DEFAULT 'main',"
    " agent_paths TEXT NOT NULL DEFAULT 'main',"
    " parent_session_id TEXT DEFAULT NULL,"
    " root_session_id TEXT NOT NULL,"
    " title TEXT DEFAULT NULL,"
    " title_source TEXT DEFAULT NULL,"
    " model_ref TEXT DEFAULT NULL " MODEL_REF_CHECK("model_ref") ","
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL,"
    " archived_at TEXT DEFAULT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_session_workspace ON session (workspace_id, updated_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_session_parent ON session (parent_session_id);"
    "CREATE INDEX IF NOT EXISTS idx_session_root ON session (root_session_id);"
    "CREATE INDEX IF NOT EXISTS idx_session_agent_paths ON session (agent_paths);"

    "CREATE TABLE IF NOT EXISTS session_locks ("
    " id INTEGER PRIMARY KEY,"
    " session_id TEXT NOT NULL UNIQUE REFERENCES session(session_id) ON DELETE CASCADE,"
    " turn_id TEXT NOT NULL,"
    " holder_id TEXT NOT NULL,"
    " holder_kind TEXT DEFAULT NULL,"
    " pid INTEGER NOT NULL,"
    " acquired_at TEXT NOT NULL,"
    " heartbeat_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_locks_heartbeat ON session_locks (heartbeat_at);"

    "CREATE TABLE IF NOT EXISTS session_entry ("
    " id INTEGER PRIMARY KEY,"
    " entry_id TEXT NOT NULL UNIQUE,"
    " session_id TEXT NOT NULL REFERENCES session(session_id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL,"
    " turn_seq INTEGER NOT NULL,"
    " turn_id TEXT NOT NULL,"
    " round_id TEXT DEFAULT NULL,"
    " kind TEXT NOT NULL,"
    " data TEXT NOT NULL,"
    " native TEXT DEFAULT NULL,"
    " source TEXT DEFAULT NULL,"
    " created_at TEXT NOT NULL,"
    " UNIQUE (session_id, seq));"
    "CREATE INDEX IF NOT EXISTS idx_entry_turn ON session_entry (session_id, turn_seq, seq);"
    "CREATE INDEX IF NOT EXISTS idx_entry_kind ON session_entry (session_id, kind, seq);"

    "CREATE TABLE IF NOT EXISTS entry_object ("
    " id INTEGER PRIMARY KEY,"
    " entry_id TEXT NOT NULL REFERENCES session_entry(entry_id) ON DELETE CASCADE,"
    " object_id TEXT NOT NULL,"
    " role TEXT NOT NULL,"
    " ref_key TEXT DEFAULT NULL,"
    " UNIQUE (entry_id, role, object_id, ref_key));"
    "CREATE INDEX IF NOT EXISTS idx_entry_object_entry ON entry_object (entry_id);"
    "CREATE INDEX IF NOT EXISTS idx_entry_object_object ON entry_object (object_id);"

    // Compaction and budgets read purpose 'main' and sub-agent purposes 'agent:%' together.
    "CREATE TABLE IF NOT EXISTS usage_event ("
    " id INTEGER PRIMARY KEY,"
    " usage_id TEXT NOT NULL UNIQUE,"
    " session_id TEXT NOT NULL,"
    " turn_id TEXT DEFAULT NULL,"
    " round_id TEXT DEFAULT NULL,"
    " purpose TEXT NOT NULL,"
    " model_ref TEXT DEFAULT NULL " MODEL_REF_CHECK("model_ref") ","
    " input_tokens INTEGER NOT NULL DEFAULT 0,"
    " output_tokens INTEGER NOT NULL DEFAULT 0,"
    " cache_read INTEGER DEFAULT NULL,"
    " cache_write INTEGER DEFAULT NULL,"
    " reasoning INTEGER DEFAULT NULL,"
    " cost REAL DEFAULT NULL,"
    " currency TEXT DEFAULT NULL,"
    " cost_source TEXT DEFAULT NULL,"
    " metadata TEXT DEFAULT NULL,"
    " created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_usage_session ON usage_event (session_id, created_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_usage_main ON usage_event (session_id, purpose, created_at DESC);"
    "CREATE INDEX IF NOT EXISTS idx_usage_turn ON usage_event (turn_id);"

    "CREATE TABLE IF NOT EXISTS mailbox ("
    " id INTEGER PRIMARY KEY,"
    " submission_id TEXT NOT NULL UNIQUE,"
    " session_id TEXT NOT NULL REFERENCES session(session_id) ON DELETE CASCADE,"
    " client_request_id TEXT NOT NULL,"
    " parts TEXT NOT NULL,"
    " model_ref TEXT DEFAULT NULL " MODEL_REF_CHECK("model_ref") ","
    " delivery TEXT NOT NULL,"
    " created_at TEXT NOT NULL,"
    " UNIQUE (session_id, client_request_id));"
    "CREATE INDEX IF NOT EXISTS idx_mailbox_session ON mailbox (session_id, id);";

constexpr const char* kStep2 =
    "CREATE TABLE IF NOT EXISTS checkpoints ("
    " id INTEGER PRIMARY KEY,"
    " checkpoint_id TEXT NOT NULL UNIQUE,"
    " workspace_id TEXT NOT NULL,"
    " target_dir TEXT NOT NULL,"
    " tree_hash TEXT NOT NULL,"
    " parent_id TEXT DEFAULT NULL,"
    " trigger TEXT NOT NULL,"
    " session_id TEXT DEFAULT NULL,"
    " root_session_id TEXT DEFAULT NULL,"
    " turn_id TEXT DEFAULT NULL,"
    " tool_call_id TEXT DEFAULT NULL,"
    " tool_name TEXT DEFAULT NULL,"
    " user_branch TEXT DEFAULT NULL,"
    " user_head TEXT DEFAULT NULL,"
    " label TEXT DEFAULT NULL,"
    " file_count INTEGER DEFAULT NULL,"
    " metadata_json TEXT DEFAULT NULL,"
    " created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_checkpoints_dir ON checkpoints (workspace_id, target_dir, id);"
    "CREATE INDEX IF NOT EXISTS idx_checkpoints_turn ON checkpoints (turn_id);"

    "CREATE TABLE IF NOT EXISTS revisions ("
    " id INTEGER PRIMARY KEY,"
    " revision_id TEXT NOT NULL UNIQUE,"
    " session_id TEXT NOT NULL REFERENCES session(session_id) ON DELETE CASCADE,"
    " root_session_id TEXT DEFAULT NULL,"
    " turn_id TEXT DEFAULT NULL,"
    " parent_revision_id TEXT DEFAULT NULL,"
    " tree_hash TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " target_dir TEXT NOT NULL,"
    " tool_call_id TEXT DEFAULT NULL,"
    " tool_name TEXT DEFAULT NULL,"
    " metadata_json TEXT DEFAULT NULL,"
    " created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_revisions_session ON revisions (session_id, id);"
    "CREATE INDEX IF NOT EXISTS idx_revisions_turn ON revisions (turn_id);";

constexpr const char* kStep3 =
    "CREATE TABLE IF NOT EXISTS workspaces ("
    " id INTEGER PRIMARY KEY,"
    " workspace_id TEXT NOT NULL UNIQUE,"
    " name TEXT NOT NULL,"
    " path TEXT NOT NULL UNIQUE,"
    " created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_workspaces_path ON workspaces (path);";

constexpr const char* kStep4 = "ALTER TABLE session_entry ADD COLUMN display TEXT;";

constexpr const char* kStep5 =
    "ALTER TABLE workspaces ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE workspaces ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE workspaces ADD COLUMN last_opened_at TEXT;"
    "ALTER TABLE workspaces ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;";

constexpr const char* kStep6 =
    "CREATE TABLE IF NOT EXISTS maintenance ("
    " task TEXT PRIMARY KEY,"
    " last_run_at TEXT NOT NULL) STRICT;";

constexpr const char* kStep7 = "ALTER TABLE workspaces ADD COLUMN tools TEXT;";

constexpr const char* kStep8 =
    "CREATE TABLE IF NOT EXISTS memory ("
    " id INTEGER PRIMARY KEY,"
    " memory_id TEXT NOT NULL UNIQUE,"
    " scope TEXT NOT NULL CHECK (scope IN ('global', 'workspace')),"
    " workspace_id TEXT DEFAULT NULL,"
    " category TEXT NOT NULL CHECK (category IN ('preference', 'correction', 'goal', 'reference')),"
    " fact TEXT NOT NULL,"
    " source_quote TEXT NOT NULL,"
    " source_session_id TEXT DEFAULT NULL,"
    " source_turn_id TEXT DEFAULT NULL,"
    " status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'removed')),"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL,"
    " CHECK ((scope = 'global' AND workspace_id IS NULL) OR (scope = 'workspace' AND workspace_id IS NOT NULL)));"
    "CREATE INDEX IF NOT EXISTS idx_memory_scope ON memory (scope, workspace_id, status, updated_at DESC);"

    "CREATE TABLE IF NOT EXISTS memory_events ("
    " id INTEGER PRIMARY KEY,"
    " event_id TEXT NOT NULL UNIQUE,"
    " memory_id TEXT NOT NULL REFERENCES memory(memory_id),"
    " action TEXT NOT NULL CHECK (action IN ('add', 'update', 'remove', 'undo')),"
    " before_json TEXT DEFAULT NULL,"
    " after_json TEXT DEFAULT NULL,"
    " source_session_id TEXT DEFAULT NULL,"
    " source_turn_id TEXT DEFAULT NULL,"
    " reverts_event_id TEXT DEFAULT NULL,"
    " created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_memory_events_memory ON memory_events (memory_id, id);";

constexpr const char* kStep9 =
    "CREATE TABLE IF NOT EXISTS extension ("
    " id INTEGER PRIMARY KEY,"
    " extension_id TEXT NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('runtime')),"
    " name TEXT NOT NULL,"
    " description TEXT DEFAULT NULL,"
    " available_version TEXT DEFAULT NULL,"
    " installed_version TEXT DEFAULT NULL,"
    " homepage TEXT DEFAULT NULL,"
    " source_url TEXT DEFAULT NULL,"
    " source_sha256 TEXT DEFAULT NULL,"
    " install_path TEXT DEFAULT NULL,"
    " enabled INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0, 1)),"
    " install_status TEXT NOT NULL DEFAULT 'not_installed'"
    "  CHECK (install_status IN ('not_installed', 'downloading', 'ready', 'error')),"
    " status_message TEXT DEFAULT NULL,"
    " capabilities TEXT NOT NULL DEFAULT '[]',"
    " metadata TEXT NOT NULL DEFAULT '{}',"
    " installed_at TEXT DEFAULT NULL,"
    " updated_at TEXT NOT NULL,"
    " UNIQUE (kind, extension_id)) STRICT;"
    "CREATE INDEX IF NOT EXISTS idx_extension_kind ON extension (kind, name);"
    "CREATE INDEX IF NOT EXISTS idx_extension_enabled ON extension (kind, enabled, install_status);";

constexpr const char* kStep10 =
    "CREATE TABLE IF NOT EXISTS extension_group ("
    " id INTEGER PRIMARY KEY,"
    " group_id TEXT NOT NULL UNIQUE,"
    " name TEXT NOT NULL,"
    " description TEXT DEFAULT NULL,"
    " enabled INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0, 1)),"
    " status_message TEXT DEFAULT NULL,"
    " capabilities TEXT NOT NULL DEFAULT '[]',"
    " metadata TEXT NOT NULL DEFAULT '{}',"
    " updated_at TEXT NOT NULL) STRICT;"

    "CREATE TABLE IF NOT EXISTS extension_group_member ("
    " group_id TEXT NOT NULL REFERENCES extension_group(group_id) ON DELETE CASCADE,"
    " kind TEXT NOT NULL,"
    " extension_id TEXT NOT NULL,"
    " required INTEGER NOT NULL DEFAULT 1 CHECK (required IN (0, 1)),"
    " position INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (group_id, kind, extension_id),"
    " FOREIGN KEY (kind, extension_id) REFERENCES extension(kind, extension_id) ON DELETE CASCADE) STRICT;"
    "CREATE INDEX IF NOT EXISTS idx_extension_group_member_extension"
    " ON extension_group_member (kind, extension_id, group_id);"

    "CREATE TABLE IF NOT EXISTS managed_resource ("
    " id INTEGER PRIMARY KEY,"
    " resource_id TEXT NOT NULL UNIQUE,"
    " label TEXT NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('database', 'object_storage', 'cloud_account')),"
    " provider TEXT NOT NULL,"
    " environment TEXT NOT NULL CHECK (environment IN ('development', 'test', 'staging', 'production')),"
    " config TEXT NOT NULL DEFAULT '{}',"
    " capabilities TEXT NOT NULL DEFAULT '[]',"
    " credential_ref TEXT DEFAULT NULL,"
    " enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),"
    " fingerprint TEXT NOT NULL,"
    " updated_at TEXT NOT NULL) STRICT;"
    "CREATE INDEX IF NOT EXISTS idx_managed_resource_kind ON managed_resource (kind, enabled, label);"

    "CREATE TABLE IF NOT EXISTS managed_resource_workspace ("
    " resource_id TEXT NOT NULL REFERENCES managed_resource(resource_id) ON DELETE CASCADE,"
    " workspace_id TEXT NOT NULL REFERENCES workspaces(workspace_id) ON DELETE CASCADE,"
    " PRIMARY KEY (resource_id, workspace_id)) STRICT;"
    "CREATE INDEX IF NOT EXISTS idx_managed_resource_workspace_workspace"
    " ON managed_resource_workspace (workspace_id, resource_id);";

// Directory paths written by older Windows builds could carry the extended-length prefix; the UNC form is
// rewritten first so that it keeps its two leading backslashes.
#define STRIP_VERBATIM(table, col)              \
  "UPDATE " table " SET " col " = replace(" col \
  ", '\\\\?\\UNC\\', '\\\\')"                   \
  " WHERE " col                                 \
  " LIKE '\\\\?\\UNC\\%';"                      \
  "UPDATE " table " SET " col " = replace(" col ", '\\\\?\\', '') WHERE " col " LIKE '\\\\?\\%';"

constexpr const char* kStep11 = STRIP_VERBATIM("checkpoints", "target_dir") STRIP_VERBATIM("revisions", "target_dir")
    STRIP_VERBATIM("session", "exec_cwd");

constexpr const char* kStep12 = "ALTER TABLE session_entry ADD COLUMN round_seq INTEGER;";

constexpr const char* kStep13 = "ALTER TABLE checkpoints ADD COLUMN change_count INTEGER;";

// A round's usage is replaced by round id, and the newest row of a session is read on every round:
// neither may scan the whole table.
constexpr const char* kStep14 =
    "CREATE INDEX IF NOT EXISTS idx_usage_round ON usage_event (round_id);"
    "DROP INDEX IF EXISTS idx_usage_session;"
    "CREATE INDEX idx_usage_session ON usage_event (session_id, created_at DESC, id DESC);";

// Process groups of running commands, so that a start after a crash can end what is left of them. The
// group id with its leader's start time names the group; the owner's pid and start time tell a live owner.
constexpr const char* kStep15 =
    "CREATE TABLE IF NOT EXISTS process_group ("
    " id INTEGER PRIMARY KEY,"
    " pgid INTEGER NOT NULL,"
    " start_ticks INTEGER NOT NULL,"
    " owner_pid INTEGER NOT NULL,"
    " owner_start_ticks INTEGER NOT NULL,"
    " recorded_at TEXT NOT NULL) STRICT;";

// Where a lock's holder runs, so that a holder that is gone from this machine is taken over at once.
constexpr const char* kStep16 =
    "ALTER TABLE session_locks ADD COLUMN holder_host TEXT DEFAULT NULL;"
    "ALTER TABLE session_locks ADD COLUMN holder_start_ticks INTEGER DEFAULT NULL;";

// Each round reads its session's token totals: kept up to date as rows come and go, so that reading them
// does not cost more with every round the session has had. A column's `_rows` counts the rows that have a
// value there: with none, its total is absent, as a SUM over no values is.
#define USAGE_TOTALS(sign, row)                                \
  "UPDATE usage_session_total SET input = input " sign " " row \
  ".input_tokens,"                                             \
  " output = output " sign " " row                             \
  ".output_tokens,"                                            \
  " cache_read = cache_read " sign " COALESCE(" row            \
  ".cache_read, 0),"                                           \
  " cache_read_rows = cache_read_rows " sign " (" row          \
  ".cache_read IS NOT NULL),"                                  \
  " cache_write = cache_write " sign " COALESCE(" row          \
  ".cache_write, 0),"                                          \
  " cache_write_rows = cache_write_rows " sign " (" row        \
  ".cache_write IS NOT NULL),"                                 \
  " reasoning = reasoning " sign " COALESCE(" row              \
  ".reasoning, 0),"                                            \
  " reasoning_rows = reasoning_rows " sign " (" row            \
  ".reasoning IS NOT NULL)"                                    \
  " WHERE session_id = " row ".session_id;"
#define USAGE_TOTALS_ROW(row) "INSERT OR IGNORE INTO usage_session_total (session_id) VALUES (" row ".session_id);"

constexpr const char* kStep17 =
    "CREATE TABLE IF NOT EXISTS usage_session_total ("
    " session_id TEXT PRIMARY KEY,"
    " input INTEGER NOT NULL DEFAULT 0,"
    " output INTEGER NOT NULL DEFAULT 0,"
    " cache_read INTEGER NOT NULL DEFAULT 0,"
    " cache_read_rows INTEGER NOT NULL DEFAULT 0,"
    " cache_write INTEGER NOT NULL DEFAULT 0,"
    " cache_write_rows INTEGER NOT NULL DEFAULT 0,"
    " reasoning INTEGER NOT NULL DEFAULT 0,"
    " reasoning_rows INTEGER NOT NULL DEFAULT 0);"
    "INSERT INTO usage_session_total SELECT session_id, COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0),"
    " COALESCE(SUM(cache_read), 0), COUNT(cache_read), COALESCE(SUM(cache_write), 0), COUNT(cache_write),"
    " COALESCE(SUM(reasoning), 0), COUNT(reasoning) FROM usage_event GROUP BY session_id;"
    "CREATE TRIGGER usage_total_insert AFTER INSERT ON usage_event BEGIN " USAGE_TOTALS_ROW("NEW")
        USAGE_TOTALS("+", "NEW") " END;"
    "CREATE TRIGGER usage_total_delete AFTER DELETE ON usage_event BEGIN " USAGE_TOTALS("-", "OLD") " END;"
    "CREATE TRIGGER usage_total_update AFTER UPDATE ON usage_event BEGIN " USAGE_TOTALS("-", "OLD")
        USAGE_TOTALS_ROW("NEW") USAGE_TOTALS("+", "NEW") " END;";

// The search index of entry texts: as written (for snippets) and lower-cased (searched), keyed by the
// entry's row id. Entries written before it wait in the backlog, which the program works off (moved data
// needs the object store). Deleting an entry, also through a session's deletion, deletes its text.
constexpr const char* kStep18 =
    "CREATE VIRTUAL TABLE IF NOT EXISTS entry_text USING fts5"
    "(text UNINDEXED, folded, tokenize = 'trigram case_sensitive 1');"
    "CREATE TRIGGER IF NOT EXISTS entry_text_delete AFTER DELETE ON session_entry"
    " WHEN old.kind IN ('user', 'steering', 'skill_unload', 'assistant_text')"
    " BEGIN DELETE FROM entry_text WHERE rowid = old.id; END;"
    "CREATE TABLE IF NOT EXISTS entry_text_backlog (entry_rowid INTEGER PRIMARY KEY);"
    "INSERT OR IGNORE INTO entry_text_backlog (entry_rowid)"
    " SELECT id FROM session_entry WHERE kind IN ('user', 'steering', 'skill_unload', 'assistant_text');";

// A transcript page counts a session's turns and its opening counts the turns with more than events in
// them: both counts are kept up to date as entries come and go, so that reading them does not cost more with
// every turn; the time of the last message is read from an index. A turn counts while an entry of it is left;
// an update sees its row with the new values, hence `id != row.id`.
#define ENTRY_TURNS(sign, row)                                                                                \
  "UPDATE session_entry_summary SET turns = turns " sign                                                      \
  " (NOT EXISTS (SELECT 1 FROM session_entry"                                                                 \
  " WHERE session_id = " row ".session_id AND turn_seq = " row ".turn_seq AND id != " row                     \
  ".id)),"                                                                                                    \
  " message_turns = message_turns " sign " (" row                                                             \
  ".kind != 'event' AND NOT EXISTS (SELECT 1 FROM session_entry"                                              \
  " WHERE session_id = " row ".session_id AND turn_seq = " row ".turn_seq AND kind != 'event' AND id != " row \
  ".id))"                                                                                                     \
  " WHERE session_id = " row ".session_id;"

constexpr const char* kStep19 =
    "CREATE TABLE IF NOT EXISTS session_entry_summary ("
    " session_id TEXT PRIMARY KEY REFERENCES session(session_id) ON DELETE CASCADE,"
    " turns INTEGER NOT NULL DEFAULT 0,"
    " message_turns INTEGER NOT NULL DEFAULT 0) STRICT;"
    "CREATE INDEX IF NOT EXISTS idx_entry_message_time ON session_entry (session_id, created_at)"
    " WHERE kind != 'event';"
    "INSERT OR REPLACE INTO session_entry_summary (session_id, turns, message_turns)"
    " SELECT session_id, COUNT(DISTINCT turn_seq), COUNT(DISTINCT CASE WHEN kind != 'event' THEN turn_seq END)"
    " FROM session_entry WHERE session_id IN (SELECT session_id FROM session) GROUP BY session_id;"
    "CREATE TRIGGER IF NOT EXISTS entry_summary_insert AFTER INSERT ON session_entry BEGIN"
    " INSERT OR IGNORE INTO session_entry_summary (session_id) VALUES (NEW.session_id); " ENTRY_TURNS("+", "NEW")
    " END;"
    "CREATE TRIGGER IF NOT EXISTS entry_summary_delete AFTER DELETE ON session_entry"
    " BEGIN " ENTRY_TURNS("-", "OLD") " END;"
    "CREATE TRIGGER IF NOT EXISTS entry_summary_update AFTER UPDATE OF session_id, turn_seq, kind ON session_entry"
    " BEGIN "
    ENTRY_TURNS("-", "OLD") " INSERT OR IGNORE INTO session_entry_summary (session_id) VALUES (NEW.session_id); "
    ENTRY_TURNS("+", "NEW") " END;";

// Whether the user switched a runtime on by itself, so that switching a group off leaves it on.
constexpr const char* kStep20 =
    "CREATE TABLE IF NOT EXISTS extension_enabled_alone ("
    " kind TEXT NOT NULL,"
    " extension_id TEXT NOT NULL,"
    " PRIMARY KEY (kind, extension_id),"
    " FOREIGN KEY (kind, extension_id) REFERENCES extension(kind, extension_id) ON DELETE CASCADE) STRICT;";

// Most entries join a turn that is already counted: their insert leaves the counts, and their page, unwritten.
// A count changes only when no other entry of the turn is a message (or, for an event, when there is none).
constexpr const char* kStep21 =
    "DROP TRIGGER IF EXISTS entry_summary_insert;"
    "CREATE TRIGGER entry_summary_insert AFTER INSERT ON session_entry"
    " WHEN NOT EXISTS (SELECT 1 FROM session_entry WHERE session_id = NEW.session_id AND turn_seq = NEW.turn_seq"
    " AND id != NEW.id AND (kind != 'event' OR NEW.kind = 'event'))"
    " BEGIN INSERT OR IGNORE INTO session_entry_summary (session_id) VALUES (NEW.session_id); " ENTRY_TURNS(
        "+", "NEW") " END;";

// Only the kinds looked up by kind stay in the by-kind index; no query reads usage through the turn index (the
// report's turn filter is optional, so it scans) or the purpose index (a session's newest rows are read through
// idx_usage_session, whatever their purpose): each entry and usage row writes fewer pages.
constexpr const char* kStep22 =
    "DROP INDEX IF EXISTS idx_entry_kind;"
    "CREATE INDEX idx_entry_kind ON session_entry (session_id, kind, seq)"
    " WHERE kind IN ('compaction', 'skill_load', 'skill_unload', 'tool_load');"
    "DROP INDEX IF EXISTS idx_usage_turn;"
    "DROP INDEX IF EXISTS idx_usage_main;";

// Objects of a few KB (a command's output above all) live here rather than as files: stored with the rows
// that name them, one sync of the log makes both durable. Written at is Unix nanoseconds.
constexpr const char* kStep23 =
    "CREATE TABLE IF NOT EXISTS small_object ("
    " object_id TEXT PRIMARY KEY,"
    " bytes BLOB NOT NULL,"
    " written_at INTEGER NOT NULL) STRICT, WITHOUT ROWID;";

// The unique key of a reference starts with its entry: it serves every lookup by entry, the deletion of an
// entry's references included, so that a second index of the entry alone only cost each stored reference a page.
// The by-kind index takes the same kinds through comparisons, which an insert tests without building a table.
constexpr const char* kStep24 =
    "DROP INDEX IF EXISTS idx_entry_object_entry;"
    "DROP INDEX IF EXISTS idx_entry_kind;"
    "CREATE INDEX idx_entry_kind ON session_entry (session_id, kind, seq) WHERE " VANTRO_KIND_INDEX_TERM ";";

constexpr std::array<const char*, kSchemaVersion> kMigrations = {
    kStep1,  kStep2,  kStep3,  kStep4,  kStep5,  kStep6,  kStep7,  kStep8,  kStep9,  kStep10, kStep11, kStep12,
    kStep13, kStep14, kStep15, kStep16, kStep17, kStep18, kStep19, kStep20, kStep21, kStep22, kStep23, kStep24,
};

}  // namespace

std::span<const char* const> migrations() { return kMigrations; }

}  // namespace vantro::store

// The macros above are this file's own; a unity batch must not carry them into the next file.
#undef MODEL_REF_CHECK
#undef STRIP_VERBATIM
#undef USAGE_TOTALS
#undef USAGE_TOTALS_ROW
#undef ENTRY_TURNS
