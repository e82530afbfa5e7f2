// A minimal W3C WebDriver client for WebKitWebDriver (no dependencies).
export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  // `timeoutMs` ends the wait for an answer with a TimeoutError; without it the driver's own limits apply.
  async cmd(method, path, body, timeoutMs) {
    if (process.env.WEBDRIVER_TRACE) console.error(`> ${method} ${path} ${body === undefined ? '' : JSON.stringify(body).slice(0, 200)}`);
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: timeoutMs === undefined ? undefined : AbortSignal.timeout(timeoutMs),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  async start(capabilities) {
    const value = await this.cmd('POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    this.session = value.sessionId;
    return value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  go(url) {
    return this.cmd('POST', this.s('/url'), { url });
  }

  exec(script, args = []) {
    return this.cmd('POST', this.s('/execute/sync'), { script, args });
  }

  execAsync(script, args = []) {
    return this.cmd('POST', this.s('/execute/async'), { script, args });
  }

  async find(css) {
    const v = await this.cmd('POST', this.s('/element'), { using: 'css selector', value: css });
    return Object.values(v)[0];
  }

  async findAll(css) {
    const list = await this.cmd('POST', this.s('/elements'), { using: 'css selector', value: css });
    return list.map((v) => Object.values(v)[0]);
  }

  text(el) {
    return this.cmd('GET', this.s(`/element/${el}/text`));
  }

  clear(el) {
    return this.cmd('POST', this.s(`/element/${el}/clear`), {});
  }

  refresh() {
    return this.cmd('POST', this.s('/refresh'), {});
  }

  alertText() {
    return this.cmd('GET', this.s('/alert/text'));
  }

  acceptAlert() {
    return this.cmd('POST', this.s('/alert/accept'), {});
  }

  click(el) {
    return this.cmd('POST', this.s(`/element/${el}/click`), {});
  }

  type(el, text) {
    return this.cmd('POST', this.s(`/element/${el}/value`), { text });
  }

  // Presses the keys together (a modifier first) and lets them go, wherever the focus is.
  async keys(chord) {
    const down = chord.map((value) => ({ type: 'keyDown', value }));
    const up = [...chord].reverse().map((value) => ({ type: 'keyUp', value }));
    await this.cmd('POST', this.s('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] });
  }

  // Commands go to the document of the frame element `el` until `parentFrame`.
  frame(el) {
    return this.cmd('POST', this.s('/frame'), { id: { 'element-6066-11e4-a52e-4f735466cecf': el } });
  }

  parentFrame() {
    return this.cmd('POST', this.s('/frame/parent'), {});
  }

  screenshot(timeoutMs) {
    return this.cmd('GET', this.s('/screenshot'), undefined, timeoutMs);
  }

  windowRect() {
    return this.cmd('GET', this.s('/window/rect'));
  }

  setWindowRect(rect) {
    return this.cmd('POST', this.s('/window/rect'), rect);
  }

  async waitFor(script, timeoutMs = 10000, args = []) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const v = await this.exec(script, args);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  quit() {
    return this.session ? this.cmd('DELETE', this.s('')) : null;
  }
}
