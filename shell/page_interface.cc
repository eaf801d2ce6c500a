/*
 * Builds the script text that a page runs to reach the native side, by filling four placeholders
 * in a fixed template. In the running script a call goes out as JSON through the message port, and
 * its promise settles with the reply. Bulk bytes skip that port and travel by fetch to addresses
 * under /.shell/, with the secret in a header instead of the body. Batches from the native side
 * come in through `__receive`, which hands each message to the callback registered under its
 * channel id.
 */
#include "shell/page_interface.h"

#include <string>

#include "shell/facilities/fs.h"
#include "shell/facilities/http.h"

namespace shell {

namespace {

// Does nothing in a subframe, where `__shell` already exists, or without the message port. It has
// to run before the page's own scripts, since postMessage, fetch and the typed-array getters are
// taken once here and not looked up again. A Channel inside `args` turns into {"__channel__":1}
// through toJSON; ids count up and are not reused, and the map holds a channel until close(),
// after which messages for its id are dropped. `rid >>> 0` forces an unsigned 32-bit number, so -1
// would be asked for as 4294967295.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.top !== window || window.__shell) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers[@HANDLER@];
  if (!port) return;
  const post = port.postMessage.bind(port);
  const load = window.fetch.bind(window);
  const secret = @SECRET@;
  const channels = new Map();
  let nextChannel = 1;
  const text = (e) => (e && typeof e === "object" && "message" in e ? String(e.message) : String(e));

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannel++;
      this.onmessage = typeof onmessage === "function" ? onmessage : null;
      channels.set(this.#id, this);
    }
    get id() { return this.#id; }
    close() { channels.delete(this.#id); }
    toJSON() { return { __channel__: this.#id }; }
  }

  function invoke(name, args) {
    let body;
    try {
      // The secret first: the bridge reads it before anything else.
      body = JSON.stringify({ secret, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return post(body).then(
      (reply) => {
        if (typeof reply === "string") return JSON.parse(reply);
        if (reply && typeof reply.error === "string") throw reply.error;
        return null;
      },
      (e) => { throw text(e); });
  }

  // The next part of a large response body of the HTTP facility, as bytes
  // through the own scheme: { bytes, end } (end: the body ended with these
  // bytes), or a rejection with the refusal's or the failure's text.
  function readPart(rid) {
    const address = "/.shell/http-body/" + String(rid >>> 0);
    return load(address, { headers: { "X-Shell-Secret": secret }, cache: "no-store" }).then(
      async (response) => {
        if (response.status !== 200) throw await response.text();
        const end = response.headers.get("X-Shell-End") === "1";
        return { bytes: new Uint8Array(await response.arrayBuffer()), end };
      },
      (e) => { throw text(e); });
  }

  // The bytes of a typed array as a fresh Uint8Array over the same memory,
  // read through the engine's own getters (taken before any page script
  // ran, so a page cannot stand in for them); null for anything else. The
  // engine hands such a body over as the bytes themselves, where a Blob, a
  // form or a stream would reach the native side as references it cannot
  // read.
  const U8 = Uint8Array;
  const typed = Object.getPrototypeOf(U8.prototype);
  const getter = (name) => Object.getOwnPropertyDescriptor(typed, name).get;
  const [bufferOf, offsetOf, lengthOf] = ["buffer", "byteOffset", "byteLength"].map(getter);
  const call = Function.prototype.call.bind(Function.prototype.call);
  function ownBytes(bytes) {
    try {
      return new U8(call(bufferOf, bytes), call(offsetOf, bytes), call(lengthOf, bytes));
    } catch (e) {
      return null;
    }
  }

  // Bytes handed to the native side through the own scheme, no Base64, no
  // JSON: resolves once they are taken, or rejects with the refusal's or the
  // failure's text. Bytes over `most` are refused here, before anything is
  // handed over, as the native side would refuse them.
  function hand(address, bytes, most) {
    const body = ownBytes(bytes);
    if (!body) return Promise.reject("The bytes to hand over must be a Uint8Array.");
    const size = call(lengthOf, body);
    if (size > most)
      return Promise.reject("request body is larger than the limit of " + most + " bytes");
    const headers = { "X-Shell-Secret": secret, "X-Shell-Length": "" + size };
    return load(address, { method: "POST", headers, body, cache: "no-store" }).then(
      async (response) => {
        if (response.status !== 200) throw await response.text();
      },
      (e) => { throw text(e); });
  }

  // Bytes added to the body of a request prepared (`http.fetch`) and not yet sent.
  const writePart = (rid, bytes) =>
    hand("/.shell/http-request-body/" + String(rid >>> 0), bytes, @MAX_REQUEST_BODY@);

  // A file written with `bytes` (appended to them with `append`), as the
  // file facility's `fs.write_file` writes it.
  const writeFile = (path, bytes, append) =>
    hand("/.shell/file-write?path=" + encodeURIComponent(String(path)) + (append ? "&append=1" : ""),
         bytes, @MAX_FILE_BYTES@);

  // One batch from the native side, two JSON texts: the messages, each
  // [channel, message] or [channel, message, k] for a message whose payload
  // is payloads[k] (one value for every message that shares it). Nothing is
  // kept once each callback has run.
  function receive(messages, payloads) {
    const shared = payloads ? JSON.parse(payloads) : [];
    for (const [id, message, k] of JSON.parse(messages)) {
      if (k !== undefined && message && typeof message === "object") message.payload = shared[k];
      const channel = channels.get(id);
      if (!channel || !channel.onmessage) continue;
      try { channel.onmessage(message); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, "__shell", {
    value: Object.freeze({ invoke, readPart, writePart, writeFile, Channel, __receive: receive }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

// Returns `s` with its surrounding quotes, because the placeholders stand bare in the script: a"b
// becomes "a\"b". Only quotes and backslashes are escaped, so `s` must hold no line break, which
// would end the literal early and stop the whole script from parsing.
std::string js_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The search resumes behind the inserted text, so a value that contains `what` is not replaced
// again and the loop ends. `what` must not be empty: an empty text is found at every position, and
// with a non-empty `with` the loop would not end.
void replace(std::string& s, std::string_view what, const std::string& with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

}  // namespace

std::string page_interface_script(std::string_view secret, std::string_view handler) {
  std::string s(kScript);
  // The values go in one after another over the whole text, so a secret that contained @HANDLER@
  // would itself be changed by the next replacement.
  replace(s, "@SECRET@", js_string(secret));
  replace(s, "@HANDLER@", js_string(handler));
  // The limits go in as bare digits, which `hand` compares as numbers: a body of exactly the limit
  // passes, and one byte more is rejected before any fetch.
  replace(s, "@MAX_REQUEST_BODY@", std::to_string(http::kMaxRequestBody));
  replace(s, "@MAX_FILE_BYTES@", std::to_string(fs::kMaxFileBytes));
  return s;
}

}  // namespace shell
