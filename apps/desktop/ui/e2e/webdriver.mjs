// A minimal W3C WebDriver client for WebKitWebDriver (no dependencies).
export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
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

  click(el) {
    return this.cmd('POST', this.s(`/element/${el}/click`), {});
  }

  type(el, text) {
    return this.cmd('POST', this.s(`/element/${el}/value`), { text });
  }

  screenshot() {
    return this.cmd('GET', this.s('/screenshot'));
  }

  async waitFor(script, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const v = await this.exec(script);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  quit() {
    return this.session ? this.cmd('DELETE', this.s('')) : null;
  }
}
