import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { BackendInfo, ConfigView, DesktopPrefs, SessionSummary, WorkspaceSummary } from '../ipc/records';
import { desktopWindowTheme, saveDesktopLastSession, saveDesktopPrefs, type LastSession } from '../ipc/commands/desktop';
import { configGet } from '../ipc/commands/config';
import { byId } from '../ipc/commands/workspaces';
import { sessionList } from '../ipc/commands/sessions';
import { subscribeNotices, type Subscription } from '../ipc/commands/subscriptions';
import { loadLocale, localeOf, setLocale, t, type Locale } from '../i18n';
import { applyTheme, themeOf, type Theme } from './theme';
import { useSidebarFold } from './sidebarFold';
import { ErrorBanner } from '../views/common/ErrorBanner';
import { RemoteStatus } from './RemoteStatus';
import { remoteReason } from '../i18n/remoteReasons';
import { CommandError, isConnectionError } from '../ipc/errors';
import { Toasts } from '../views/common/Toasts';
import { WorkspaceList } from '../views/sidebar/WorkspaceList';
import { SessionList } from '../views/sidebar/SessionList';
import { TasksPanel } from '../views/sidebar/TasksPanel';
import { SessionView } from '../views/session/SessionView';
import type { ModelChoice } from '../views/session/Composer';
import type { SearchTarget } from '../views/session/searchTarget';
import type { CheckpointStatus } from '../ipc/stream';
import { FirstRun } from './FirstRun';
import { loadRenderer } from '../markdown/lazy';
import { takeStartReads } from './startReads';
import { lazyView } from './lazyView';

const settings = lazyView(() => import('../views/settings/SettingsView').then((m) => m.SettingsView));
const timeline = lazyView(() => import('../views/timeline/TimelineView').then((m) => m.TimelineView));
const SettingsView = settings.View;
const TimelineView = timeline.View;
// How often the sessions are read again while the daemon cannot be reached.
const RECONNECT_READ_MS = 1000;
const NO_SESSIONS: SessionSummary[] = [];

type View = 'session' | 'timeline' | 'settings';

export function modelChoices(config: ConfigView | null): ModelChoice[] {
  if (!config) return [];
  return config.providers.flatMap((p) =>
    p.models.map((m) => ({ ref: `${p.provider_id}:${m.model_id}`, label: m.display_name || m.model_id })),
  );
}

interface ShownLive {
  sessionId: string;
  turnId: string | null;
}

// The list as read, with the open session's running turn taken from its transcript.
export function withShownLive(sessions: SessionSummary[], shown: ShownLive | null): SessionSummary[] {
  if (!shown) return sessions;
  return sessions.map((s) =>
    s.session_id !== shown.sessionId || (s.live_turn_id ?? null) === shown.turnId ? s : { ...s, live_turn_id: shown.turnId ?? undefined },
  );
}

export function App() {
  const [backend, setBackend] = useState<BackendInfo | null>(null);
  const [prefs, setPrefs] = useState<DesktopPrefs>({ theme: 'system', locale: 'zh-CN', onboardingCompleted: false });
  const [locale, setLoc] = useState<Locale>('zh-CN');
  const [workspaces, setWorkspaces] = useState<WorkspaceSummary[]>([]);
  const [sidebarFolded, toggleSidebar] = useSidebarFold();
  // A fold hides whatever in the sidebar had the focus; the toggle, still shown, takes it rather than the page.
  const sidebarToggle = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    const toggle = sidebarToggle.current;
    const focused = document.activeElement;
    if (sidebarFolded && toggle && focused !== toggle && toggle.parentElement?.contains(focused)) toggle.focus();
  }, [sidebarFolded]);
  const [workspace, setWorkspace] = useState<WorkspaceSummary | null>(null);
  // The last list read, with the workspace it was read for: when the read for a newly chosen workspace fails,
  // the previous workspace's list must not show under the new one.
  const [listed, setListed] = useState<{ workspaceId: string | null; sessions: SessionSummary[] }>({ workspaceId: null, sessions: [] });
  const sessions = listed.workspaceId !== null && listed.workspaceId === workspace?.workspace_id ? listed.sessions : NO_SESSIONS;
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [target, setTarget] = useState<SearchTarget | null>(null);
  const [view, setView] = useState<View>('session');
  const [config, setConfig] = useState<ConfigView | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [ready, setReady] = useState(false);
  const [setupLater, setSetupLater] = useState(false);
  const [noticeRevision, setNoticeRevision] = useState(0);
  const [board, setBoard] = useState<Map<string, CheckpointStatus>>(() => new Map());
  // The open session's running turn as its transcript shows it; the list's read comes later and is older.
  const [shownLive, setShownLive] = useState<ShownLive | null>(null);
  const onLiveTurn = useCallback(
    (id: string | null, turnId: string | null) =>
      setShownLive((s) => (id === null ? null : s?.sessionId === id && s.turnId === turnId ? s : { sessionId: id, turnId })),
    [],
  );
  const workspaceRef = useRef<WorkspaceSummary | null>(null);
  workspaceRef.current = workspace;
  // The session shown before the last exit, opened again once its workspace's list holds it; until that is
  // settled nothing is noted, so that the start's empty view does not forget it.
  const reopen = useRef<LastSession | null>(null);
  const [reopened, setReopened] = useState(false);

  // Only the latest read is shown, list or failure: an older one answering last would bring back a turn that has
  // ended, or an error the newer read did not meet.
  const sessionReads = useRef(0);
  const reloadSessions = useCallback(async () => {
    const ws = workspaceRef.current;
    const read = ++sessionReads.current;
    if (!ws) return setListed({ workspaceId: null, sessions: [] });
    try {
      const list = await sessionList(byId(ws.workspace_id));
      if (read === sessionReads.current) setListed({ workspaceId: ws.workspace_id, sessions: list });
      return list;
    } catch (e) {
      if (read === sessionReads.current) setError(e);
    }
  }, []);

  // While the banner says the daemon could not be reached, the list is read again each second: the first read
  // that works takes every banner about the connection away.
  useEffect(() => {
    if (!isConnectionError(error)) return;
    const timer = setInterval(() => void reloadSessions(), RECONNECT_READ_MS);
    return () => clearInterval(timer);
  }, [error, reloadSessions]);

  // Taken as the app first renders, not after its first frame: the front end is ready only once they answer.
  useLayoutEffect(() => {
    // Nothing is drawn until the language, the theme and the workspaces are known: a first frame in the
    // wrong language or with the wrong screen would flash before the right one.
    const reads = takeStartReads();
    const info = reads.info.then(
      (b) => (setBackend(b), b),
      (e) => (setError(e), null),
    );
    const stored = reads.prefs.then(
      (p) => p,
      () => null,
    );
    const last = reads.last.catch(() => null);
    const listed = Promise.all([reads.workspaces, last]).then(
      ([list, note]) => {
        setWorkspaces(list);
        const noted = note ? list.find((w) => w.workspace_id === note.workspace_id) : undefined;
        if (noted) reopen.current = note;
        else setReopened(true);
        if (list.length > 0 && !workspaceRef.current) setWorkspace(noted ?? list[0]);
      },
      (e) => {
        setError(e);
        setReopened(true);
      },
    );
    // The language's table is fetched as soon as the language is known, while the workspaces may still be read.
    // A table that could not be fetched leaves the window in the language the page holds, not blank.
    const language = Promise.all([info, stored]).then(([b, p]) => {
      const loc = localeOf(p?.locale, b?.locale);
      return loadLocale(loc).then(
        () => loc,
        (): Locale => 'zh-CN',
      );
    });
    void Promise.all([language, stored, listed]).then(([loc, p]) => {
      if (p) setPrefs(p);
      setLocale(loc);
      setLoc(loc);
      applyTheme(themeOf(p?.theme ?? 'system'));
      setReady(true);
    });
    configGet().then(setConfig).catch(() => undefined);

    // Notices only say that something changed; the lists are read again, at most once per short while.
    let timer: ReturnType<typeof setTimeout> | null = null;
    let sub: Subscription | null = null;
    let live = true;
    // A whole board comes as one record a folder in one batch: copying the map once per record would take
    // time growing with the square of the folders.
    const arrived = new Map<string, CheckpointStatus>();
    const takeArrived = () => {
      const entries = [...arrived.values()];
      arrived.clear();
      setBoard((b) => {
        const next = new Map(b);
        for (const entry of entries) next.set(entry.key, entry);
        return next;
      });
    };
    subscribeNotices((m) => {
      if (m.kind === 'checkpoint_status') {
        if (arrived.size === 0) queueMicrotask(takeArrived);
        arrived.set(m.status.key, m.status);
        return;
      }
      if (m.kind === 'snapshot') return;
      if (m.kind === 'event' && m.event.change === 'interaction_pending') return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        void reloadSessions();
        setNoticeRevision((n) => n + 1);
      }, 150);
    })
      .then((s) => {
        if (!live) return void s.close();
        sub = s;
        // A turn that ended before the subscription opened sent its notice to no one: the list read
        // before then may still show it running.
        void reloadSessions();
      })
      .catch(() => undefined);
    const media = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
    const onMedia = () => document.documentElement.dataset.themePref === 'system' && applyTheme('system');
    media?.addEventListener?.('change', onMedia);
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
      void sub?.close();
      media?.removeEventListener?.('change', onMedia);
    };
  }, [reloadSessions]);

  useEffect(() => {
    setSessionId(null);
    const note = reopen.current;
    reopen.current = null;
    void reloadSessions().then((list) => {
      if (note && note.workspace_id === workspaceRef.current?.workspace_id && list?.some((s) => s.session_id === note.session_id))
        setSessionId(note.session_id);
      if (note) setReopened(true);
    });
  }, [workspace?.workspace_id, reloadSessions]);

  useEffect(() => {
    if (!reopened || !workspace) return;
    saveDesktopLastSession(workspace.workspace_id, sessionId ?? '').catch(() => undefined);
  }, [reopened, workspace?.workspace_id, sessionId]);

  // After the first frame that shows the app: the renderer is fetched and taken through its paths once the
  // page has drawn what it waited for, not while the engine's first answers are being drawn. Only with a folder
  // open, where answers can show: until then the window holds none of it.
  const answersCanShow = ready && !!workspace;
  useEffect(() => {
    if (!answersCanShow) return;
    requestAnimationFrame(() => setTimeout(() => void loadRenderer().then((m) => m.warmRenderer()), 0));
  }, [answersCanShow]);
  // The other views' scripts, fetched once the first frame is drawn, so that their tab opens at once.
  useEffect(() => {
    if (!ready) return;
    requestAnimationFrame(() => setTimeout(() => void Promise.all([settings.preload(), timeline.preload()]), 0));
  }, [ready]);

  const theme = themeOf(prefs.theme);
  document.documentElement.dataset.themePref = theme;

  const savePrefs = (next: DesktopPrefs) => {
    setPrefs(next);
    saveDesktopPrefs(next).catch(setError);
  };

  const onTheme = (th: Theme) => {
    applyTheme(th);
    desktopWindowTheme(th).catch(() => undefined);
    savePrefs({ ...prefs, theme: th });
  };

  // The last language chosen: a table that arrives after another choice was made is not applied.
  const chosenLocale = useRef<Locale | null>(null);
  const onLocale = (loc: Locale) => {
    chosenLocale.current = loc;
    savePrefs({ ...prefs, locale: loc });
    void loadLocale(loc).then(() => {
      if (chosenLocale.current !== loc) return;
      setLocale(loc);
      setLoc(loc);
    });
  };

  const onOpened = (ws: WorkspaceSummary) => {
    setWorkspaces((list) => [ws, ...list.filter((w) => w.workspace_id !== ws.workspace_id)]);
    setWorkspace(ws);
    setView('session');
  };

  // On the window, not the app's element: once a view goes, the focus it held falls back to the page's body,
  // and the shortcuts must still work from there.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const target: Record<string, View> = { '1': 'session', '2': 'timeline', ',': 'settings' };
      const next = target[e.key];
      if (next) {
        e.preventDefault();
        setView(next);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  const unavailable = backend?.mode === 'unavailable';
  if (!ready) return <div class="app starting" aria-busy="true" />;
  // No provider can answer yet: the first thing to do is to set one up.
  const needsProvider = !!config && !unavailable && !config.providers.some((p) => p.has_credential && p.models.length > 0);

  return (
    <div class={sidebarFolded ? 'app sidebar-folded' : 'app'} lang={locale}>
      <nav class="sidebar" aria-label={t('sidebar.workspaces')}>
        <button
          type="button"
          class="small sidebar-toggle"
          ref={sidebarToggle}
          aria-expanded={!sidebarFolded}
          aria-label={t(sidebarFolded ? 'sidebar.unfold' : 'sidebar.fold')}
          title={t(sidebarFolded ? 'sidebar.unfold' : 'sidebar.fold')}
          onClick={toggleSidebar}
        >
          {sidebarFolded ? '»' : '«'}
        </button>
        <div class="tabs" role="tablist">
          {(['session', 'timeline', 'settings'] as const).map((v) => (
            <button key={v} type="button" role="tab" aria-selected={view === v} class={view === v ? 'tab active' : 'tab'} onClick={() => setView(v)}>
              {t(v === 'session' ? 'nav.sessions' : v === 'timeline' ? 'nav.timeline' : 'nav.settings')}
            </button>
          ))}
        </div>
        <WorkspaceList
          workspaces={workspaces}
          selectedId={workspace?.workspace_id ?? null}
          onSelect={(ws) => setWorkspace(ws)}
          onOpened={onOpened}
          engineAbsent={unavailable}
        />
        {workspace && (
          <SessionList
            workspace={workspace}
            sessions={withShownLive(sessions, shownLive)}
            selectedId={sessionId}
            onSelect={(id, hit) => {
              // Choosing a session (or a new one) is choosing to go on: the setup page gives way.
              setSetupLater(true);
              setTarget(
                id && hit ? { sessionId: id, turnSeq: hit.turn_seq, kind: hit.kind, snippet: hit.snippet, token: Date.now() } : null,
              );
              setSessionId(id);
              setView('session');
            }}
            onChanged={() => void reloadSessions()}
          />
        )}
        {workspace && <TasksPanel workspaceId={workspace.workspace_id} revision={noticeRevision} />}
      </nav>
      <main class="main">
        {unavailable && (
          <div class="notice warn engine-absent" role="alert">
            {t('app.unavailable')}
            {backend?.error ? `: ${remoteReason(backend.error)}` : ''}
            <div>{t('app.unavailableDo')}</div>
          </div>
        )}
        <RemoteStatus backend={backend} />
        {/* Without an engine every read fails alike: the notice above already says why. */}
        <ErrorBanner error={unavailable && error instanceof CommandError && error.code === 'engine_not_wired' ? null : error} onClose={() => setError(null)} />
        {needsProvider && !setupLater && view !== 'settings' ? (
          <FirstRun
            config={config}
            onConfig={(c) => {
              setConfig(c);
              // A provider added here finishes the setup: on to the workspace and its sessions.
              if (c.providers.length > (config?.providers.length ?? 0)) {
                setSetupLater(true);
                setView('session');
              }
            }}
            onLater={() => setSetupLater(true)}
          />
        ) : view === 'settings' ? (
          <SettingsView backend={backend} workspaceId={workspace?.workspace_id ?? null} workspaceRoot={workspace?.root ?? null} theme={theme} locale={locale} onTheme={onTheme} onLocale={onLocale} onConfig={setConfig} />
        ) : !workspace ? (
          // Without an engine no folder can be opened: the notice above says why instead.
          !unavailable && <div class="empty">{t('sidebar.noWorkspaces')}</div>
        ) : view === 'timeline' ? (
          <TimelineView workspace={workspace} sessionId={sessionId} board={board} />
        ) : (
          <SessionView
            key={workspace.workspace_id}
            workspace={workspace}
            sessionId={sessionId}
            title={sessions.find((s) => s.session_id === sessionId)?.title ?? null}
            models={modelChoices(config)}
            target={target}
            onLiveTurn={onLiveTurn}
            onSessionStarted={(id) => {
              setSessionId(id);
              void reloadSessions();
            }}
          />
        )}
      </main>
      <Toasts />
    </div>
  );
}
