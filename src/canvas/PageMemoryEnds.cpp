/*
 * Words the notice for a page ended for memory: one shared reason, then whether the page came back
 * with the document as last received or was left ended.
 */
#include "canvas/PageMemoryEnds.h"

AlertSpec PageMemoryEnds::notice(bool reloaded, const std::string& page) {
  const std::string who = page.empty() ? "A page" : page;
  const std::string why =
      "Its code or pictures needed more memory than Korvel lets a page use, so the page was stopped to keep your "
      "computer responsive. ";
  // Both titles start with `who`, so an empty name reads "A page was stopped again because it used
  // too much memory."
  if (reloaded)
    return {who + " was stopped because it used too much memory.",
            why + "It was loaded again with your document as Korvel last received it.",
            {}};
  return {who + " was stopped again because it used too much memory.",
          why + "It was not loaded again, since its code would stop it again. Korvel keeps your document as it last "
                "received it: save it, then change the code or pictures that need so much memory.",
          {}};
}
