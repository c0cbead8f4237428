/*
 * Builds the two scripts injected into a view's main frame, and the text of dialog announcements.
 * The page script turns each handler's postMessage, and each alert, confirm, prompt and print,
 * into an event on the document named by the shared prefix plus the handler's name. The relay
 * script, in the host's world, listens for those events and forwards them to the real handlers,
 * throttled per handler by unhandledLimit and messageCost. DialogTickets::take compares a dialog
 * with the last announcement, whose text announcement builds in the same form the page script
 * sends.
 */
#include "platform/FrameRelay.h"

#include <utility>

namespace {

// A name as a script's string literal; handler names are the host's own, plain words.
std::string literal(const std::string& name) {
  // Quotes, backslashes and control characters are dropped, not escaped, so a name can never end
  // the literal early: "a'b" becomes 'ab'.
  std::string out = "'";
  for (char c : name)
    if (c != '\'' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  return out + "'";
}

std::string nameList(const std::vector<std::string>& names) {
  std::string out = "[";
  // A size above 1 means an item already follows the "[", so commas fall only between items:
  // {"x","y"} gives ['x','y'], and no names give [].
  for (const auto& name : names) out += (out.size() > 1 ? "," : "") + literal(name);
  return out + "]";
}

// Already a quoted literal, so both scripts paste it as it stands; they must share it, or the
// relay hears no event the page fires.
constexpr const char* eventPrefix = "'korvel-host:'";

}  // namespace

// Each channel is frozen and defined without writable, so the page cannot swap its postMessage.
// Each dialog wrapper announces first and then calls the native dialog with the same converted
// text, so what is announced matches what the dialog shows.
std::string FrameRelay::pageScript(const std::vector<std::string>& handlerNames) {
  // Taken before the page's own scripts run: a page that replaces them later changes nothing here.
  return std::string("(function () {\n'use strict';\n") +
         "var names = " + nameList(handlerNames) + ", prefix = " + eventPrefix + ";\n"
         "var doc = document, fire = EventTarget.prototype.dispatchEvent, Custom = CustomEvent;\n"
         "var define = Object.defineProperty, freeze = Object.freeze, toText = String;\n"
         "function send(name, body) { fire.call(doc, new Custom(prefix + name, { detail: body })); }\n"
         "var space = window.webkit;\n"
         "if (!space || typeof space !== 'object') {\n"
         "  space = {};\n"
         "  try { define(window, 'webkit', { value: space, configurable: true }); } catch (e) {}\n"
         "}\n"
         "var handlers = space.messageHandlers;\n"
         "if (!handlers || typeof handlers !== 'object') {\n"
         "  handlers = {};\n"
         "  try { define(space, 'messageHandlers', { value: handlers, configurable: true }); } catch (e) {}\n"
         "}\n"
         "names.forEach(function (name) {\n"
         "  var channel = freeze({ postMessage: function (body) { send(name, body); } });\n"
         "  try { define(handlers, name, { value: channel, configurable: true, enumerable: true }); } catch (e) {}\n"
         "});\n"
         "var dialogs = { alert: window.alert, confirm: window.confirm, prompt: window.prompt, print: window.print };\n"
         "Object.keys(dialogs).forEach(function (kind) {\n"
         "  var native = dialogs[kind];\n"
         "  if (typeof native !== 'function') return;\n"
         "  window[kind] = function (message, defaultText) {\n"
         "    var text = arguments.length && kind !== 'print' ? toText(message) : '';\n"
         "    send('" + std::string(dialogHandler) + "', kind + '\\n' + text);\n"
         "    if (kind === 'print') return native.call(window);\n"
         "    return kind === 'prompt' ? native.call(window, text, arguments.length > 1 ? toText(defaultText) : '')\n"
         "                             : native.call(window, text);\n"
         "  };\n"
         "});\n"
         "})();\n";
}

std::string FrameRelay::relayScript(const std::vector<std::string>& handlerNames) {
  std::vector<std::string> names = handlerNames;
  // The dialog handler's events travel the same throttled road as page messages, so an
  // announcement is not reordered against them.
  names.push_back(dialogHandler);
  // With limit 16777216 and each 1024, a 10-character string counts 1034 units, and any other
  // body, sent as null, counts 1024. A message waits while anything is unhandled and adding it
  // would pass the limit, but goes at once when nothing is unhandled, whatever its size. The
  // passed function records each channel's queued count, and its promise ends once posted reaches
  // every count.
  return std::string("(function () {\n'use strict';\n") +
         "var names = " + nameList(names) + ", prefix = " + eventPrefix + ";\n"
         "var limit = " + std::to_string(unhandledLimit) + ", each = " + std::to_string(messageCost) + ";\n"
         "var handlers = window.webkit && window.webkit.messageHandlers;\n"
         "if (!handlers) return;\n"
         "var channels = [], barriers = [];\n"
         // The handler answers once the host has handled the message, or fails it: either way it is off the host.
         "function send(channel, body, units) {\n"
         "  var answered = channel.handler.postMessage(body);\n"
         "  channel.unhandled += units;\n"
         "  ++channel.posted;\n"
         "  if (barriers.length) settle();\n"
         "  function handled() { channel.unhandled -= units; pass(channel); }\n"
         "  Promise.resolve(answered).then(handled, handled);\n"
         "}\n"
         // In order: a message goes once what the host has not handled leaves room for it, and alone whatever its size.
         "function pass(channel) {\n"
         "  while (channel.first < channel.waiting.length) {\n"
         "    var body = channel.waiting[channel.first], units = each + (typeof body === 'string' ? body.length : 0);\n"
         "    if (channel.unhandled > 0 && channel.unhandled + units > limit) return;\n"
         "    channel.waiting[channel.first++] = undefined;\n"
         "    send(channel, body, units);\n"
         "  }\n"
         "  channel.waiting.length = channel.first = 0;\n"
         "}\n"
         // A barrier ends once every channel has posted what had come to it when the barrier was made.
         "function settle() {\n"
         "  barriers = barriers.filter(function (barrier) {\n"
         "    for (var i = 0; i < channels.length; ++i) if (channels[i].posted < barrier.counts[i]) return true;\n"
         "    barrier.end(null);\n"
         "    return false;\n"
         "  });\n"
         "}\n"
         "Object.defineProperty(window, '" + std::string(passedFunction) + "', { value: function () {\n"
         "  var counts = channels.map(function (channel) { return channel.queued; });\n"
         "  return new Promise(function (end) { barriers.push({ counts: counts, end: end }); settle(); });\n"
         "} });\n"
         "names.forEach(function (name) {\n"
         "  var handler = handlers[name];\n"
         "  if (!handler) return;\n"
         "  var channel = { handler: handler, unhandled: 0, waiting: [], first: 0, queued: 0, posted: 0 };\n"
         "  channels.push(channel);\n"
         "  document.addEventListener(prefix + name, function (event) {\n"
         "    if (event.target !== document) return;\n"
         "    var body = event.detail;\n"
         "    channel.waiting.push(typeof body === 'string' ? body : null);\n"
         "    ++channel.queued;\n"
         // A long wait lets go of what it passed as it goes, not all at its end.
         "    if (channel.first > 4096 && channel.first * 2 > channel.waiting.length) {\n"
         "      channel.waiting = channel.waiting.slice(channel.first);\n"
         "      channel.first = 0;\n"
         "    }\n"
         "    pass(channel);\n"
         "  }, true);\n"
         "});\n"
         "})();\n";
}

// This must match the page script's kind, newline, text, so take can compare whole strings;
// print's message is always empty.
std::string FrameRelay::announcement(std::string_view kind, std::string_view message) {
  std::string out(kind);
  out += '\n';
  out += message;
  return out;
}

bool DialogTickets::take(std::string_view kind, std::string_view message) {
  // The ticket is cleared before the comparison, so it is used up whether or not it matches; a
  // dialog with no announcement, or a different one, gets false.
  auto last = std::exchange(last_, std::nullopt);
  return last && *last == FrameRelay::announcement(kind, message);
}
