#!/bin/bash
# Where a shell round of dispatch_bench goes, step by step: uprobes on the engine's functions of the round and
# system-wide tracepoints (the spare's fork and exec, bash's exit, the log syncs, the request's send), recorded
# with perf for one run and read by round_steps.py. Needs root and perf; tracepoints cost the engine nothing per
# event, each uprobe hit about 2 µs, so the probed functions are few and each is hit once or twice a round.
#
#   round_steps.sh DISPATCH_AGENT [ROUNDS]
# The agent should be a copy (the probes hold its file); dispatch_bench is taken from the folder of this build
# ($BENCH, default: beside the agent). The probes are removed at the end.
set -euo pipefail
agent=$(readlink -f "$1")
rounds=${2:-20}
bench=${BENCH:-$(dirname "$agent")/dispatch_bench}
here=$(dirname "$(readlink -f "$0")")
out=$(mktemp -d /tmp/round-steps-XXXXXX)
events=/sys/kernel/tracing/uprobe_events
group=round_steps

remove_probes() { { grep "^[pr]:$group/" "$events" || true; } | sed 's/^[pr]:\([^ ]*\).*/-:\1/' | while read -r l; do echo "$l" >>"$events"; done; }
trap remove_probes EXIT
remove_probes

symbols=$(nm -C "$agent" | grep -E ' [TtW] ' | grep -v '\.cold')
probe() {  # name, the start of the function's demangled name
  local addr
  addr=$(grep -F -- "$2" <<<"$symbols" | head -1 | awk '{print $1}')
  if [ -z "$addr" ]; then echo "no function $2" >&2; return; fi
  echo "p:$group/$1 $agent:0x$addr" >>"$events"
  echo "r:$group/$1_r $agent:0x$addr" >>"$events"
}
probe consume 'Round::consume('
probe exectool 'vantro::agent::execute_tool_call('
probe approve 'vantro::agent::approve_tool_call(vantro::agent::RoundInput const&, vantro::transcript::ToolCall const&, vantro::tool_api::ToolIdentity const&, std::filesystem::__cxx11::path const&'
probe rstart 'vantro::agent::record_tool_start('
probe runslater 'vantro::agent::RunsLaterFiles::take('
probe spawn 'vantro::common::ChildProcess::spawn('
probe runfg 'vantro::shell::run_foreground('
probe objput 'vantro::state::SmallObjectStore::put('
probe lerase 'StateProcessLedger::erase('
probe rresult 'vantro::agent::record_tool_result('
probe buildreq 'vantro::agent::build_round_request('
probe swb 'vantro::engine::LoopCheckpoints::store_walked_behind()'

tracepoints=sched:sched_process_exec,sched:sched_process_exit,syscalls:sys_enter_vfork,syscalls:sys_enter_fdatasync,syscalls:sys_exit_fdatasync,syscalls:sys_enter_sendto,syscalls:sys_exit_recvfrom,syscalls:sys_enter_write
# perf itself stays off the bench's CPUs: pinned beside it, it delays the wake-ups it records.
perf record -a -q -e "$group:*,$tracepoints" -o "$out/perf.data" -- taskset -c 0-3 \
  "$bench" --rounds "$rounds" --repeat 1 -- "$agent" --base-url '{url}' --home '{home}' --max-rounds $((rounds + 10)) \
  >"$out/bench.txt" 2>&1
perf script -i "$out/perf.data" -F comm,pid,tid,time,event,trace >"$out/trace.txt" 2>/dev/null
grep -E 'round|command alone' "$out/bench.txt" || true
python3 "$here/round_steps.py" "$out/trace.txt" "$(basename "$agent")"
echo "trace: $out/trace.txt"
