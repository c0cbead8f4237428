/*
 * Turns a document error code into an Error in the document domain, whose message and failure
 * reason are the same user-facing sentence, and tests whether an Error carries a given code.
 * makeError adds recovery options when the document is too new and a recovery suggestion when the
 * editor did not answer; isDocumentError compares only domain and numeric code.
 */
#include "KXDocumentError.h"

#include "platform/ErrorWording.h"

namespace {
const char* failureReason(KXDocumentError code) {
  switch (code) {
    // Both container-exists codes fall through to one shared sentence.
    case KXDocumentError::containerAlreadyExists:
    case KXDocumentError::containerAlreadyExistsForOtherOrigin: return "Close other documents and try again.";
    case KXDocumentError::containerHasUnwrittenChanges: return "More changes were made while saving.";
    case KXDocumentError::containerIsNotDirectory: return "The document must use the Korvel folder format.";
    case KXDocumentError::archiveIsContainer: return "The document uses the Korvel folder format.";
    case KXDocumentError::archiveIsNil: return "The document has no archive.";
    case KXDocumentError::archiveHasIncorrectFileURL: return "The document moved unexpectedly.";
    case KXDocumentError::templateIsNil: return "The document template couldn't be found.";
    case KXDocumentError::unsupportedImageFormat: return "The format of the image is unsupported.";
    case KXDocumentError::notImplemented: return "Not implemented.";
    case KXDocumentError::notLoggedIn: return "Not logged in.";
    case KXDocumentError::unsupportedDocument: return "The document could not be read.";
    case KXDocumentError::documentVersionTooNew: return "The document was written by a later version of Korvel.";
    case KXDocumentError::editorDidNotAnswer: return "The editor did not hand its design over in time.";
  }
  // Reached only for a value outside the named enumerators, such as one cast from a long, giving
  // an empty reason.
  return "";
}
}  // namespace

Error makeError(KXDocumentError code) {
  Error e(KXDocumentErrorDomain, static_cast<long>(code), failureReason(code));
  e.with(NSLocalizedFailureReasonErrorKey, failureReason(code));
  // Two options, one per line in order: "Check for Updates", then "OK".
  if (code == KXDocumentError::documentVersionTooNew) e.with(NSLocalizedRecoveryOptionsErrorKey, "Check for Updates\nOK");
  if (code == KXDocumentError::editorDidNotAnswer)
    e.with(ErrorWording::recoverySuggestionKey,
           "Nothing was written, and the file is as it was: the editor kept its design to itself. Try again in a "
           "moment.");
  return e;
}

bool isDocumentError(const Error& error, KXDocumentError code) {
  // An error from another domain with the same number, such as 12, does not match.
  return error.domain == KXDocumentErrorDomain && error.code == static_cast<long>(code);
}
