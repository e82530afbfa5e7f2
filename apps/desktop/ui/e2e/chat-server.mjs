// A scripted model provider on loopback for the end-to-end suite: POST /v1/chat/completions answers with
// the chat-completions stream, one scripted reply per request in order (the same wire the engine's own
// tests script in C++). A reply's events are written apart, so the window sees the answer stream in.
import { createServer } from 'node:http';

const event = (json) => `data: ${JSON.stringify(json)}\n\n`;
const delta = (d, finish = null) => event({ choices: [{ index: 0, delta: d, ...(finish ? { finish_reason: finish } : {}) }] });

export const sse = {
  text: (content) => delta({ content }),
  toolCall: (index, id, name, args) =>
    delta({ tool_calls: [{ index, id, type: 'function', function: { name, arguments: JSON.stringify(args) } }] }),
  finish: (reason) => delta({}, reason),
  usage: (input, output) => event({ choices: [], usage: { prompt_tokens: input, completion_tokens: output } }),
  done: () => 'data: [DONE]\n\n',
};

// A long answer streamed one token (a word or a space-led word) per event: paragraphs, a list and a code block.
export function tokens(count) {
  const words = [];
  for (let i = 0; i < count; i++) {
    if (i % 120 === 60) words.push('\n\n```js\nconst x = ' + i + ';\n```\n\n');
    else if (i % 40 === 0) words.push('\n\n- item ' + i);
    else words.push(` word${i}`);
  }
  return [...words.map(sse.text), sse.finish('stop'), sse.usage(100, count), sse.done()];
}

// A whole answer streamed in pieces of a few words.
export function answer(text, { input = 100, output = 10 } = {}) {
  const pieces = text.match(/\S+\s*/g) ?? [text];
  return [...pieces.map(sse.text), sse.finish('stop'), sse.usage(input, output), sse.done()];
}

// An answer that calls one tool.
export function call(id, name, args, { input = 100, output = 10 } = {}) {
  return [sse.toolCall(0, id, name, args), sse.finish('tool_calls'), sse.usage(input, output), sse.done()];
}

// Event i is due `i * gapMs` after the first: timers fire late, so each write sends every event that is due
// by then, and the rate holds to the schedule instead of drifting with each timer's delay.
async function paced(res, events, gapMs) {
  const started = performance.now();
  let next = 0;
  while (next < events.length) {
    if (res.destroyed) return;
    const due = Math.min(events.length, Math.floor((performance.now() - started) / gapMs) + 1);
    res.write(events.slice(next, Math.max(due, next + 1)).join(''));
    next = Math.max(due, next + 1);
    const wait = next * gapMs - (performance.now() - started);
    if (next < events.length) await new Promise((r) => setTimeout(r, Math.max(0, wait)));
  }
}

export class ChatServer {
  constructor({ gapMs = 40 } = {}) {
    this.gapMs = gapMs;
    this.replies = [];
    this.bodies = [];
    this.server = createServer((req, res) => this.#serve(req, res));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    return `http://127.0.0.1:${this.server.address().port}/v1`;
  }

  // One reply: the events of a stream, or { status, body, headers } for an HTTP failure; `gapMs` paces this one.
  // With `holdAt` the stream stops after that many events until the returned `release` is called (so a step
  // acts while the answer is surely still streaming); `asked` resolves when the request for it came.
  push(reply, { gapMs = this.gapMs, holdAt = null } = {}) {
    let release = () => undefined;
    const held = holdAt === null ? null : new Promise((r) => (release = r));
    let asked = () => undefined;
    const requested = new Promise((r) => (asked = r));
    this.replies.push({ reply, gapMs, holdAt, held, asked });
    return { release, requested };
  }

  // Requests that found no scripted reply would fail the turn; the suite checks that none was left.
  pending() {
    return this.replies.length;
  }

  stop() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  #serve(req, res) {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      if (req.method !== 'POST' || req.url !== '/v1/chat/completions') {
        res.writeHead(404).end();
        return;
      }
      this.bodies.push(body);
      const { reply, gapMs, holdAt, held, asked } = this.replies.shift() ?? {
        reply: { status: 500, body: { error: { message: 'no reply scripted' } } },
      };
      asked?.();
      if (!Array.isArray(reply)) {
        res.writeHead(reply.status, { 'content-type': 'application/json', ...reply.headers }).end(JSON.stringify(reply.body));
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      if (held) {
        await paced(res, reply.slice(0, holdAt), gapMs);
        await held;
        await paced(res, reply.slice(holdAt), gapMs);
      } else {
        await paced(res, reply, gapMs);
      }
      if (!res.destroyed) res.end();
    });
  }
}
