#pragma once
// What a page whose web process was ended for memory does next, and what the person is told.
// The page comes back once, with what korvel holds; its own code may end it so again as soon as
// it runs, so ended again before korvel next loads it anew, it is left ended, never reloaded in
// a loop. Plain C++.

#include <string>

#include "platform/Alert.h"

typedef struct _GtkWidget GtkWidget;

class PageMemoryEnds {
 public:
  // Reloads after an end for memory before korvel loads the page anew.
  static constexpr int reloads = 1;

  // Counts an end; whether the page is loaded again.
  bool ended() { return ++ends_ <= reloads; }
  // Korvel loads the page anew (its owner asked for it): its code gets a reload again.
  void loadedAnew() { ends_ = 0; }

  // What the person is told, in plain words: `reloaded` says whether the page comes back; `page`
  // names it ("The editor of “Plan”"), empty for "A page".
  static AlertSpec notice(bool reloaded, const std::string& page = {});
  // Tells it on the window that shows `view`, when a person sees that window, in place of the
  // notices told there before (PageMemoryEndsGtk).
  static void tell(GtkWidget* view, bool reloaded, const std::string& page = {});

 private:
  int ends_ = 0;
};
