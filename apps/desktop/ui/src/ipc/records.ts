// JSON forms of the engine's records as the program sends them (snake_case fields).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface LocalizedMessage {
  key: string;
  args?: Record<string, Json>;
  fallback: string;
}

export type ErrorCategory =
  | 'not_wired'
  | 'not_found'
  | 'conflict'
  | 'invalid_argument'
  | 'permission_denied'
  | 'unavailable'
  | 'internal';

export type RetryPolicy = { kind: 'never' } | { kind: 'immediate' } | { kind: 'after'; after_ms: number };

export interface ApiError {
  code: string;
  category: ErrorCategory;
  message: LocalizedMessage;
  retry: RetryPolicy;
  details: Record<string, Json>;
  incident_id?: string;
}

// Workspaces
export type WorkspaceKind = 'coding' | 'chat' | 'custom';
export type WorkspaceSelector = { by: 'id'; workspace_id: string } | { by: 'path'; root: string };

export interface WorkspaceSummary {
  workspace_id: string;
  root: string;
  name: string;
  exists: boolean;
  pinned: boolean;
  sort_order: number;
  last_opened_at?: string | null;
  hidden: boolean;
  session_count: number;
  tools?: string[] | null;
  kind: WorkspaceKind;
  managed: boolean;
}

// Sessions
export type TitleSource = 'draft' | 'model' | 'user';

// Members left out when absent (never null); `pending_submissions` is left out when empty.
export interface SessionSummary {
  session_id: string;
  workspace_id: string;
  agent_paths: string[];
  title?: string;
  title_source?: TitleSource;
  model_ref?: string;
  created_at: string;
  updated_at: string;
  last_message_at?: string;
  turn_count: number;
  live_turn_id?: string;
  archived_at?: string;
}

export interface ModelSelection {
  model_ref?: string;
  source: 'session' | 'default' | 'first_usable' | 'none';
  models_configured: boolean;
  has_usable_credential: boolean;
}

export type EditProtection = 'active' | 'init_failed';

export interface SessionOpened {
  session: SessionSummary;
  workspace: WorkspaceSummary;
  exec_cwd: string;
  last_turn_id?: string;
  turn?: TurnState;
  pending_submissions?: PendingSubmission[];
  model: ModelSelection;
  edit_protection: EditProtection;
}

export type TranscriptEntryKind =
  | 'user'
  | 'reasoning'
  | 'text'
  | 'tool_call'
  | 'tool_result'
  | 'interaction_request'
  | 'interaction_response'
  | 'notice'
  | 'compaction'
  | 'steering';

export interface SessionSearchHit {
  session: SessionSummary;
  turn_seq: number;
  kind: TranscriptEntryKind;
  at: string;
  snippet: string;
}

export interface Page<T> {
  items: T[];
  total: number;
}

// Message parts the front end sends
export type MessagePart =
  | { type: 'text'; text: string }
  | { type: 'skill'; name: string; args?: string }
  | { type: 'file'; path: string }
  | { type: 'attachment'; object_id: string; name: string; mime_type: string; bytes: number };

// Transcript
export type TranscriptPart =
  | { type: 'text'; text: string }
  | {
      type: 'file';
      path: string;
      bytes?: number | null;
      display_name?: string | null;
      mime?: string | null;
      degraded?: boolean;
      preview?: string | null;
    }
  | {
      type: 'attachment';
      object_id: string;
      display_name?: string | null;
      mime?: string | null;
      bytes?: number | null;
      degraded?: boolean;
      preview?: string | null;
    };

export interface TranscriptToolCall {
  call_id: string;
  name: string;
  args: string;
}

export type ToolStatus = 'completed' | 'error' | 'denied' | 'timeout' | 'cancelled' | 'precheck_failed';

export interface MathLine {
  label?: string;
  latex?: string;
}

export type ToolDisplay =
  | { kind: 'text'; text: string; math?: MathLine[] }
  | { kind: 'table'; columns: string[]; rows: Json[][]; total_rows: number; truncated: boolean; object?: string }
  | {
      kind: 'diff';
      path: string;
      stat: { added: number; removed: number };
      change?: 'created' | 'modified' | 'deleted';
      object?: string;
    }
  | { kind: 'file'; path: string; mime?: string; bytes: number; total_lines?: number; object?: string }
  | { kind: 'output'; object: string; total_chars: number; truncated: boolean }
  | { kind: 'agent'; agent: string; session_id: string }
  | { kind: 'widget'; object: string; title: string; height: number; libraries: string[] };

export type GrantScope = 'once' | 'turn' | 'session' | 'workspace' | 'global';

export interface Choice {
  value: string;
  label: string;
  description?: string;
}

export type Control =
  | { control: 'input'; default?: string; placeholder?: string; max_len?: number }
  | { control: 'textarea'; default?: string; placeholder?: string; rows?: number; max_len?: number }
  | { control: 'select'; options: Choice[]; default?: string; free_text?: boolean }
  | { control: 'multi_select'; options: Choice[]; defaults?: string[]; min?: number; max?: number }
  | { control: 'confirm'; default?: boolean }
  | { control: 'number'; default?: number; min?: number; max?: number; integer?: boolean }
  | { control: 'path'; default?: string; directory?: boolean; must_exist?: boolean };

export interface FormField {
  key: string;
  label: string;
  help?: string;
  required?: boolean;
  control: Control;
}

export interface Form {
  title: string;
  message?: string;
  fields: FormField[];
  submit_label?: string;
  cancel_label?: string;
}

export type InteractionBody =
  | {
      type: 'permission';
      tool: string;
      args_preview: string;
      reason: string;
      caveats?: string[];
      offered_scopes: GrantScope[];
      grant_preview?: string;
    }
  | { type: 'env_passthrough'; skill: string; vars: string[]; offered_scopes: GrantScope[] }
  | ({ type: 'form' } & Form);

export type FieldValue =
  | { kind: 'text'; value: string }
  | { kind: 'number'; value: number }
  | { kind: 'bool'; value: boolean }
  | { kind: 'choice'; value: string }
  | { kind: 'choices'; value: string[] };

export type InteractionDecision =
  | { type: 'allow'; scope: GrantScope; source?: string }
  | { type: 'deny'; reason?: string }
  | { type: 'submitted'; values: Record<string, FieldValue> }
  | { type: 'cancelled' };

export type NoticeLevel = 'info' | 'warn';
export type CompactionReason = 'threshold' | 'context_overflow' | 'manual';

export interface TaskUpdatePart {
  task_id: string;
  state: string;
  summary?: string;
  child_session_id?: string;
  command?: string;
  cwd?: string;
  preview?: string;
  agent?: string;
  source?: string;
  job_title?: string;
}

export type TranscriptBody =
  | { type: 'user'; parts: TranscriptPart[] }
  | { type: 'reasoning'; text: string; truncated?: boolean }
  | { type: 'text'; text: string; truncated?: boolean }
  | { type: 'tool_call'; calls: TranscriptToolCall[] }
  | {
      type: 'tool_result';
      call_id: string;
      name: string;
      status: ToolStatus;
      summary: string;
      display: ToolDisplay[];
      duration_ms?: number | null;
    }
  | { type: 'interaction_request'; interaction_id: string; body: InteractionBody }
  | { type: 'interaction_response'; interaction_id: string; decision: InteractionDecision }
  | { type: 'notice'; level: NoticeLevel; code: string; message: LocalizedMessage }
  | ({ type: 'task_update' } & TaskUpdatePart)
  | {
      type: 'compaction';
      replaces: [number, number];
      summary: string;
      reason: CompactionReason;
      summary_tokens?: number | null;
    }
  | { type: 'steering'; parts: TranscriptPart[] };

export interface TranscriptEntry {
  entry_id: string;
  turn_id: string;
  turn_seq: number;
  round_id?: string | null;
  round_seq?: number | null;
  at: string;
  agent?: Json;
  body: TranscriptBody;
}

// Turns
export type Delivery = 'steer' | 'queue';
export type ThinkingMode = 'on' | 'off' | 'default';
export type Effort = 'minimal' | 'low' | 'medium' | 'high';

export interface ThinkingIntent {
  mode: ThinkingMode;
  effort?: Effort;
  budget_tokens?: number;
}

export interface Submission {
  submission_id: string;
  session_id: string;
  client_request_id: string;
  parts: MessagePart[];
  delivery: Delivery;
  model_ref?: string;
  thinking?: ThinkingIntent;
}

export type SubmitAck =
  | { status: 'accepted'; submission_id: string; started_turn_id?: string; notice?: string }
  | { status: 'duplicate'; submission_id: string }
  | { status: 'unsupported_input'; missing_capabilities: string[]; suggested_models: string[] }
  | { status: 'rejected'; reason: string };

export type Command =
  | { command: 'cancel_turn'; turn_id: string }
  | { command: 'compact_context'; session_id: string }
  | { command: 'answer_interaction'; interaction_id: string; decision: InteractionDecision }
  | { command: 'retarget_submission'; submission_id: string; delivery: Delivery }
  | { command: 'cancel_submission'; submission_id: string }
  | { command: 'rewind'; session_id: string; keep_through_turn: number }
  | { command: 'fork'; session_id: string; keep_through_turn: number };

export interface TokenUsage {
  input: number;
  output: number;
  cache_read?: number;
  cache_write?: number;
  reasoning?: number;
}

export interface CurrencyAmount {
  amount: number;
  currency: string;
}

export interface CostTotal {
  amount: number;
  currency: string;
  source: 'provider_reported' | 'local_pricing' | 'estimated';
  unconverted?: CurrencyAmount[];
}

export interface ToolStats {
  total: number;
  succeeded: number;
  failed: number;
  denied: number;
  timed_out: number;
  cancelled: number;
}

export interface TurnStats {
  rounds: number;
  tools: ToolStats;
  usage: TokenUsage;
  cost?: CostTotal;
  duration_ms: number;
  interaction_wait_ms: number;
  interactions: number;
  compactions: number;
}

export type TurnStatus =
  | 'completed'
  | 'cancelled'
  | 'failed'
  | 'limit_reached'
  | { incomplete: 'max_output_tokens' | 'content_filter' | 'refusal' | 'interrupted' };

export interface PendingInteraction {
  interaction_id: string;
  body: InteractionBody;
  asked_at: string;
}

export interface TurnState {
  turn_id: string;
  session_id: string;
  phase: 'running' | 'awaiting_input' | 'ended';
  started_at: string;
  ended_at?: string;
  status?: TurnStatus;
  stats: TurnStats;
  pending_interaction?: PendingInteraction;
}

export interface PendingSubmission {
  submission_id: string;
  parts: TranscriptPart[];
  origin: 'user' | 'task';
  model_ref?: string;
  delivery: Delivery;
  queued_at: string;
}

// Checkpoints and revisions
export type CheckpointTrigger =
  | 'turn_start'
  | 'turn_end'
  | 'pre_tool'
  | 'post_tool'
  | 'manual'
  | 'pre_restore'
  | 'restore';

// Members left out when absent, false or empty (never null).
export interface CheckpointEntry {
  checkpoint_id: string;
  created_at: string;
  trigger: CheckpointTrigger;
  branch?: string;
  head?: string;
  label?: string;
  file_count?: number;
  change_count?: number;
  session_id?: string;
  turn_id?: string;
  tool_name?: string;
  on_current_branch: boolean;
}

export interface CheckpointTimeline {
  entries: CheckpointEntry[];
  total: number;
  current_branch?: string;
  other_branches: number;
}

export interface CheckpointTaken {
  entry?: CheckpointEntry;
  skipped?: string[];
}

export interface ChangedFile {
  path: string;
  change: 'added' | 'removed' | 'modified' | 'mode_changed';
  uncertain?: boolean;
  renamed_from?: string;
  added_lines?: number;
  removed_lines?: number;
}

export interface CheckpointChanges {
  checkpoint_id: string;
  files: ChangedFile[];
  file_count: number;
}

export interface FileDiff {
  path: string;
  unified?: string;
}

export interface RestoreResult {
  before_checkpoint_id?: string;
  after_checkpoint_id?: string;
  written: string[];
  deleted: string[];
  kept: string[];
  delete_failed?: string[];
}

export interface TurnChanges {
  turn_id: string;
  files: ChangedFile[];
  settled: boolean;
}

export interface UndoStateView {
  undoable_turn?: string;
  can_redo: boolean;
  // Turns whose last undo was not redone.
  undone_turns?: string[];
}

export interface ObjectText {
  text?: string;
  start_line: number;
  end_line: number;
  total_lines: number;
  total_bytes: number;
}

export interface ObjectData {
  base64: string;
  total_bytes: number;
}

// Configuration and credentials
// Keys that hold no value are left out.
export interface ModelConfig {
  model_id: string;
  wire_model?: string;
  display_name?: string;
  context_window: number;
  max_output_tokens?: number;
  compaction_threshold?: number;
  capabilities: { vision?: boolean; thinking: Json };
  pricing?: Pricing;
  default_params?: Record<string, Json>;
  no_think_params?: Record<string, Json>;
  tier?: 'light' | 'main' | 'thinking';
  sdk?: string;
  quotas?: Json[];
}

export interface Pricing {
  input_per_m: number;
  cached_input_per_m?: number;
  cache_write_per_m?: number;
  output_per_m: number;
  currency: string;
}

// Keys that hold no value are left out (`has_credential` when false).
export interface ProviderConfig {
  provider_id: string;
  sdk: string;
  base_url?: string;
  guide_url?: string;
  generic?: Json;
  wiring?: { auth_header?: string; query?: Record<string, string>; headers?: Record<string, string> };
  default_params?: Record<string, Json>;
  quotas?: Json[];
  has_credential?: boolean;
  credential_refs?: string[];
  origin: 'builtin' | 'user';
  models: ModelConfig[];
}

export interface ConfigView {
  providers: ProviderConfig[];
  default_model?: string | null;
  settings: Record<string, Json>;
  llm_roles: Record<string, Json>;
  global_path: string;
  models_path: string;
  warnings?: string[];
  revision: number;
}

// Sections sent whole; absent ones stay. Turning session.god_mode on also needs confirm_god_mode.
export interface ConfigUpdateReq {
  default_model?: string;
  session?: Json;
  context?: Json;
  tools?: Json;
  log?: Json;
  checkpoint?: Json;
  worktree?: Json;
  cost?: Json;
  limits?: Json;
  auto_detect_env?: boolean;
  llm_roles?: Record<string, Json>;
  expected_revision?: number;
  confirm_god_mode?: boolean;
}

export interface PriceSnapshot {
  source: string;
  fetched_at: string;
  models: number;
}

export interface ProviderCatalog {
  providers: ProviderConfig[];
  prices?: PriceSnapshot;
}

export interface CredentialState {
  provider_id: string;
  present: boolean;
  source: 'keyring' | 'env' | 'missing';
  hint?: string;
  // Left out when empty.
  candidates?: string[];
}

export interface CredentialVerifyResult {
  provider_id: string;
  model_id: string;
  reply: string;
  duration_ms: number;
}

export interface OpenAiCompatibleProviderReq {
  provider_id: string;
  base_url?: string;
  model_id?: string;
  wire_model?: string;
  display_name?: string;
  context_window?: number;
  max_output_tokens?: number;
  sdk?: string;
  generic?: Json;
  wiring?: Json;
  provider_default_params?: Record<string, Json>;
  model_default_params?: Record<string, Json>;
  no_think_params?: Record<string, Json>;
  vision?: boolean;
  thinking?: Json;
  pricing?: Pricing;
  tier?: 'light' | 'main' | 'thinking';
  create_scope?: 'provider' | 'model';
  expected_revision?: number;
}

export interface ConfigRemoveProviderReq {
  provider_id: string;
  model_id?: string;
  expected_revision?: number;
}

// Managed resources: a reply never carries the secret, only whether one is stored.
export type ManagedResourceKind = 'database' | 'object_storage' | 'cloud_account';
export type ManagedResourceEnvironment = 'development' | 'test' | 'staging' | 'production';

export interface ManagedResource {
  resource_id: string;
  label: string;
  kind: ManagedResourceKind;
  provider: string;
  environment: ManagedResourceEnvironment;
  config: Record<string, Json>;
  capabilities: string[];
  workspace_ids: string[];
  enabled: boolean;
  credential_present: boolean;
  fingerprint: string;
  updated_at: string;
}

export interface ManagedResourceUpsertReq {
  resource_id?: string;
  label: string;
  kind: ManagedResourceKind;
  provider: string;
  environment: ManagedResourceEnvironment;
  config: Record<string, Json>;
  capabilities: string[];
  workspace_ids: string[];
  enabled: boolean;
  // Write-only; left out, the stored one stays.
  secret?: string;
  credential_ref?: string;
}

// The desktop's own records (camelCase keys)
export interface DesktopPrefs {
  theme: string;
  locale: string;
  onboardingCompleted: boolean;
}

export interface BackendInfo {
  mode: 'local' | 'remote' | 'unavailable';
  url: string | null;
  error: string | null;
  // The language the user's session names (LANG and the like), when the program knows it.
  locale?: string | null;
}

export interface PickFileFilter {
  name: string;
  extensions?: string[];
}

export interface PickFilesRequest {
  multiple?: boolean;
  directory?: boolean;
  filters?: PickFileFilter[];
}

export interface PickedFile {
  path: string;
  name: string;
  isImage: boolean;
}

export interface UploadedAttachment {
  [key: string]: Json;
}

export interface PreparedAttachment extends PickedFile {
  uploaded: UploadedAttachment | null;
}

// Background tasks and jobs
export interface RuntimeTask {
  task_id: string;
  state: string;
  kind: 'process' | 'agent';
  title: string;
  job_id?: string;
  detail?: string;
  started_at?: string;
  finished_at?: string;
  created_at: string;
}

export interface RuntimeTaskPage {
  active: RuntimeTask[];
  stopped: RuntimeTask[];
  stopped_total: number;
}

export interface RuntimeTaskLog {
  task_id: string;
  state: string;
  kind: 'process' | 'agent';
  text: string;
  truncated: boolean;
  result?: string;
  child_session_id?: string;
  output_object_id?: string;
  error?: string;
}

export interface TaskJob {
  job_id: string;
  workspace_id: string;
  title: string;
  executor: Json;
  schedule: Json;
  enabled: boolean;
  concurrency_policy: 'allow' | 'forbid' | 'replace';
  task_session_id: string;
  created_at: string;
  updated_at: string;
}

// Memory
export type MemoryScope = 'global' | 'workspace';
export type MemoryCategory = 'preference' | 'correction' | 'goal' | 'reference';

export interface MemoryRecord {
  memory_id: string;
  scope: MemoryScope;
  workspace_id?: string;
  category: MemoryCategory;
  fact: string;
  source_quote: string;
  source_session_id?: string;
  source_turn_id?: string;
  status: 'active' | 'removed';
  created_at: string;
  updated_at: string;
}

// Usage
export interface CostView {
  amount: number;
  currency: string;
  source: 'provider_reported' | 'local_pricing' | 'estimated';
  unconverted?: CurrencyAmount[];
}

export interface UsageSummaryReq {
  workspace?: Json;
  session_id?: string;
  session_kind?: 'chat' | 'task';
  since?: string;
  until?: string;
  utc_offset_minutes?: number;
  // IANA zone; when given, days follow it (summer time included) rather than the fixed offset.
  time_zone?: string;
}

export interface UsageGroup {
  key: string;
  label?: string;
  calls: number;
  sessions: number;
  turns: number;
  aux_calls: number;
  estimated_calls: number;
  tokens: TokenUsage;
  max_input_tokens: number;
  cost?: CostView;
}

export interface ToolUsageGroup {
  name: string;
  stats: { total: number; succeeded: number; failed: number; denied: number; timed_out: number; cancelled: number };
  duration_ms: number;
}

export interface UsageSummary {
  tokens: TokenUsage;
  current_context_tokens?: number;
  max_input_tokens: number;
  cost?: CostView;
  calls: number;
  main_calls: number;
  aux_calls: number;
  sessions: number;
  turns: number;
  estimated_calls: number;
  aux_cost?: CostView;
  total_tool_calls: number;
  total_tool_duration_ms: number;
  by_model: UsageGroup[];
  by_provider: UsageGroup[];
  by_day: UsageGroup[];
  by_session: UsageGroup[];
  by_workspace: UsageGroup[];
  by_aux_purpose: UsageGroup[];
  by_cost_source: UsageGroup[];
  latest_turn?: UsageGroup;
  by_tool: ToolUsageGroup[];
}

export interface QuotaStatus {
  label: string;
  scope: { provider_name: string; model_name?: string };
  metric: 'input_tokens' | 'output_tokens' | 'total_tokens' | 'cost_usd' | 'requests';
  used: number;
  limit: number;
  pct: number;
  state: 'ok' | 'warn' | 'exceeded';
  currency?: string;
  window_start_ms: number;
  window_end_ms: number;
  window_reset_at_ms?: number;
  rolling_hours?: number;
}

// Extensions and MCP servers
export type ExtensionKind = 'skill' | 'plugin' | 'mcp' | 'runtime' | 'group';

export type ExtensionSource = { kind: 'github'; repository: string } | { kind: 'local'; path: string };

export type ExtensionCapability =
  | { kind: 'skill'; name: string }
  | { kind: 'agent'; name: string }
  | { kind: 'process'; server: string; command: string; args: string[]; secrets?: string[] }
  | { kind: 'network'; server: string; url: string; secrets?: string[] }
  | { kind: 'tool'; name: string };

export type McpAuthMode =
  | { kind: 'none' }
  | { kind: 'bearer' }
  | { kind: 'api_key'; header: string }
  | { kind: 'oauth'; client_id: string | null; has_client_secret: boolean; scopes: string[] };

export type McpRuntimeStatus =
  | { status: 'connecting' }
  | { status: 'ready' }
  | { status: 'authentication_required'; message: string }
  | { status: 'unavailable'; message: string };

export type McpTransportInput = { kind: 'stdio'; command: string; args: string[] } | { kind: 'http'; url: string };

export type InstallStatus = 'not_installed' | 'downloading' | 'ready' | 'error';

export interface ExtensionOrigin {
  repository: string | null;
  git_ref: string | null;
  subpath: string | null;
  local_path: string | null;
  installed_at: string;
}

export interface ManagedRuntimeStatus {
  install_status: InstallStatus;
  available_version: string | null;
  installed_version: string | null;
  homepage: string | null;
  source_url: string | null;
  source_sha256: string | null;
  license: string | null;
  download_size_bytes: number | null;
  status_message: string | null;
}

export interface ManagedDependencyStatus {
  id: string;
  name: string;
  required: boolean;
  install_status: InstallStatus;
  installed_version: string | null;
}

export interface ExtensionPlatformStatus {
  os: string;
  arch: string;
  supported: boolean;
  message: string | null;
  alternatives: string[];
}

// Every key is written; absent values are null.
export interface ExtensionDescriptor {
  id: string;
  kind: ExtensionKind;
  name: string;
  description: string | null;
  version: string | null;
  location: string;
  enabled: boolean;
  origin: ExtensionOrigin | null;
  capabilities: ExtensionCapability[];
  authentication: McpAuthMode | null;
  runtime_status: McpRuntimeStatus | null;
  managed_runtime: ManagedRuntimeStatus | null;
  managed_group: { dependencies: ManagedDependencyStatus[]; status_message: string | null } | null;
  platform: ExtensionPlatformStatus | null;
}

export interface ActiveSkill {
  name: string;
  description: string;
  source_path: string;
}

export interface ExtensionCatalog {
  installed: ExtensionDescriptor[];
  active_skills: ActiveSkill[];
  problems: string[];
}

export interface ExtensionInstallPlan {
  kind: ExtensionKind;
  name: string;
  description: string | null;
  version: string | null;
  capabilities: ExtensionCapability[];
}

export type McpOAuthFlowStatus =
  | { status: 'pending' }
  | { status: 'succeeded' }
  | { status: 'failed'; message: string }
  | { status: 'expired' }
  | { status: 'cancelled' };

export interface McpOAuthStatusResult {
  flow_id: string;
  id: string;
  status: McpOAuthFlowStatus;
  expires_at: string;
}

export interface McpOAuthBeginResult {
  flow_id: string;
  authorization_url: string;
  redirect_uri: string;
  expires_at: string;
}
