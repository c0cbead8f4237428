#pragma once
// Page messages and dialogs heard from a view's main frame only. WebKitGTK names no frame for a
// script message or a dialog, so the view's message handlers live in a script world of the host's
// own, which only the main frame's document reaches: a relay injected there alone carries what the
// page posts through the handlers' usual names (`window.webkit.messageHandlers[name]`), over events
// of that document, which no frame of another origin can fire. The main frame's alert, confirm,
// prompt and print announce themselves on the same road just before they ask; a dialog or print
// panel nothing announced (another frame's) is answered at once, without a window. The handlers
// answer each message (with nothing) once the host has handled it, and the relay posts no faster
// than those answers come (see unhandledLimit). Display-free, any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FrameRelay {

// The host's script world, and its handler of dialog announcements.
inline constexpr const char* worldName = "korvel-host";
inline constexpr const char* dialogHandler = "korvelDialog";

// For the page's own world, in the main frame at document start: the handlers by these names
// and the announcing alert, confirm and prompt.
std::string pageScript(const std::vector<std::string>& handlerNames);
// For the host's world, in the main frame at document start: hands each event on to its handler,
// text as it is and any other value as null (the host reads text only, and a clone's size is not
// known without making it).
std::string relayScript(const std::vector<std::string>& handlerNames);

// What a page may have posted to one handler that the host has not yet handled, in characters
// (UTF-16 code units) of text. The host's main loop takes a third of a second or more for a 20 MB
// message, so a page posting faster piled its messages up in the host's process, beyond any rate
// that suits every machine. A message beyond this waits in the page, whose process the memory
// watch bounds, until the host has handled what went before it; one goes alone whatever its size,
// so the largest honest message goes.
inline constexpr std::size_t unhandledLimit = std::size_t(16) << 20;
// What each message counts for beside its text (the engine's envelope, the handler's call): a
// flood of empty messages is bounded too.
inline constexpr std::size_t messageCost = 1024;

// In the host's world: a function answering a promise that ends once the relay has posted to the
// host every message the page had posted by the time it was called. The host hears those before
// the promise's answer: an edit the page told of while a large message of its own still waited for
// the host is heard before a save asks whether there is one.
inline constexpr const char* passedFunction = "korvelRelayPassed";

// What an announcement says of a dialog: its kind ("alert", "confirm", "prompt", "print") and
// message (none for print).
std::string announcement(std::string_view kind, std::string_view message);

}  // namespace FrameRelay

// The dialog the main frame announced last; a dialog goes before the person only when it is that
// one, and takes it. A new document or a new announcement forgets an announcement not taken.
class DialogTickets {
 public:
  void announced(std::string text) { last_ = std::move(text); }
  void forget() { last_.reset(); }
  bool take(std::string_view kind, std::string_view message);

 private:
  std::optional<std::string> last_;
};
