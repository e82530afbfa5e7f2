import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Delivery, MessagePart, PendingSubmission, SessionOpened, TranscriptPart, WorkspaceSummary } from '../../ipc/records';
import type { StreamEvent, SubscriptionMessage } from '../../ipc/stream';
import { sessionOpen, sessionSetModel, sessionTranscript } from '../../ipc/commands/sessions';
import { cancelSubmission, cancelTurn, newSubmitIds, retargetSubmission, submit, turnState, type SubmitIds } from '../../ipc/commands/turns';
import { subscribeTurns, type Subscription } from '../../ipc/commands/subscriptions';
import { byId, workspaceFileRead, type WorkspaceFileText } from '../../ipc/commands/workspaces';
import { undoState } from '../../ipc/commands/timeline';
import { errorText } from '../../ipc/errors';
import { notify, setFileOpener } from '../common/notify';
import { FileViewer } from './FileViewer';
import { CommandError } from '../../ipc/errors';
import {
  addPendingUser,
  applyEvents,
  endShownTurn,
  emptyTranscript,
  eventsLost,
  fromEntries,
  prependEntries,
  replaceWithEntries,
  type TranscriptState,
} from '../../transcript/reducer';
import type { Item } from '../../transcript/items';
import { t } from '../../i18n';
import { taskEndAfterRender, taskStart } from '../../perf/taskTiming';
import { ErrorBanner } from '../common/ErrorBanner';
import { VirtualList } from './VirtualList';
import { UpdatePacer } from './updatePacer';
import { TranscriptRow, UsageLine } from './TranscriptRow';
import { Composer, type ComposerDraft, type ComposerSend, type ModelChoice } from './Composer';
import { isTurnErrorNotice } from './TurnError';
import { shownTitle } from '../common/sessionTitle';
import { targetRowKey, turnsToReach, type SearchTarget } from './searchTarget';

export const PAGE_TURNS = 20;

interface Props {
  workspace: WorkspaceSummary;
  sessionId: string | null;
  // The title as the session list last read it; it changes while the view is open.
  title?: string | null;
  models: ModelChoice[];
  onSessionStarted: (sessionId: string) => void;
  // The running turn of the session shown, as its transcript shows it: called with null for the session
  // when nothing is shown yet, so that the list's own word stands.
  onLiveTurn?: (sessionId: string | null, turnId: string | null) => void;
  // A search hit to open the session at.
  target?: SearchTarget | null;
}

function echoParts(send: Pick<ComposerSend, 'parts'>): TranscriptPart[] {
  return send.parts.map((p): TranscriptPart => {
    if (p.type === 'text') return { type: 'text', text: p.text };
    if (p.type === 'file') return { type: 'file', path: p.path, display_name: p.path.split(/[\\/]/).pop() ?? p.path };
    if (p.type === 'attachment') return { type: 'attachment', object_id: p.object_id, display_name: p.name, mime: p.mime_type, bytes: p.bytes };
    return { type: 'text', text: `/${p.name}${p.args ? ` ${p.args}` : ''}` };
  });
}

const keyOf = (it: Item) => it.key;

// A stored message as it can be sent again.
function messageParts(parts: TranscriptPart[]): MessagePart[] {
  return parts.map((p): MessagePart => {
    if (p.type === 'text') return { type: 'text', text: p.text };
    if (p.type === 'file') return { type: 'file', path: p.path };
    return { type: 'attachment', object_id: p.object_id, name: p.display_name ?? p.object_id, mime_type: p.mime ?? 'application/octet-stream', bytes: p.bytes ?? 0 };
  });
}

function turnMessage(items: Item[], turnId: string): TranscriptPart[] {
  return items.flatMap((it) => (it.kind === 'user' && !it.steering && it.turnId === turnId ? it.parts : []));
}

const textOf = (parts: TranscriptPart[]) => parts.flatMap((p) => (p.type === 'text' ? [p.text] : [])).join('\n');

// How long a running turn may go without an event before the view says it is waiting for the model.
export const STALL_AFTER_MS = 5000;

// Whether the live turn is busy with something other than the model: a tool running or a question open.
function busyElsewhere(items: Item[], turnId: string): boolean {
  for (let i = items.length - 1; i >= 0; i--) {
    const it = items[i];
    if (it.turnId !== turnId && it.turnId !== '') break;
    if ((it.kind === 'tool' && it.running) || (it.kind === 'interaction' && it.decision === null)) return true;
  }
  return false;
}

// The turn whose failure ends the transcript, if one does; the line of that turn's end may follow the error.
function endsInFailure(items: Item[]): string | null {
  let at = items.length - 1;
  while (at >= 0 && items[at].kind === 'turn_end') at--;
  const last = items[at];
  if (!last) return null;
  return last.kind === 'error' || (last.kind === 'notice' && isTurnErrorNotice(last.code)) ? last.turnId : null;
}

// A file an answer names, as a path beneath the workspace's root, or null when it lies outside: such a
// link is not followed (the engine would refuse it too, in its own words).
function insideWorkspace(root: string, path: string): string | null {
  const rel = path.startsWith('/') ? (path.startsWith(`${root}/`) ? path.slice(root.length + 1) : null) : path;
  if (rel === null) return null;
  const kept: string[] = [];
  for (const part of rel.split('/')) {
    if (part === '..') {
      if (kept.pop() === undefined) return null;
    } else if (part !== '' && part !== '.') kept.push(part);
  }
  return kept.length > 0 ? kept.join('/') : null;
}

export function SessionView({ workspace, sessionId, title, models, onSessionStarted, onLiveTurn, target = null }: Props) {
  const [opened, setOpened] = useState<SessionOpened | null>(null);
  const [transcript, setTranscript] = useState<TranscriptState>(emptyTranscript);
  const transcriptRef = useRef(transcript);
  transcriptRef.current = transcript;
  const [totalTurns, setTotalTurns] = useState(0);
  const [loadedTurns, setLoadedTurns] = useState(0);
  const [reveal, setReveal] = useState<{ key: string; token: number } | null>(null);
  const targetRef = useRef(target);
  targetRef.current = target;
  const shownRef = useRef(sessionId);
  shownRef.current = sessionId;
  // The search hit last brought into view.
  const revealed = useRef<number | null>(null);
  const [queued, setQueued] = useState<PendingSubmission[]>([]);
  const [model, setModel] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [stale, setStale] = useState(false);
  // Turns whose changes to files were undone: the transcript says so beside them.
  const [undone, setUndone] = useState<ReadonlySet<string>>(new Set());
  const [loading, setLoading] = useState(false);
  const batch = useRef<StreamEvent[]>([]);
  // What each message still in the mailbox says, kept until the feed delivers it.
  const sent = useRef(new Map<string, TranscriptPart[]>());
  const queuedRef = useRef(queued);
  queuedRef.current = queued;
  const frame = useRef<number | null>(null);
  const loadedRef = useRef(0);
  loadedRef.current = loadedTurns;
  // A session this view just created keeps the echo of its first message while it loads.
  const createdHere = useRef<string | null>(null);
  // A failed message goes back to the composer; `awaiting` says a message sent from here has not been seen
  // to end yet, so a failure read back from the store is given back too.
  const [draft, setDraft] = useState<ComposerDraft | null>(null);
  const draftSeq = useRef(0);
  const giveBack = useCallback((text: string, replacing?: string) => setDraft({ text, seq: ++draftSeq.current, replacing }), []);
  const awaiting = useRef(false);
  const failedLive = useRef<string[]>([]);
  // When the feed last brought anything, and how long the model has been silent once that passes the limit.
  const lastEvent = useRef(Date.now());
  const [silentFor, setSilentFor] = useState<number | null>(null);
  const [viewing, setViewing] = useState<WorkspaceFileText | null>(null);
  // Counts the messages sent from here: each brings the transcript's end into view.
  const [sentCount, setSentCount] = useState(0);

  // A file named in an answer opens here, read through the engine from this workspace.
  useEffect(() => {
    const root = workspace.root.replace(/\/+$/, '');
    // Asked once per name while the workspace is shown; only a name the engine finds nothing at is missing.
    const known = new Map<string, Promise<boolean>>();
    const exists = (path: string) => {
      const inside = insideWorkspace(root, path);
      if (inside === null) return Promise.resolve(true);
      let found = known.get(inside);
      if (!found) {
        found = workspaceFileRead(workspace.workspace_id, inside).then(
          () => true,
          (e) => !(e instanceof CommandError && e.code === 'path_not_found'),
        );
        known.set(inside, found);
      }
      return found;
    };
    setFileOpener((path) => {
      const inside = insideWorkspace(root, path);
      if (inside === null) return notify(t('md.fileOutside', { path }));
      workspaceFileRead(workspace.workspace_id, inside)
        .then(setViewing)
        .catch((e) => notify(`${path}: ${errorText(e)}`));
    }, exists);
    return () => setFileOpener(null);
  }, [workspace.workspace_id, workspace.root]);

  // Events are applied together, however fast they come: at most once a frame, and spaced as the pacer says.
  const [pacer] = useState(() => new UpdatePacer());
  // Applies the events that wait for the next frame; false when none did.
  const applyWaiting = useCallback((): boolean => {
    const events = batch.current;
    batch.current = [];
    if (events.length === 0) return false;
    for (const ev of events) {
      if (ev.payload.type === 'error') failedLive.current.push(ev.turn_id);
      else if (ev.payload.type === 'turn_end') awaiting.current = false;
    }
    const delivered = sent.current;
    sent.current = new Map();
    setTranscript((s) => applyEvents(s, events, delivered));
    return true;
  }, []);
  const flush = useCallback((now: number) => {
    if (!pacer.ready(now)) {
      frame.current = requestAnimationFrame(flush);
      return;
    }
    const start = taskStart();
    frame.current = null;
    if (!applyWaiting()) return;
    pacer.applied(now);
    taskEndAfterRender(start, 'stream-frame');
    requestAnimationFrame((next) => pacer.measured(next - now));
  }, [pacer, applyWaiting]);

  const reread = useCallback(async (id: string, ended: string | null = null) => {
    const page = await sessionTranscript(id, { limit: Math.max(PAGE_TURNS, loadedRef.current) });
    setTranscript((s) => {
      const next = replaceWithEntries(s, page.items);
      // The turn shown as running ended before the feed was open: nothing will say so but the store.
      return ended !== null && next.liveTurnId === ended ? { ...next, liveTurnId: null } : next;
    });
    setTotalTurns(page.total);
  }, []);

  // Whether the turn shown as running still runs, asked of the engine after the feed lost track (the engine
  // restarted, or the feed lagged): one that ended meanwhile gets its end; one the engine no longer knows
  // stopped with the engine that ran it, and shows as interrupted. True when it was settled here.
  const settleLive = useCallback(async (): Promise<boolean> => {
    const shown = transcriptRef.current.liveTurnId;
    if (shown === null) return false;
    let end: Parameters<typeof endShownTurn>[2] | null;
    try {
      const s = await turnState(shown);
      end = s.phase === 'ended' ? { status: s.status ?? 'completed', stats: s.stats } : null;
    } catch (e) {
      if (!(e instanceof CommandError) || e.code !== 'resource_not_found') throw e;
      end = { status: { incomplete: 'interrupted' } };
    }
    if (end === null) return false;
    awaiting.current = false;
    setTranscript((s) => endShownTurn(s, shown, end));
    return true;
  }, []);

  // A failure of a message sent from here hands its text back.
  useEffect(() => {
    const failed = failedLive.current;
    if (failed.length === 0) return;
    // The error can come before the turn's message is drawn: it is looked for again at the next change.
    const text = textOf(turnMessage(transcript.items, failed[failed.length - 1]));
    if (!text) return;
    failedLive.current = [];
    giveBack(text);
  }, [transcript, giveBack]);

  useEffect(() => {
    if (!sessionId) {
      setOpened(null);
      setTranscript(emptyTranscript());
      setTotalTurns(0);
      setLoadedTurns(0);
      setQueued([]);
      return;
    }
    setStale(false);
    setError(null);
    if (createdHere.current !== sessionId) setTranscript(emptyTranscript());
    let live = true;
    let sub: Subscription | null = null;
    const onMessage = (m: SubscriptionMessage<StreamEvent>) => {
      if (!live) return;
      if (m.kind === 'event') {
        lastEvent.current = Date.now();
        const p = m.event.payload;
        if (p.type === 'mailbox_consumed') {
          for (const q of queuedRef.current) {
            if (p.submission_ids.includes(q.submission_id)) sent.current.set(q.submission_id, q.parts);
          }
          setQueued((q) => q.filter((x) => !p.submission_ids.includes(x.submission_id)));
        }
        batch.current.push(m.event);
        if (frame.current === null) frame.current = requestAnimationFrame(flush);
      } else if (m.kind === 'snapshot' && !m.active) {
        const shown = transcriptRef.current.liveTurnId;
        if (shown === null && !awaiting.current) return;
        void reread(sessionId, shown)
          .then(() => {
            if (!live || !awaiting.current) return;
            awaiting.current = false;
            const failed = endsInFailure(transcriptRef.current.items);
            if (failed !== null) failedLive.current.push(failed);
            setTranscript((s) => ({ ...s }));
          })
          .catch((e) => live && setError(e));
      } else if (m.kind === 'subscription_lost') {
        // The loss comes after the events that came before it, and before those after it.
        applyWaiting();
        setTranscript(eventsLost);
        setStale(true);
        void reread(sessionId)
          .then(() => live && settleLive())
          .catch((e) => live && setError(e));
      }
    };
    setLoading(true);
    (async () => {
      const o = await sessionOpen(byId(workspace.workspace_id), sessionId);
      const aim = targetRef.current?.sessionId === sessionId ? targetRef.current : null;
      let page = await sessionTranscript(sessionId, { limit: PAGE_TURNS });
      // A hit in an older turn than the first page holds: the read reaches back to it.
      const reach = aim ? turnsToReach(page.items, aim, PAGE_TURNS) : PAGE_TURNS;
      if (reach > PAGE_TURNS) page = await sessionTranscript(sessionId, { limit: reach });
      if (!live) return;
      let state =
        createdHere.current === sessionId
          ? replaceWithEntries(transcriptRef.current, page.items)
          : fromEntries(page.items);
      if (o.turn && o.turn.phase !== 'ended') state = { ...state, liveTurnId: o.turn.turn_id };
      setOpened(o);
      setModel(o.model.source === 'session' ? (o.model.model_ref ?? null) : null);
      setQueued(o.pending_submissions ?? []);
      setTranscript(state);
      setTotalTurns(page.total);
      setLoadedTurns(Math.min(reach, page.total));
      const key = aim ? targetRowKey(page.items, aim) : null;
      if (aim && key) {
        revealed.current = aim.token;
        setReveal({ key, token: aim.token });
      }
      const s = await subscribeTurns(sessionId, onMessage);
      if (live) sub = s;
      else void s.close();
      // A workspace without snapshots has no undo: nothing is marked then.
      const u = await undoState(sessionId).catch(() => null);
      if (live) setUndone(new Set(u?.undone_turns ?? []));
    })()
      .catch((e) => live && setError(e))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
      batch.current = [];
      void sub?.close();
    };
  }, [sessionId, workspace.workspace_id, flush, applyWaiting, reread, settleLive]);

  // A hit in the session already open: read back to its turn if need be, then bring it into view.
  useEffect(() => {
    if (!target || target.sessionId !== sessionId || revealed.current === target.token) return;
    if (opened?.session.session_id !== sessionId) return;
    let live = true;
    (async () => {
      let page = await sessionTranscript(target.sessionId, { limit: Math.max(PAGE_TURNS, loadedRef.current) });
      const reach = turnsToReach(page.items, target, Math.max(PAGE_TURNS, loadedRef.current));
      if (reach > Math.max(PAGE_TURNS, loadedRef.current)) page = await sessionTranscript(target.sessionId, { limit: reach });
      if (!live) return;
      revealed.current = target.token;
      setTranscript((s) => replaceWithEntries(s, page.items));
      setTotalTurns(page.total);
      setLoadedTurns(Math.min(reach, page.total));
      const key = targetRowKey(page.items, target);
      if (key) setReveal({ key, token: target.token });
    })().catch((e) => live && setError(e));
    return () => {
      live = false;
    };
  }, [target?.token, sessionId, opened]);

  const loadOlder = async () => {
    if (!sessionId) return;
    try {
      const page = await sessionTranscript(sessionId, { offset: loadedTurns, limit: PAGE_TURNS });
      setTranscript((s) => prependEntries(s, page.items));
      setLoadedTurns(Math.min(page.total, loadedTurns + PAGE_TURNS));
    } catch (e) {
      setError(e);
    }
  };

  const running = transcript.liveTurnId !== null;

  // Told in the same frame the transcript draws the turn's start or end.
  const shownId = opened?.session.session_id === sessionId ? sessionId : null;
  useLayoutEffect(() => onLiveTurn?.(shownId, shownId && transcript.liveTurnId), [shownId, transcript.liveTurnId, onLiveTurn]);
  useEffect(() => () => onLiveTurn?.(null, null), [onLiveTurn]);

  useEffect(() => {
    if (!running) {
      setSilentFor(null);
      return;
    }
    lastEvent.current = Date.now();
    const timer = setInterval(() => {
      const s = transcriptRef.current;
      const idle = Date.now() - lastEvent.current;
      const waiting = s.liveTurnId !== null && idle >= STALL_AFTER_MS && !busyElsewhere(s.items, s.liveTurnId);
      setSilentFor(waiting ? Math.floor(idle / 1000) : null);
    }, 1000);
    return () => clearInterval(timer);
  }, [running]);

  const unanswered = useRef<{ key: string; sessionId: string; ids: SubmitIds } | null>(null);
  const onSend = async (send: ComposerSend): Promise<boolean> => {
    // The engine may hold a message whose answer was lost: sent again unchanged, it goes to the same session under
    // the same ids, so that the engine takes it at most once.
    const key = JSON.stringify([sessionId, send.parts, send.delivery, send.modelRef, send.thinking]);
    const again = send.again && unanswered.current?.key === key ? unanswered.current : null;
    unanswered.current = null;
    let id = again?.sessionId ?? sessionId;
    if (!id) {
      const o = await sessionOpen(byId(workspace.workspace_id));
      id = o.session.session_id;
      createdHere.current = id;
    }
    const ids = again?.ids ?? newSubmitIds();
    let ack;
    try {
      ack = await submit(id, send.parts, {
        delivery: send.delivery,
        modelRef: send.modelRef ?? undefined,
        thinking: send.thinking === 'default' ? undefined : { mode: send.thinking },
        ids,
      });
    } catch (e) {
      unanswered.current = { key, sessionId: id, ids };
      throw e;
    }
    // The user turned to another session before the engine took the message: it belongs to the session it was
    // sent in, whose store shows it there again, and to nothing shown now.
    if (shownRef.current !== sessionId && (ack.status === 'accepted' || ack.status === 'duplicate')) return true;
    switch (ack.status) {
      case 'duplicate': {
        // The earlier attempt was taken: it shows once, where the store or the feed put it, or else as sent now.
        const sid = ack.submission_id;
        const shown =
          queuedRef.current.some((q) => q.submission_id === sid) ||
          transcriptRef.current.items.some((it) => it.kind === 'user' && (it.key === `s:${sid}` || it.submissionId === sid));
        if (!shown) {
          setSentCount((n) => n + 1);
          setTranscript((s) => addPendingUser(s, sid, echoParts(send)));
          if (sessionId) void reread(sessionId).catch(setError);
        }
        if (!sessionId) onSessionStarted(id);
        return true;
      }
      case 'accepted':
        awaiting.current = true;
        setSentCount((n) => n + 1);
        if (running) {
          setQueued((q) => [
            ...q,
            {
              submission_id: ack.submission_id,
              parts: echoParts(send),
              origin: 'user',
              delivery: send.delivery,
              queued_at: new Date().toISOString(),
            },
          ]);
        } else {
          setTranscript((s) => addPendingUser(s, ack.submission_id, echoParts(send)));
        }
        if (!sessionId) onSessionStarted(id);
        return true;
      case 'unsupported_input':
        throw new CommandError(
          'submit',
          null,
          t('composer.unsupported', {
            missing: ack.missing_capabilities.join(', '),
            models: ack.suggested_models.join(', '),
          }),
        );
      case 'rejected':
        throw new CommandError('submit', null, t('composer.rejected', { reason: ack.reason }));
    }
  };

  // A failed turn is sent again once: a second press (or a double click) would start a second turn.
  const retried = useRef(new Set<string>());
  const onRetry = (turnId: string) => {
    const parts = turnMessage(transcript.items, turnId);
    if (parts.length === 0 || retried.current.has(turnId)) return;
    retried.current.add(turnId);
    const text = textOf(parts);
    onSend({ parts: messageParts(parts), delivery: 'queue', modelRef: model, thinking: 'default' })
      .then(() => giveBack('', text))
      .catch((e) => {
        retried.current.delete(turnId);
        setError(e);
      });
  };

  // A stop the engine refuses because the turn is gone settles what is shown instead of failing.
  const onStop = () => {
    if (!transcript.liveTurnId) return;
    void cancelTurn(transcript.liveTurnId).catch((e) =>
      settleLive()
        .then((settled) => settled || setError(e))
        .catch(() => setError(e)),
    );
  };

  const onModel = (ref: string | null) => {
    setModel(ref);
    if (sessionId && ref) void sessionSetModel(sessionId, ref).catch(setError);
  };

  const onWithdraw = (id: string) =>
    void cancelSubmission(id)
      .then(() => setQueued((q) => q.filter((x) => x.submission_id !== id)))
      .catch(setError);

  const onRetarget = (id: string, delivery: Delivery) =>
    void retargetSubmission(id, delivery)
      .then(() => setQueued((q) => q.map((x) => (x.submission_id === id ? { ...x, delivery } : x))))
      .catch(setError);

  // The composer gets callbacks that never change and call the latest closures.
  const latest = useRef({ onSend, onStop, onModel, onWithdraw, onRetarget, onRetry });
  latest.current = { onSend, onStop, onModel, onWithdraw, onRetarget, onRetry };
  const stable = useMemo(
    () => ({
      onSend: (send: ComposerSend) => latest.current.onSend(send),
      onStop: () => latest.current.onStop(),
      onModel: (ref: string | null) => latest.current.onModel(ref),
      onWithdraw: (id: string) => latest.current.onWithdraw(id),
      onRetarget: (id: string, delivery: Delivery) => latest.current.onRetarget(id, delivery),
      onRetry: (turnId: string) => latest.current.onRetry(turnId),
    }),
    [],
  );

  // The suite reads when the view first showed after the page loaded.
  useEffect(() => {
    if (typeof performance !== 'undefined' && performance.getEntriesByName?.('vantro:session-view').length === 0) {
      performance.mark?.('vantro:session-view');
    }
  }, []);

  const usageTurn = transcript.liveTurnId ?? [...transcript.usage.keys()].pop();
  const usage = usageTurn ? transcript.usage.get(usageTurn) : undefined;
  const noModel = opened && !opened.model.models_configured;

  return (
    <section class="session-view" aria-label={opened?.session.title ? shownTitle(opened.session.title) : t('nav.sessions')}>
      <header class="session-head">
        <h1>{sessionId ? shownTitle(title || opened?.session.title) : t('sidebar.newSession')}</h1>
        {usage && <UsageLine usage={usage} />}
      </header>
      {stale && (
        <div class="notice info" role="status">
          {t('session.stale')}
          <button type="button" class="link" onClick={() => setStale(false)} aria-label={t('common.close')}>
            ×
          </button>
        </div>
      )}
      <ErrorBanner error={error} onClose={() => setError(null)} />
      {noModel && <div class="notice warn">{t('composer.noModel')}</div>}
      {!sessionId ? (
        <div class="empty">{t('session.none')}</div>
      ) : loading && transcript.items.length === 0 ? (
        <div class="empty">{t('app.loading')}</div>
      ) : (
        <VirtualList
          items={transcript.items}
          keyOf={keyOf}
          label={t('session.transcript')}
          busy={running}
          toEnd={sentCount}
          reveal={reveal}
          render={(item) => (
            <TranscriptRow item={item} sessionId={sessionId} onRetry={stable.onRetry} undone={undone.has(item.turnId)} />
          )}
          header={
            loadedTurns < totalTurns ? (
              <button type="button" class="load-older" onClick={() => void loadOlder()}>
                {t('session.loadOlder')}
              </button>
            ) : null
          }
        />
      )}
      {silentFor !== null && (
        <div class="notice info stall" role="status">
          <span>{t('session.waitingModel', { s: silentFor })}</span>
          <button type="button" class="small danger" onClick={stable.onStop}>
            {t('composer.stop')}
          </button>
        </div>
      )}
      {viewing && <FileViewer file={viewing} onClose={() => setViewing(null)} />}
      <Composer
        running={running}
        models={models}
        model={model}
        queued={queued}
        draft={draft}
        onSend={stable.onSend}
        onStop={stable.onStop}
        onModel={stable.onModel}
        onWithdraw={stable.onWithdraw}
        onRetarget={stable.onRetarget}
      />
    </section>
  );
}
