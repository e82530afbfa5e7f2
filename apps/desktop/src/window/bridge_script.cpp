// The page side of the command bridge.
#include "bridge_script.hpp"

namespace vantro::desktop {

std::string bridge_script(const std::string& token) {
  std::string script = R"JS((() => {
  const token = ")JS";
  script += token;
  script += R"JS(";
  const post = (message) => window.webkit.messageHandlers.vantro.postMessage(JSON.stringify(message));
  const pending = new Map();
  const channels = new Map();
  let nextId = 1;
  let nextChannel = 1;
  class Channel {
    constructor(onMessage) {
      this.id = nextChannel++;
      this.onMessage = onMessage;
      channels.set(this.id, this);
    }
    toJSON() { return { __channel: this.id }; }
    close() { channels.delete(this.id); }
  }
  // Long texts on their way, by number: slices of the text, and the pieces of each of its long strings,
  // which the text names as "\udbff\udbff" and the string's index (a text with such a string of its own, or
  // a long key, goes whole).
  const streams = new Map();
  const streamOf = (n) => {
    let stream = streams.get(n);
    if (!stream) streams.set(n, (stream = { slices: [], pieces: [] }));
    return stream;
  };
  const named = (value) => typeof value === "string" && value.charCodeAt(0) === 0xdbff && value.charCodeAt(1) === 0xdbff;
  const parse = (text, n) => {
    if (n === undefined) return text === "" ? null : JSON.parse(text);
    const stream = streams.get(n) || { slices: [], pieces: [] };
    streams.delete(n);
    const whole = text === null ? stream.slices.join("") : text;
    if (stream.pieces.length === 0) return whole === "" ? null : JSON.parse(whole);
    const pieces = stream.pieces.map((parts) => parts.join(""));
    return JSON.parse(whole, (key, value) => (named(value) ? pieces[Number(value.slice(2))] : value));
  };
  const settle = (id, ok, text, n) => {
    const waiting = pending.get(id);
    if (!waiting) {
      streams.delete(n);
      return;
    }
    pending.delete(id);
    if (ok) waiting.resolve(parse(text, n)); else waiting.reject(parse(text, n));
  };
  // Looked up per message: a channel closed by an earlier message of the same batch gets none of the rest.
  const push = (id, text, n) => {
    const channel = channels.get(id);
    if (channel) channel.onMessage(parse(text, n)); else streams.delete(n);
  };
  Object.defineProperty(window, "vantro", {
    value: Object.freeze({
      Channel,
      invoke(command, args) {
        const id = nextId++;
        return new Promise((resolve, reject) => {
          pending.set(id, { resolve, reject });
          post({ token, id, command, args: args === undefined ? {} : args });
        });
      },
      __slice(n, text) {
        streamOf(n).slices.push(text);
      },
      __piece(n, index, text) {
        const pieces = streamOf(n).pieces;
        (pieces[index] || (pieces[index] = [])).push(text);
      },
      // Replies ([0, id, ok, text]) and channel messages ([1, channel, text]) in the order they came, a long
      // one with the number of what came before it in slices and pieces (its text null when all of it did);
      // one handler's failure costs the others nothing.
      __batch(entries) {
        for (const entry of entries) {
          try {
            if (entry[0] === 0) settle(entry[1], entry[2], entry[3], entry[4]); else push(entry[1], entry[2], entry[3]);
          } catch (error) {
            setTimeout(() => { throw error; });
          }
        }
      },
    }),
  });
})();)JS";
  return script;
}

}  // namespace vantro::desktop
