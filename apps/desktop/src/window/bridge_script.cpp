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
  const parse = (text) => (text === "" ? null : JSON.parse(text));
  // The slices of a long text, which the next entry without a text of its own takes up.
  let slices = [];
  const textOf = (text) => {
    if (text !== null) return text;
    const whole = slices.join("");
    slices = [];
    return whole;
  };
  const settle = (id, ok, text) => {
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (ok) waiting.resolve(parse(text)); else waiting.reject(parse(text));
  };
  // Looked up per message: a channel closed by an earlier message of the same batch gets none of the rest.
  const push = (id, text) => {
    const channel = channels.get(id);
    if (channel) channel.onMessage(parse(text));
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
      // Replies ([0, id, ok, text]) and channel messages ([1, channel, text]) in the order they came; one
      // handler's failure costs the others nothing.
      __slice(text) {
        slices.push(text);
      },
      __batch(entries) {
        for (const entry of entries) {
          try {
            if (entry[0] === 0) settle(entry[1], entry[2], textOf(entry[3])); else push(entry[1], textOf(entry[2]));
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
