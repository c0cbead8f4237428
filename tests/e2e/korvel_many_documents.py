#!/usr/bin/env python3
"""Many honest documents open at once keep their pages, under openbox: korvel's memory watch ends
none of them, and no page tells the person it used too much memory.

The photographs are 40 JPEGs of 4000 × 3000 made once here: smooth shades under a light grain,
each with a patch of a colour of its own in its top left corner, by which the screen shows that
a page drew it. Each photo layer is drawn at 400 × 300, the layers piled so that every patch
shows.

- Eight documents of the 40 photographs, one Add Text in each, then a ninth opened: every page
  draws every photograph, no page is ended, and Ctrl+S in every window writes every edit (each
  file holds its added text layer).
- Four of them opened again, each with its preview: every page and every preview draws every
  photograph, and none is ended. Then forty Add Text in a row in the first, a click every 0.3 s
  or so: its page and its preview draw the frame again after each, neither is ended, and Ctrl+S
  writes all forty.
- A document of 10,000 pictures (24 × 24, of noise but for every thousandth, which carries a
  colour), and one of 200 photographs with its preview, each drawn whole, open while an
  8040 × 6040 frame of 16 photographs drawn at 2000 × 1500 is exported to PNG, JPEG, WebP, PDF,
  SVG and HTML: all six files are written at the frame's size, and no page is ended.

At each case's peak it prints the memory of korvel and every process it started, summed:
proportional set size, anonymous memory and resident size.

Usage: korvel_many_documents.py <korvel executable> <source tree>
"""
import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import uuid
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from korvel_desktop import Desktop, saved_layers  # noqa: E402
from startup_bench import name as name_of, tree  # noqa: E402

desk = Desktop(sys.argv[1], sys.argv[2], "many-documents", window_manager=True)
EXAMPLE = os.path.join(desk.root, "resources/WelcomeWindow/examples/example-landing page.korvelx")
WELCOME = "^Welcome to Korvel$"
ADD_TEXT = (120, 96)  # the editor page's text tool (window coordinates)
PREVIEW_BUTTON = (40, 23)  # the document window's title-bar button that opens the preview
PREVIEW = r"\([0-9]+%\)$"  # a preview's title: the frame's name and its zoom
# The editor page's "Export…" button, the formats it then shows (PNG checked) and "Export".
TOOLS_X, EXPORT_Y, EXPORT_GO_Y = 120, 156, 296
FORMAT_X, FORMAT_Y = 21, {"jpg": 202, "webp": 220, "pdf": 238, "svg": 256, "html": 274}
TOOLS_BELOW_BUTTONS = (8, 170, 212, 140)
ENDED = ("Ended WebKit", "used too much memory", "needed more memory than Korvel lets a page use")
PHOTOS, WIDTH, HEIGHT = 40, 4000, 3000
EDITS = 40
MB = 1 << 20

# --- the photographs ---

# Each channel of a patch's colour is one of these; a colour of the screen is read as one when
# every channel is within TOLERANCE of them.
LEVELS, TOLERANCE = (15, 70, 128, 185, 240), 24
# Colours the pages draw themselves (a layer's border, a selection's outline, the engine's
# highlight): no patch looks like them.
PAGE_COLOURS = ((0, 153, 255), (255, 102, 0), (74, 144, 226), (53, 132, 228))


def patch_colours():
    """Forty colours far apart, each vivid (its channels at least 125 apart, where the photographs'
    shades are greys within 64 of each other) and none like the pages' own."""
    found = []
    for r in LEVELS:
        for g in LEVELS:
            for b in LEVELS:
                colour = (r, g, b)
                if max(colour) - min(colour) < 125:
                    continue
                if any(all(abs(c - p) <= 45 for c, p in zip(colour, own)) for own in PAGE_COLOURS):
                    continue
                found.append(colour)
    return found[:PHOTOS]


KEYS = patch_colours()

# Makes photographs: argv[1] is a JSON list of [path, seed, [r, g, b]].
MAKE_PHOTOS = """
import json, os, random, sys, gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf, GLib
W, H = %d, %d
def rgb(data, w, h):
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(data), GdkPixbuf.Colorspace.RGB, False, 8, w, h, w * 3)
for path, seed, key in json.loads(sys.argv[1]):
    r = random.Random(seed)
    # Smooth shades of muted colours: a coarse grid of greys, each channel a little apart.
    grid = bytearray()
    for _ in range(9 * 7):
        grey = r.randint(50, 205)
        grid += bytes(max(0, min(255, grey + r.randint(-25, 25))) for _ in range(3))
    photo = rgb(bytes(grid), 9, 7).scale_simple(W, H, GdkPixbuf.InterpType.BILINEAR)
    detail = bytes(r.randint(90, 166) for _ in range(160 * 120 * 3))
    rgb(detail, 160, 120).composite(photo, 0, 0, W, H, 0, 0, W / 160, H / 120, GdkPixbuf.InterpType.BILINEAR, 40)
    patch = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 1000, 900)
    patch.fill((key[0] << 24) | (key[1] << 16) | (key[2] << 8) | 0xff)
    patch.copy_area(0, 0, 1000, 900, photo, 0, 0)
    # A light grain over all of it.
    n = 509
    grain = rgb(os.urandom(n * n * 3), n, n)
    ox, oy = r.randrange(n), r.randrange(n)
    for y in range(-oy, H, n):
        for x in range(-ox, W, n):
            dx, dy = max(x, 0), max(y, 0)
            grain.composite(photo, dx, dy, min(x + n, W) - dx, min(y + n, H) - dy, x, y, 1, 1,
                            GdkPixbuf.InterpType.NEAREST, 14)
    photo.savev(path + '.making', 'jpeg', ['quality'], ['90'])
    os.rename(path + '.making', path)
""" % (WIDTH, HEIGHT)

# How many patches of each colour a region of the screen shows: argv[1:5] the region, argv[5] the
# colours (JSON). A point counts where a block of 7 × 7 pixels shows its colour at its corners and
# middle; points of a colour next to each other make one patch.
PATCHES = """
import json, sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
x, y, w, h = (int(v) for v in sys.argv[1:5])
keys = {tuple(k): i for i, k in enumerate(json.loads(sys.argv[5]))}
levels, tolerance, step = %r, %d, 3
level = [-1] * 256
for i, v in enumerate(levels):
    for c in range(max(0, v - tolerance), min(255, v + tolerance) + 1):
        level[c] = i
shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
data, stride, n = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
def at(c, r):
    o = r * stride + c * n
    return level[data[o]], level[data[o + 1]], level[data[o + 2]]
points = {}
for r in range(0, h - 7, step):
    for c in range(0, w - 7, step):
        k = at(c, r)
        if -1 in k or at(c + 7, r) != k or at(c, r + 7) != k or at(c + 7, r + 7) != k or at(c + 3, r + 3) != k:
            continue
        colour = tuple(levels[i] for i in k)
        if colour in keys:
            points[(c, r)] = keys[colour]
patches = [0] * len(keys)
while points:
    (c, r), key = points.popitem()
    patches[key] += 1
    near = [(c, r)]
    while near:
        c, r = near.pop()
        for p in ((c + step, r), (c - step, r), (c, r + step), (c, r - step)):
            if points.get(p) == key:
                del points[p]
                near.append(p)
print(json.dumps(patches))
""" % (LEVELS, TOLERANCE)


def make_photos():
    folder = os.path.join(desk.work, "photos")
    os.makedirs(folder)
    paths = [os.path.join(folder, "photo-%02d.jpg" % i) for i in range(PHOTOS)]
    jobs = [[p, i + 1, KEYS[i]] for i, p in enumerate(paths)]
    started = time.monotonic()
    # Two at a time: the test is given two cores.
    makers = [subprocess.Popen(["/usr/bin/python3", "-c", MAKE_PHOTOS, json.dumps(jobs[half::2])])
              for half in (0, 1)]
    for maker in makers:
        if maker.wait() != 0:
            desk.fail("the photographs could not be made")
    sizes = [os.path.getsize(p) for p in paths]
    desk.log("made %d photographs of %d × %d in %.0f s: %.1f to %.1f MB each" %
             (PHOTOS, WIDTH, HEIGHT, time.monotonic() - started, min(sizes) / MB, max(sizes) / MB))
    return paths


def patches(window):
    """How many patches of each of the colours `window` shows."""
    x, y, w, h = desk.geometry(window)
    out = subprocess.run(["/usr/bin/python3", "-c", PATCHES, str(x), str(y), str(w), str(h), json.dumps(KEYS)],
                         env=desk.env, capture_output=True, text=True)
    return json.loads(out.stdout) if out.returncode == 0 and out.stdout.strip() else [0] * len(KEYS)


def shows(window, what, each=1, colours=PHOTOS, timeout=240):
    """Waits until `window`, raised, shows at least `each` patches of each of the first `colours`
    colours: its page drew every picture that carries one. (A preview stays above its document's
    window, whose region then holds the preview's patches too.)"""
    seen = []

    def drawn():
        desk.xdo("windowraise", window, check=False)
        seen[:] = patches(window)[:colours]
        return all(count >= each for count in seen)

    if not desk.within(drawn, timeout):
        desk.fail("%s does not show %d patch(es) of each of %d colours: %r" % (what, each, colours, seen))


# --- documents ---

def sha1(data):
    return base64.b64encode(hashlib.sha1(data).digest()).decode()


def write_document(path, page, pictures):
    """A document of one page (a dict: name, layers, maybe width and height) and the pictures
    {name in design/images: bytes or the path of a file}, with its manifest, as korvel writes one."""
    with zipfile.ZipFile(EXAMPLE) as example:
        files = {name: example.read(name) for name in ("README.md", "code/App.tsx")}
    files["design/document.json"] = json.dumps({"version": 1, "pages": [dict(id="page-1", **page)]}).encode()
    manifest = {}
    with zipfile.ZipFile(path, "w") as out:
        for name, data in files.items():
            out.writestr(name, data, zipfile.ZIP_DEFLATED)
            manifest[name] = {"sha1": sha1(data), "size": len(data)}
        for name, picture in pictures.items():
            if isinstance(picture, str):
                with open(picture, "rb") as f:
                    picture = f.read()
            out.writestr("design/images/" + name, picture, zipfile.ZIP_STORED)
            manifest["design/images/" + name] = {"sha1": sha1(picture), "size": len(picture)}
        out.writestr("_project.korvelxproj", json.dumps({"files": manifest, "uuid": str(uuid.uuid4()).upper()}))
    return path


def photo_layer(i, name, x, y, width=400, height=300):
    return {"id": "photo-%d" % i, "type": "image", "image": name, "name": name, "x": x, "y": y, "width": width,
            "height": height}


def photo_document(name, photos):
    """The 40 photographs piled 40 px apart across and 60 down, eight to a row: each shows its
    top left corner, where its patch is."""
    layers = [photo_layer(i, os.path.basename(p), 20 + 40 * (i % 8), 20 + 60 * (i // 8)) for i, p in enumerate(photos)]
    return write_document(os.path.join(desk.documents, name + ".korvelx"), {"name": name, "layers": layers},
                          {os.path.basename(p): p for p in photos})


def texts_in(path):
    layers = saved_layers(path)
    return None if layers is None else [layer.get("text") for layer in layers if layer.get("type") == "text"]


def png(width, height, pixels):
    """A PNG of RGB rows."""
    rows = b"".join(b"\0" + pixels[r * width * 3:(r + 1) * width * 3] for r in range(height))

    def chunk(kind, data):
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")

    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")


# --- the processes and their memory ---

def web_processes(korvel):
    return {pid for pid in tree(korvel.proc.pid) if name_of(pid).startswith("WebKitWebProces")}


def memory_of(pid):
    """Pss, anonymous and resident bytes of a process; zeros once it has gone."""
    values = {"Pss:": 0, "Anonymous:": 0, "Rss:": 0}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                key = line.split(None, 1)[0]
                if key in values:
                    values[key] = int(line.split()[1]) << 10
    except (OSError, ValueError, IndexError):
        pass
    return values["Pss:"], values["Anonymous:"], values["Rss:"]


class Peak:
    """The highest sums over korvel's tree of Pss, anonymous and resident memory, sampled beside
    the test, and what each large process held at the Pss peak."""

    def __init__(self, korvel):
        self.korvel, self.pss, self.anonymous, self.rss, self.parts = korvel, 0, 0, 0, ""
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while not self.done.wait(0.25):
            totals, parts = [0, 0, 0], []
            for pid in tree(self.korvel.proc.pid):
                held = memory_of(pid)
                totals = [t + h for t, h in zip(totals, held)]
                if held[0] >= 32 * MB:
                    parts.append("%s %d" % (name_of(pid), held[0] // MB))
            if totals[0] > self.pss:
                self.pss, self.parts = totals[0], ", ".join(parts)
            self.anonymous, self.rss = max(self.anonymous, totals[1]), max(self.rss, totals[2])

    def report(self, what):
        self.done.set()
        self.thread.join()
        desk.log("%s: at the peak korvel and its processes held %d MB Pss, %d MB anonymous, %d MB resident "
                 "(Pss in MB: %s)" % (what, self.pss // MB, self.anonymous // MB, self.rss // MB, self.parts))


def no_page_ended(korvel, pages, what):
    """Nothing in korvel's log of a page ended for memory, no notice on screen, and every web
    process of `pages` still running."""
    said = [line for line in korvel.text().splitlines() if any(e in line for e in ENDED)]
    if said:
        desk.fail("%s: a page was ended:\n%s" % (what, "\n".join(said)))
    if desk.untitled(korvel):
        desk.fail("%s: a notice is on screen" % what)
    gone = pages - web_processes(korvel)
    if gone:
        desk.fail("%s: web processes %s ended" % (what, sorted(gone)))
    desk.log("%s: no page ended; %d web processes run" % (what, len(web_processes(korvel))))


def give_keyboard(window):
    """The window manager brings `window` up and gives it the keyboard; a click low in the page's
    tools, where its preview, which stays above it, does not lie, gives the page the keyboard and
    selects nothing."""
    desk.xdo("windowactivate", "--sync", window, check=False)
    desk.wait_until(lambda: desk.xdo("getactivewindow", check=False) == window, "window %s to be active" % window, 30)
    _, _, width, height = desk.geometry(window)
    desk.click(window, 40, height - 40)


def add_text(window, title):
    desk.attempt("Add Text in " + title, lambda: (give_keyboard(window), desk.click(window, *ADD_TEXT)),
                 lambda: desk.find_window("^%s.*Edited" % re.escape(title)))


def open_photos(korvel, path, what):
    title = os.path.splitext(os.path.basename(path))[0]
    window = desk.open_document(korvel, path, "^%s" % re.escape(title))
    shows(window, what)
    return window


def open_preview(window, frame):
    """The title bar's Preview button, clicked until the preview of the frame named `frame` shows."""
    title = r"^%s +%s" % (re.escape(frame), PREVIEW)
    desk.attempt("opening the preview of " + frame, lambda: desk.click(window, *PREVIEW_BUTTON),
                 lambda: desk.find_window(title), timeout=20)
    return desk.wait_window(title)


photos = make_photos()

# --- eight documents of 40 photographs, an edit in each, then a ninth ---
korvel = desk.start_korvel("eight-and-one")
desk.wait_window(WELCOME, 90)
peak = Peak(korvel)
documents = [photo_document("Photos %d" % n, photos) for n in range(1, 10)]
windows = []
for n, path in enumerate(documents[:8], 1):
    window = open_photos(korvel, path, "document %d" % n)
    add_text(window, "Photos %d" % n)
    windows.append(window)
    desk.log("document %d shows its 40 photographs, and its text is added" % n)
windows.append(open_photos(korvel, documents[8], "the ninth document"))
desk.log("the ninth document shows its 40 photographs")
pages = web_processes(korvel)
# Every page drew every photograph still, after the ninth.
for n, window in enumerate(windows, 1):
    shows(window, "document %d after the ninth" % n, timeout=60)
no_page_ended(korvel, pages, "nine documents of 40 photographs")
for n, window in enumerate(windows, 1):
    title = "Photos %d" % n
    desk.attempt("Ctrl+S in " + title, lambda: (give_keyboard(window), desk.keys("ctrl+s")),
                 lambda: not desk.find_window("^%s.*Edited" % re.escape(title)))
for n, path in enumerate(documents, 1):
    want = ["Text"] if n <= 8 else []
    desk.wait_until(lambda: texts_in(path) == want, "document %d to hold %r on disk" % (n, want), 120)
desk.log("Ctrl+S wrote every edit: eight files hold their text layers, the ninth none")
no_page_ended(korvel, pages, "nine documents saved")
peak.report("nine documents of 40 photographs")
give_keyboard(windows[-1])
desk.keys("ctrl+q")
korvel.wait_exit(120)

# --- four of them with their previews ---
korvel = desk.start_korvel("four-previews")
desk.wait_window(WELCOME, 90)
peak = Peak(korvel)
pages, shown = set(), []
for n, path in enumerate(documents[:4], 1):
    window = open_photos(korvel, path, "document %d" % n)
    preview = open_preview(window, "Photos %d" % n)
    shows(preview, "the preview of document %d" % n)
    pages |= web_processes(korvel)
    shown += [(window, "document %d" % n), (preview, "the preview of document %d" % n)]
    desk.log("document %d and its preview show the 40 photographs" % n)
for window, what in shown:
    shows(window, what + " after the last preview", timeout=60)
no_page_ended(korvel, pages, "four documents with their previews")
peak.report("four documents of 40 photographs with their previews")

# Forty edits in a row in the first, as quickly as a person clicks: the page and its preview draw
# the frame again after each, and keep doing so.
peak = Peak(korvel)
window, title = shown[0][0], "Photos 1"
give_keyboard(window)
for _ in range(EDITS):
    desk.click(window, *ADD_TEXT)
    time.sleep(0.3)
desk.attempt("Ctrl+S in " + title, lambda: (give_keyboard(window), desk.keys("ctrl+s")),
             lambda: not desk.find_window("^%s.*Edited" % re.escape(title)))
want = ["Text"] * (1 + EDITS)
desk.wait_until(lambda: texts_in(documents[0]) == want, "document 1 to hold its %d text layers on disk" % len(want))
for window, what in shown[:2]:
    shows(window, what + " after the edits", timeout=60)
no_page_ended(korvel, pages, "%d edits with the preview open" % EDITS)
peak.report("%d edits of a document of 40 photographs with its preview" % EDITS)
give_keyboard(shown[0][0])
desk.keys("ctrl+q")
korvel.wait_exit(120)

# --- an export of a large frame beside 10,000 pictures and 200 photographs with their preview ---
FORMATS = ("png", "jpg", "webp", "pdf", "svg", "html")
FRAME = (8040, 6040)
started = time.monotonic()
# Every thousandth picture is of one of the first ten colours, and its layer lies in a row above
# the others: the page asks for its pictures in order, so the ten drawn tell that it has the rest.
tiny = {}
layers = []
for i in range(10000):
    name = "picture-%05d.png" % i
    marker = i % 1000 == 999
    tiny[name] = png(24, 24, bytes(KEYS[i // 1000]) * 576 if marker else os.urandom(24 * 24 * 3))
    x, y = (10 + 30 * (i // 1000), 10) if marker else (10 + 30 * (i % 100), 40 + 30 * (i // 100))
    layers.append({"id": "picture-%d" % i, "type": "image", "image": name, "name": name, "x": x, "y": y, "width": 24,
                   "height": 24})
many = write_document(os.path.join(desk.documents, "Ten Thousand.korvelx"), {"name": "Pictures", "layers": layers}, tiny)
# Twenty to a row, 15 px apart across and 30 down: each photograph five times, under names of its own.
named = {"photo-%03d.jpg" % i: photos[i % PHOTOS] for i in range(200)}
two_hundred = write_document(os.path.join(desk.documents, "Two Hundred.korvelx"), {
    "name": "Two Hundred", "layers": [photo_layer(i, name, 20 + 15 * (i % 20), 20 + 30 * (i // 20))
                                      for i, name in enumerate(sorted(named))]}, named)
# Sixteen photographs of 2000 × 1500 edge to edge, 20 px in from the frame's edges.
poster = write_document(os.path.join(desk.documents, "Poster.korvelx"), {
    "name": "Poster", "width": FRAME[0], "height": FRAME[1],
    "layers": [photo_layer(i, os.path.basename(photos[i]), 20 + 2000 * (i % 4), 20 + 1500 * (i // 4), 2000, 1500)
               for i in range(16)]}, {os.path.basename(p): p for p in photos[:16]})
desk.log("made the documents of 10,000 pictures (%.0f MB), 200 photographs (%.0f MB) and the poster in %.0f s" %
         (os.path.getsize(many) / MB, os.path.getsize(two_hundred) / MB, time.monotonic() - started))


def size_of(path):
    """Width and height as the file itself says them, by its kind; None when it says none."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")
    if data[:2] == b"\xff\xd8":
        at = 2
        while at + 9 < len(data) and data[at] == 0xFF:
            kind, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
            if kind in (0xC0, 0xC1, 0xC2):
                return int.from_bytes(data[at + 7:at + 9], "big"), int.from_bytes(data[at + 5:at + 7], "big")
            at += 2 + length
        return None
    if data[:4] == b"RIFF" and data[8:12] == b"WEBP":
        if data[12:16] == b"VP8X":
            return int.from_bytes(data[24:27], "little") + 1, int.from_bytes(data[27:30], "little") + 1
        if data[12:16] == b"VP8L":
            bits = int.from_bytes(data[21:25], "little")
            return (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
        if data[12:16] == b"VP8 ":
            return int.from_bytes(data[26:28], "little") & 0x3FFF, int.from_bytes(data[28:30], "little") & 0x3FFF
        return None
    if data[:5] == b"%PDF-":
        info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
        found = re.search(r"Page size:\s+([0-9.]+) x ([0-9.]+) pts", info)
        return (round(float(found.group(1))), round(float(found.group(2)))) if found else None
    text = data.decode("utf-8", "replace")
    found = re.search(r'<svg[^>]*width="([0-9]+)"[^>]*height="([0-9]+)"', text) or \
        re.search(r"width:\s*([0-9]+)px;\s*height:\s*([0-9]+)px", text)
    return (int(found.group(1)), int(found.group(2))) if found else None


korvel = desk.start_korvel("export")
desk.wait_window(WELCOME, 90)
peak = Peak(korvel)
window = desk.open_document(korvel, many, "^Ten Thousand")
shows(window, "the document of 10,000 pictures", colours=10)
desk.log("the document of 10,000 pictures shows them")
window = desk.open_document(korvel, two_hundred, "^Two Hundred")
shows(window, "the document of 200 photographs", each=5)
preview = open_preview(window, "Two Hundred")
shows(preview, "the preview of the document of 200 photographs", each=5)
desk.log("the document of 200 photographs and its preview show them")
window = desk.open_document(korvel, poster, "^Poster")
pages = web_processes(korvel)
started = time.monotonic()
desk.xdo("windowraise", window)
desk.click_until_changed("the export panel", window, (TOOLS_X, EXPORT_Y), TOOLS_BELOW_BUTTONS)
for kind in FORMATS[1:]:
    desk.click(window, FORMAT_X, FORMAT_Y[kind])
desk.attempt("the export folder chooser", lambda: desk.click(window, TOOLS_X, EXPORT_GO_Y),
             lambda: desk.find_window("^Export to Folder"))
# The chooser starts in the folder that holds the document.
desk.attempt("choosing the export folder", lambda: desk.keys("Return"), lambda: not desk.find_window("^Export to Folder"),
             timeout=10)
exported = {kind: os.path.join(desk.documents, "Poster." + kind) for kind in FORMATS}
desk.wait_until(lambda: all(os.path.exists(path) for path in exported.values()) or "export error" in korvel.text(),
                "the six files of the export", 600)
desk.log("exported in %.0f s: %s" % (time.monotonic() - started, ", ".join(
    "%s %.1f MB" % (os.path.basename(path), os.path.getsize(path) / MB) for path in exported.values()
    if os.path.exists(path))))
peak.report("the export beside 10,000 pictures and 200 photographs with their preview")
for kind, path in exported.items():
    if size_of(path) != FRAME:
        desk.fail("the %s export is not of %d × %d: %r" % (kind, FRAME[0], FRAME[1], size_of(path)))
no_page_ended(korvel, pages, "the export")
give_keyboard(window)
desk.keys("ctrl+q")
korvel.wait_exit(120)

desk.cleanup()
if not os.environ.get("KORVEL_TEST_SHOTS"):
    shutil.rmtree(desk.work, ignore_errors=True)
desk.log("PASS")
