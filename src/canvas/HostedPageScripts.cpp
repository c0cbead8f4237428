/*
 * Reads each start-up script from the resource folder "Scripts" and splices its one value into the
 * marker comment the script carries, so each call reads the file afresh.
 */
#include "HostedPageScripts.h"

#include "platform/FileSystem.h"
#include "platform/Resources.h"

namespace {
std::optional<std::string> readScript(const char* name) {
  auto text = fs::readText(Resources::path(name, "js", "Scripts"));
  if (!text) return std::nullopt;
  return std::move(*text);
}
}  // namespace

std::string HostedPageScripts::replacingPlaceholder(std::string text, std::string_view placeholder,
                                                    std::string_view value) {
  // An empty placeholder is found at every position, and with an empty value the loop below would
  // never advance.
  if (placeholder.empty()) return text;
  // The search resumes past the inserted value, so a value that contains the placeholder is not
  // replaced again: "X" to "XX" in "aXb" gives "aXXb".
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

std::optional<std::string> HostedPageScripts::dragDropBlocker() { return readScript("drag-drop-blocker"); }

std::string HostedPageScripts::bridgeScript(std::string_view servicesJSON) {
  return replacingPlaceholder(readScript("bridge-script").value_or(""), servicesPlaceholder, servicesJSON);
}

std::string HostedPageScripts::appearanceScript(bool isDark) {
  return replacingPlaceholder(readScript("appearance-script").value_or(""), darkPlaceholder, isDark ? "true" : "false");
}

std::optional<std::string> HostedPageScripts::leaveGuard(std::string_view mark) {
  auto script = readScript("leave-guard");
  if (!script) return std::nullopt;
  // The mark goes in single quotes, so the script receives it as a string literal.
  return replacingPlaceholder(std::move(*script), leaveMarkPlaceholder, "'" + std::string(mark) + "'");
}
