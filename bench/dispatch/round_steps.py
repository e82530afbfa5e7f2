#!/usr/bin/env python3
"""Medians of a shell round's steps, from the perf script text round_steps.sh records.

   round_steps.py TRACE AGENT_NAME

A round runs from one request's send to the next. The steps between processes come from tracepoints: the answer
read, the request written to the spare, bash's exec and exit, the supervisor's status, the log syncs and the send.
Inside the engine, each probed function's time, and the gaps between them in the order a round makes them."""
import re
import statistics
import sys

LINE = re.compile(r'\s*(.+?)\s+(\d+)/(\d+)\s+([\d.]+):\s+(\S+):\s*(.*)')


def read(path, agent_name):
    events, agent = [], None
    for line in open(path, errors='replace'):
        m = LINE.match(line)
        if not m:
            continue
        comm, pid, _tid, t, event, rest = m.groups()
        if agent is None and event == 'sched:sched_process_exec' and agent_name in rest:
            agent = int(pid)
        events.append((float(t) * 1000, comm, int(pid), event, rest))
    return events, agent


def named(event, rest):
    """The step an agent's event stands for, or None."""
    if event.startswith('round_steps:'):
        return event.split(':', 1)[1]
    if event.endswith('enter_sendto'):
        size = re.search(r'len: (0x[0-9a-f]+)', rest)
        return 'send' if size and int(size.group(1), 16) > 1000 else None
    if event.endswith('enter_write'):
        size = re.search(r'count=(\d+)', rest)
        return 'request' if size and int(size.group(1)) > 1000 else None
    if event.endswith('exit_recvfrom'):
        return 'answer'
    if event.endswith('enter_fdatasync'):
        return 'sync'
    if event.endswith('exit_fdatasync'):
        return 'synced'
    return None


def rounds_of(events, agent):
    rounds, current = [], None
    for t, comm, pid, event, rest in events:
        name = named(event, rest) if pid == agent else None
        if name == 'send':
            if current is not None:
                current.append((t, 'send'))
                rounds.append(current)
            current = []
            continue
        if current is None:
            continue
        if name:
            current.append((t, name))
        elif event.endswith('process_exec') and '/bash ' in rest + ' ':
            current.append((t, 'exec'))
        elif comm == 'bash' and event.endswith('process_exit'):
            current.append((t, 'exit'))
        elif comm.startswith('vantro_supervis') and event.endswith('enter_write'):
            current.append((t, 'supervisor_write'))
    return rounds


def first(steps, name, after=-1.0):
    return next((t for t, n in steps if n == name and t > after), None)


def chain(steps, names):
    """The times of `names` taken in order, each the first after the one before."""
    times, at = [], -1.0
    for name in names:
        at = first(steps, name, at)
        if at is None:
            return None
        times.append(at)
    return times


def main():
    events, agent = read(sys.argv[1], sys.argv[2])
    if agent is None:
        sys.exit('the agent was not found in the trace')
    spans = {}

    def add(key, value):
        spans.setdefault(key, []).append(value)

    for steps in rounds_of(events, agent):
        exit_at = first(steps, 'exit')
        status = first(steps, 'supervisor_write', exit_at) if exit_at else None
        sync = first(steps, 'sync', status) if status else None
        synced = first(steps, 'synced', sync) if sync else None
        request = first(steps, 'request')
        answer = max((t for t, n in steps if n == 'answer' and request and t < request), default=None)
        exec_at = first(steps, 'exec')
        if None in (exit_at, status, sync, synced, request, answer, exec_at):
            continue
        add('answer -> request written to the spare', request - answer)
        add('answer -> bash exec', exec_at - answer)
        add('request -> bash exec', exec_at - request)
        add('bash exec -> exit', exit_at - exec_at)
        add('bash exit -> supervisor status', status - exit_at)
        add('status -> sync start', sync - status)
        add('the sync', synced - sync)
        add('sync end -> send', steps[-1][0] - synced)
        # The output's capture and, when it is not held for the result, its object's own commit.
        foreground_end = first(steps, 'runfg_r', status)
        if foreground_end:
            add('  after the command: status -> runfg_r', foreground_end - status)
        put = first(steps, 'objput', status)
        put_end = first(steps, 'objput_r', put) if put else None
        if put_end and put_end < sync:
            add('  after the command: objput -> objput_r', put_end - put)
        add('round (send to send)', steps[-1][0] - steps[0][0])
        # The sync starts inside record_tool_result, so its start is not waited for after the return.
        for part, names in (('before the spawn', ('consume', 'consume_r', 'approve', 'approve_r', 'rstart', 'rstart_r',
                                                  'runslater', 'runslater_r', 'spawn', 'request')),
                            # A start held on its supervisor: the request goes first, the start is stored beside it.
                            ('before the exec', ('consume', 'consume_r', 'approve', 'approve_r', 'spawn', 'request',
                                                 'rstart', 'rstart_r', 'runslater', 'runslater_r', 'exec')),
                            ('after the command', ('runfg_r', 'lerase', 'lerase_r', 'runslater', 'runslater_r',
                                                   'exectool_r', 'rresult', 'sync')),
                            ('beside the sync', ('rresult_r', 'buildreq', 'buildreq_r', 'swb', 'swb_r', 'synced',
                                                 'send'))):
            times = chain(steps, names)
            if times and times[-1] < steps[-1][0] + 1e-9:
                for a, b, x, y in zip(names, names[1:], times, times[1:]):
                    add('  %s: %s -> %s' % (part, a, b), y - x)
    for key, values in spans.items():
        print('%-56s %7.3f ms  (%d rounds)' % (key, statistics.median(values), len(values)))


if __name__ == '__main__':
    main()
