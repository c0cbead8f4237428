/*
 * Keeps, for each holder, the web origins, folders and exact addresses a hosted page is trusted
 * from, and answers for an address twice by the same rules: in C++ through contains(), and as
 * JavaScript over window.location through scriptCondition(). add() normalises a grant: origins are
 * parsed with GLib into a lowercase scheme and host and a port, defaulted for http, https, ws and
 * wss; folders are lexically normalised; duplicates are dropped. change() stores the result under
 * its holder, erases a holder left empty, and moves generation_ only on a real change, so a script
 * built from scriptCondition() can tell when it is stale. File addresses count only through
 * filePath() and the folders.
 */
#include "TrustedOrigins.h"

#include <glib.h>

#include <algorithm>
#include <optional>

#include "canvas/ScriptLiteral.h"

namespace {

struct Parts {
  std::string scheme, host;
  // -1 stays when no port was given and the scheme has no default.
  int port = -1;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return s;
}

std::optional<Parts> parse(std::string_view url) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  Parts p;
  p.scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  p.host = lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  p.port = g_uri_get_port(uri);
  g_uri_unref(uri);
  if (p.port < 0) p.port = p.scheme == "https" || p.scheme == "wss" ? 443 : (p.scheme == "http" || p.scheme == "ws" ? 80 : -1);
  // Brackets around a host, if GLib leaves them, are stripped, so the stored host is the bare IPv6
  // text that scriptCondition() brackets again.
  if (p.host.size() > 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  return p;
}

// "/a/b" for "/a/b/", "/a/./b" and "/a/c/../b"; "/" stays.
std::string folderText(const std::filesystem::path& folder) {
  // lexically_normal resolves "." and ".." without touching the disk and leaves a trailing
  // separator as an empty filename, which parent_path then drops.
  auto normal = folder.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal.string();
}

// As the page's inside(): the path starts with the folder and a "/".
bool isInside(const std::string& path, const std::string& folder) {
  // The added "/" keeps folder "/a/b" from matching "/a/bc/x". The folder's own path, "/a/b", is
  // not inside it.
  std::string prefix = folder == "/" ? folder : folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::optional<std::string> TrustedOrigins::filePath(std::string_view url) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  std::string scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  std::string raw = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  g_uri_unref(uri);
  if (scheme != "file" || !host.empty() || raw.empty() || raw.front() != '/') return std::nullopt;
  // The engine reads an encoded "/" in a file's name as a separator; a NUL ends the name.
  for (std::size_t at = raw.find('%'); at != std::string::npos; at = raw.find('%', at + 1)) {
    // substr takes at most two characters, so a "%" at the very end gives a shorter code that
    // matches neither.
    std::string code = lower(raw.substr(at + 1, 2));
    if (code == "2f" || code == "00") return std::nullopt;
  }
  char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
  // A null result means the path could not be decoded, and the address is refused.
  if (!decoded) return std::nullopt;
  std::string path = decoded;
  g_free(decoded);
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return std::nullopt;
  // The trailing "/" lets a final "/." or "/.." match the same search as one in the middle.
  std::string segments = path + "/";
  if (segments.find("/./") != std::string::npos || segments.find("/../") != std::string::npos) return std::nullopt;
  return path;
}

// Origins without a scheme or host, such as a mailto: address or text GLib cannot parse, are
// skipped. Empty folders are skipped too. Each list keeps its first-seen order, so equal grants
// compare equal in change().
void TrustedOrigins::add(Entries& entries, const Grant& grant) {
  for (const auto& url : grant.origins) {
    auto p = parse(url);
    if (!p || p->scheme.empty() || p->host.empty()) continue;
    Origin origin{p->scheme, p->host, p->port};
    if (std::find(entries.origins.begin(), entries.origins.end(), origin) == entries.origins.end())
      entries.origins.push_back(std::move(origin));
  }
  for (const auto& folder : grant.folders) {
    if (folder.empty()) continue;
    auto text = folderText(folder);
    if (std::find(entries.folders.begin(), entries.folders.end(), text) == entries.folders.end())
      entries.folders.push_back(std::move(text));
  }
  for (const auto& address : grant.addresses)
    if (std::find(entries.addresses.begin(), entries.addresses.end(), address) == entries.addresses.end())
      entries.addresses.push_back(address);
}

void TrustedOrigins::change(const std::string& holder, Entries entries) {
  auto it = grants_.find(holder);
  bool empty = entries.origins.empty() && entries.folders.empty() && entries.addresses.empty();
  // Without a current entry, an empty grant changes nothing; with one, an identical grant changes
  // nothing. Otherwise the entry is erased when empty or replaced, and generation_ moves. The
  // erase is reached only with a valid iterator: empty with no entry has already returned.
  if (it == grants_.end() ? empty : it->second == entries) return;
  if (empty)
    grants_.erase(it);
  else
    grants_[holder] = std::move(entries);
  ++generation_;
}

void TrustedOrigins::setGrant(const std::string& holder, const Grant& grant) {
  Entries entries;
  add(entries, grant);
  change(holder, std::move(entries));
}

// The lasting grant is read, extended and written back, so each addOrigin, addFolder or addAddress
// adds to the earlier ones, where setGrant replaces.
void TrustedOrigins::extendLasting(const Grant& grant) {
  static const std::string lasting;
  Entries entries;
  if (auto it = grants_.find(lasting); it != grants_.end()) entries = it->second;
  add(entries, grant);
  change(lasting, std::move(entries));
}

void TrustedOrigins::addOrigin(std::string_view url) { extendLasting({{std::string(url)}, {}, {}}); }
void TrustedOrigins::addFolder(const std::filesystem::path& folder) { extendLasting({{}, {folder}, {}}); }
void TrustedOrigins::addAddress(std::string_view url) { extendLasting({{}, {}, {std::string(url)}}); }

std::string TrustedOrigins::scriptCondition() const {
  // Read once the document starts, before its own scripts: the page has changed nothing yet.
  std::vector<std::string> tests;
  auto either = [&](const std::string& test) {
    if (std::find(tests.begin(), tests.end(), test) == tests.end()) tests.push_back(test);
  };
  for (const auto& [holder, entries] : grants_) {
    for (const auto& o : entries.origins) {
      auto name = [](const std::string& host) {
        // Hosts containing ":" are IPv6 and are bracketed, matching how location.hostname gives
        // them.
        return ScriptLiteral::string(host.find(':') != std::string::npos ? "[" + host + "]" : host);
      };
      std::string host = "l.hostname === " + name(o.host);
      bool standard = o.port < 0 || (o.port == 80 && (o.scheme == "http" || o.scheme == "ws")) ||
                      (o.port == 443 && (o.scheme == "https" || o.scheme == "wss"));
      either("l.protocol === " + ScriptLiteral::string(o.scheme + ":") + " && (" + host + ") && l.port === " +
             ScriptLiteral::string(standard ? "" : std::to_string(o.port)));
    }
    // The folder literal ends in "/", so the prefix test in inside() is the one isInside() makes.
    for (const auto& f : entries.folders) either("inside(" + ScriptLiteral::string(f == "/" ? f : f + "/") + ")");
    for (const auto& a : entries.addresses) either("l.href === " + ScriptLiteral::string(a));
  }
  // This test is always added, so the expression is never empty. It passes a blank or srcdoc
  // document only when it is not the top window.
  either("window !== window.top && (l.href === \"about:blank\" || l.href === \"about:srcdoc\")");
  std::string any;
  for (const auto& test : tests) any += (any.empty() ? "(" : " || (") + test + ")";
  // inside() follows filePath(): no host, no encoded "/" or NUL, no dot segment once decoded.
  return "(function (l) {\n"
         "  function inside(folder) {\n"
         "    if (l.protocol !== \"file:\" || l.host !== \"\" || /%2f|%00/i.test(l.pathname)) return false;\n"
         "    var path;\n"
         "    try { path = decodeURIComponent(l.pathname); } catch (e) { return false; }\n"
         "    var segments = path + \"/\";\n"
         "    if (segments.indexOf(\"/./\") >= 0 || segments.indexOf(\"/../\") >= 0) return false;\n"
         "    return path.indexOf(folder) === 0;\n"
         "  }\n"
         "  return " + any + ";\n"
         "})(window.location)";
}

bool TrustedOrigins::contains(std::string_view url) const {
  auto p = parse(url);
  std::optional<std::string> path;
  if (p && p->scheme == "file") path = filePath(url);
  for (const auto& [holder, entries] : grants_) {
    if (std::find(entries.addresses.begin(), entries.addresses.end(), url) != entries.addresses.end()) return true;
    if (!p) continue;
    if (path && std::any_of(entries.folders.begin(), entries.folders.end(),
                            [&](const std::string& f) { return isInside(*path, f); }))
      return true;
    if (p->scheme != "file" && std::any_of(entries.origins.begin(), entries.origins.end(), [&](const Origin& o) {
          return o.scheme == p->scheme && o.port == p->port && o.host == p->host;
        }))
      return true;
  }
  return false;
}
