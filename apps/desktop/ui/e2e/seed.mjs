// Writes a long session straight into the program's state database, as many turns as it takes to reach the
// asked number of entries, each a copy of the session's first turn under new identifiers. The program keeps
// running: SQLite lets another process write while it waits for its lock.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';

export function findStateDb(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isFile() && entry.name === 'state.db') return path;
    if (entry.isDirectory() && entry.name !== 'project') {
      const found = findStateDb(path);
      if (found) return found;
    }
  }
  return null;
}

function sql(db, text) {
  const r = spawnSync('sqlite3', ['-batch', '-bail', db], { input: `.timeout 20000\n${text}`, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3 failed: ${r.stderr || r.error}`);
  return r.stdout.trim();
}

const uuid = "lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-a' || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)))";

// The session whose first message contains `marker`; answers how many entries it holds afterwards.
export function seedLongSession(db, marker, entries) {
  const quoted = `'%${marker.replace(/'/g, "''")}%'`;
  const sid = sql(db, `SELECT session_id FROM session_entry WHERE data LIKE ${quoted} LIMIT 1;`);
  if (!sid) throw new Error(`no session holds ${marker}`);
  const perTurn = Number(sql(db, `SELECT COUNT(*) FROM session_entry WHERE session_id = '${sid}' AND turn_seq = (SELECT MIN(turn_seq) FROM session_entry WHERE session_id = '${sid}');`));
  const turns = Math.ceil(entries / perTurn) - 1;
  sql(
    db,
    `BEGIN IMMEDIATE;
     CREATE TEMP TABLE seed_turn (i INTEGER PRIMARY KEY, tid TEXT NOT NULL);
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${turns}) INSERT INTO seed_turn SELECT i, ${uuid} FROM n;
     CREATE TEMP TABLE seed_base AS SELECT *, ROW_NUMBER() OVER (ORDER BY seq) AS rank FROM session_entry
       WHERE session_id = '${sid}' AND turn_seq = (SELECT MIN(turn_seq) FROM session_entry WHERE session_id = '${sid}');
     CREATE TEMP TABLE seed_max AS SELECT MAX(seq) AS s, MAX(turn_seq) AS ts FROM session_entry WHERE session_id = '${sid}';
     INSERT INTO session_entry (entry_id, session_id, seq, turn_seq, turn_id, round_id, kind, data, native, source, created_at, display, round_seq)
       SELECT ${uuid}, b.session_id, m.s + (t.i - 1) * ${perTurn} + b.rank, m.ts + t.i,
              t.tid, b.round_id, b.kind, b.data, b.native, b.source, b.created_at, b.display, b.round_seq
       FROM seed_turn t JOIN seed_base b JOIN seed_max m ORDER BY t.i, b.rank;
     COMMIT;`,
  );
  return { sessionId: sid, entries: Number(sql(db, `SELECT COUNT(*) FROM session_entry WHERE session_id = '${sid}';`)), perTurn };
}
