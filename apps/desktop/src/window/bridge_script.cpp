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
      __settle(id, ok, text) {
        const waiting = pending.get(id);
        if (!waiting) return;
        pending.delete(id);
        if (ok) waiting.resolve(parse(text)); else waiting.reject(parse(text));
      },
      __push(id, text) {
        const channel = channels.get(id);
        if (channel) channel.onMessage(parse(text));
      },
    }),
  });
})();)JS";
  return script;
}

}  // namespace vantro::desktop
