#!/usr/bin/env python3
"""The session's end, as a logout or a shutdown ends korvel with SIGTERM, on a private X display.

- A document with a file, edited 2 s before SIGTERM (sent twice, as an impatient session manager
  does): korvel quits with status 0 and the file holds the edit; the next opening shows it, not
  edited.
- An untitled document, edited 2 s before SIGTERM: korvel quits without a question, and its draft
  holds the edit; the next start brings it back, edited.
- An alert on screen, waiting in its own loop: SIGTERM answers it as closing it would, and korvel
  quits.
- The terminal korvel runs in closed (SIGHUP to its whole process group, the web engine's
  processes included, or to korvel alone), Ctrl+C there (SIGINT to the group), a shell's kill %1
  (SIGTERM to the group), and SIGTERM while the page's own alert() waits, each soon after a start
  and 2 s after two edits of a document with a file: korvel quits as at the session's end and the
  file holds both edits. A new document edited twice soon after a start, then the terminal
  closed: its draft holds both edits, and the next start brings it back, announced.

Usage: korvel_session_end.py <korvel executable> <source tree>
"""
import glob
import os
import shutil
import signal
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from korvel_desktop import Desktop, layers_in, saved_layers  # noqa: E402

desk = Desktop(sys.argv[1], sys.argv[2], "session-end")
EXAMPLE = os.path.join(desk.root, "resources/WelcomeWindow/examples/example-landing page.korvelx")
WELCOME = "^Welcome to Korvel$"
AUTOSAVE = os.path.join(desk.home, ".local/share/Korvel/Autosave Information")
SAVED = os.path.join(desk.documents, "Landing Page.korvelx")
ADD_TEXT = (120, 96)  # the editor page's text tool (window coordinates)


def texts_in(path):
    layers = saved_layers(path)
    return None if layers is None else [layer.get("text") for layer in layers]


def end_session(korvel, times, sig=signal.SIGTERM, group=False):
    """SIGTERM to korvel alone, as the session manager sends it; again while it quits. With
    `group`, `sig` goes to korvel's whole process group, as a terminal's shell sends it."""
    for i in range(times):
        if korvel.running():
            if group:
                os.killpg(os.getpgid(korvel.proc.pid), sig)
            else:
                os.kill(korvel.proc.pid, sig)
        time.sleep(0.3)
    korvel.wait_exit(120)
    if "The session ends" not in korvel.text():
        desk.fail("korvel did not run the session's end")


# --- a document with a file ---
shutil.copy(EXAMPLE, SAVED)
before = layers_in(SAVED)
korvel = desk.start_korvel("file-1")
desk.wait_window(WELCOME, 90)
window = desk.open_document(korvel, SAVED, "^Landing Page")
desk.attempt("the edit", lambda: (desk.focus_editor(window), desk.keys("ctrl+a", "Delete")),
             lambda: desk.find_window("^Landing Page.*Edited"))
time.sleep(2)
if layers_in(SAVED) != before:
    desk.fail("the file changed before the session's end")
end_session(korvel, 2)
after = layers_in(SAVED)
if after is None or after == before:
    desk.fail("the edit is not in the file: %r" % after)
desk.log("the file holds the edit after SIGTERM:", after)

korvel = desk.start_korvel("file-2")
desk.wait_window(WELCOME, 90)
window = desk.open_document(korvel, SAVED, "^Landing Page")
time.sleep(1)
title = desk.xdo("getwindowname", window)
if "Edited" in title:
    desk.fail("reopened as edited: " + title)
desk.log("reopened with the edit:", title)
desk.focus_editor(window)
desk.keys("ctrl+q")
korvel.wait_exit()

# --- the terminal closed, Ctrl+C in it, a shell's kill %1, and a page's own alert ---
# Each soon after a start (the web engine's threads are young then), 2 s after two edits: the
# file holds both at once.
ASKING = os.path.join(desk.documents, "Asking.korvelx")
shutil.copy(EXAMPLE, ASKING)
with zipfile.ZipFile(ASKING, "a") as z:
    z.writestr("build/index.js", "window.addEventListener('keydown', (e) => {\n"
               "  if (e.key === 'F9') alert('The prototype asks for a moment');\n});\n")

for name, sig, group, path in (("hang-up to the group", signal.SIGHUP, True, SAVED),
                               ("hang-up to korvel alone", signal.SIGHUP, False, SAVED),
                               ("interrupt to the group", signal.SIGINT, True, SAVED),
                               ("session's end to the group", signal.SIGTERM, True, SAVED),
                               ("session's end over the page's alert", signal.SIGTERM, False, ASKING)):
    before = texts_in(path)
    title = "^" + os.path.splitext(os.path.basename(path))[0]
    korvel = desk.start_korvel(name.replace(" ", "-").replace("'", ""))
    desk.wait_window(WELCOME, 90)
    window = desk.open_document(korvel, path, title)
    desk.attempt("the first edit before the " + name,
                 lambda: (desk.focus_editor(window), desk.click(window, *ADD_TEXT)),
                 lambda: desk.find_window(title + ".*Edited"))
    desk.click(window, *ADD_TEXT)
    if path == ASKING:
        desk.focus_editor(window)
        desk.attempt("the page's alert", lambda: desk.keys("F9"), lambda: "A page's alert is on screen" in korvel.text())
    time.sleep(2)
    end_session(korvel, 1, sig, group=group)
    after = texts_in(path)
    if after is None or before is None or after.count("Text") != before.count("Text") + 2:
        desk.fail("both edits are not in the file after the %s: %r, before %r" % (name, after, before))
    desk.log("the file holds both edits after the %s:" % name, after)

# --- an untitled document ---
drafts = lambda: set(glob.glob(os.path.join(AUTOSAVE, "Untitled*.korvelx")))
earlier = drafts()
korvel = desk.start_korvel("untitled-1")
welcome = desk.wait_window(WELCOME, 90)
time.sleep(1)
desk.attempt("a new document", lambda: (desk.xdo("windowfocus", "--sync", welcome, check=False), desk.keys("ctrl+n")),
             lambda: desk.find_window("^Untitled"))
window = desk.wait_window("^Untitled")
korvel.wait_log("Editor page ready")
time.sleep(1)
desk.attempt("adding a text layer", lambda: desk.click(window, *ADD_TEXT), lambda: desk.find_window("^Untitled.*Edited"))
time.sleep(2)
end_session(korvel, 1)
kept = sorted(drafts() - earlier)
if len(kept) != 1:
    desk.fail("expected the untitled document's draft, found %r" % kept)
if texts_in(kept[0]) != ["Text"]:
    desk.fail("the draft lacks the edit: %r" % texts_in(kept[0]))
desk.log("the draft holds the edit after SIGTERM:", os.path.basename(kept[0]))

korvel = desk.start_korvel("untitled-2")
window = desk.wait_window("^Untitled.*Edited", 90)
korvel.wait_log("Reopened the draft")
desk.log("the untitled document came back:", desk.xdo("getwindowname", window))
korvel.kill()

# --- an untitled document made soon after a start, then the terminal closed ---
# The draft above was reopened and checked; a start without it shows the welcome window.
shutil.rmtree(AUTOSAVE, ignore_errors=True)
earlier = drafts()
korvel = desk.start_korvel("untitled-hang-up")
welcome = desk.wait_window(WELCOME, 90)
desk.attempt("a new document", lambda: (desk.xdo("windowfocus", "--sync", welcome, check=False), desk.keys("ctrl+n")),
             lambda: desk.find_window("^Untitled"))
window = desk.wait_window("^Untitled")
korvel.wait_log("Editor page ready")
desk.attempt("the first edit of the new document", lambda: desk.click(window, *ADD_TEXT),
             lambda: desk.find_window("^Untitled.*Edited"))
desk.click(window, *ADD_TEXT)
time.sleep(2)
end_session(korvel, 1, signal.SIGHUP, group=True)
kept = sorted(drafts() - earlier)
if len(kept) != 1 or texts_in(kept[0]) != ["Text", "Text"]:
    desk.fail("the draft lacks the edits after the hang-up: %r" % [(k, texts_in(k)) for k in kept])
korvel = desk.start_korvel("untitled-hang-up-2")
desk.wait_window("^Untitled.*Edited", 90)
korvel.wait_log("Reopened the draft")
desk.log("the new document came back after the hang-up, announced")
korvel.kill()
shutil.rmtree(AUTOSAVE, ignore_errors=True)

# --- a question on screen, waiting in its own loop ---
damaged = os.path.join(desk.documents, "Damaged.korvelx")
with open(damaged, "wb") as f:
    f.write(b"PK\x03\x04 not a zip" * 16)
korvel = desk.start_korvel("question", files=(damaged,))
desk.wait_until(lambda: desk.untitled(korvel), "the alert for the damaged file", 90)
end_session(korvel, 1)
desk.log("the session ended with the alert on screen")
desk.cleanup()
shutil.rmtree(desk.work, ignore_errors=True)
desk.log("PASS")
