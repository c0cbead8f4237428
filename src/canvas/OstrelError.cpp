/*
 * Builds the editor's errors, each under the shared domain with a code of its own. The not-found
 * error carries only the address, under "NSURL". The not-ready and design-not-held errors add a
 * failure reason and a recovery suggestion under ErrorWording's keys, so the person reads what
 * happened and what to do.
 */
#include "OstrelError.h"

#include "platform/ErrorWording.h"

Error OstrelError::ostrelNotFound(const std::string& url) {
  // The error returned is whatever with() yields once it has added the address.
  return Error(domain, ostrelNotFoundCode, "The editor was not found").with("NSURL", url);
}

Error OstrelError::ostrelNotReady() {
  Error e(domain, ostrelNotReadyCode, "The editor page is not ready");
  e.with(ErrorWording::failureReasonKey, "The editor page is not ready.");
  e.with(ErrorWording::recoverySuggestionKey,
         "The editor page could not hand over the design: it ended, or it is still loading the document. Nothing "
         "was written, and the file is as it was. Try again once the editor shows the document.");
  return e;
}

// The wording says nothing was written, so it fits only a save turned away before any write.
Error OstrelError::designNotHeld() {
  Error e(domain, designNotHeldCode, "The editor page has not reported that it holds the document's design");
  e.with(ErrorWording::failureReasonKey, "The document can't be saved.");
  e.with(ErrorWording::recoverySuggestionKey,
         "The editor never received this document's design from its project server, so what it shows would "
         "replace the whole design. Nothing was written: the document's design and pictures are as they were. "
         "Your edits stay in the open window; open the document again to edit its design.");
  return e;
}
