#include "app/settings.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/folder.h"
#include "app/options.h"
#include "input/controls.h"
#include "online/address.h"
#include "platform/platform.h"

char g_lastHost[64];
int g_cfgPort = 7845;
int g_cfgDelay = 3;

void settings_rememberHost(const char* address) {
  char host[64];
  size_t len = std::strlen(address);
  if (len >= sizeof host) return;
  std::memcpy(host, address, len + 1);
  if (const char* colon = net_port_colon(host)) host[colon - host] = 0;
  if (net_is_host_text(host)) std::memcpy(g_lastHost, host, std::strlen(host) + 1);
}

namespace {

const char* skipBlanks(const char* s) {
  while (*s == ' ' || *s == '\t') s++;
  return s;
}

// "=" with optional blanks around it; null when absent.
const char* equalsSign(const char* s) {
  s = skipBlanks(s);
  if (*s != '=') return nullptr;
  return skipBlanks(s + 1);
}

bool isLineEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }

// A decimal number with overflow checking, at least one digit.
bool settingNumber(const char* s, int64_t* out) {
  s = skipBlanks(s);
  const char* d = s + (*s == '+' || *s == '-');
  if (*d < '0' || *d > '9') return false;
  return options_leadingNumber(s, out);
}

// Each reader takes the lines of its own key: false when the line is another key's; the
// reason in why when the line is its key's but is ignored ("" when it was taken).

// The value as it stands in the line, up to a comment or the line's end, for a log line.
std::string valueText(const char* v) {
  size_t len = 0;
  while (!isLineEnd(v[len]) && v[len] != ';') len++;
  while (len > 0 && (v[len - 1] == ' ' || v[len - 1] == '\t')) len--;
  return std::string(v, len);
}

// `text` in double quotes, followed by `what`.
std::string quoted(const std::string& text, const char* what) {
  std::string q = "\"";
  q += text;
  q += "\" ";
  q += what;
  return q;
}

// "player<N> = <text up to ';' or the line end>"
bool playerLine(const char* s, std::string* why) {
  if (std::strncmp(s, "player", 6)) return false;
  const char* p = skipBlanks(s + 6);
  const char* d = p + (*p == '+' || *p == '-');
  if (*d < '0' || *d > '9') return false;
  int64_t n;
  if (!options_leadingNumber(p, &n)) {
    *why = "there are players 1 and 2 only";
    return true;
  }
  while (*d >= '0' && *d <= '9') d++;
  const char* v = equalsSign(d);
  if (!v) return false;
  size_t len = 0;
  while (!isLineEnd(v[len]) && v[len] != ';') len++;
  if (len == 0) {
    *why = "it has no value";
    return true;
  }
  if (n != 1 && n != 2) {
    *why = "there are players 1 and 2 only";
    return true;
  }
  char text[64];
  if (len > 63) len = 63;  // the choice words are short; what follows them is ignored anyway
  std::memcpy(text, v, len);
  text[len] = 0;
  if (!controls_fromText((int)n - 1, text))
    *why = quoted(valueText(v), "is none of auto, keyboard and controller 1-8");
  return true;
}

bool lastHostLine(const char* s, std::string* why) {
  if (std::strncmp(s, "last_host", 9)) return false;
  const char* v = equalsSign(s + 9);
  if (!v) return false;
  size_t len = 0;
  while (!isLineEnd(v[len]) && v[len] != ';' && v[len] != ' ') len++;
  // No host yet: the line as the program writes it then.
  if (len == 0) return true;
  // A longer name would be cut into a different one; such a line is ignored.
  char host[64] = "";
  if (len <= 63) {
    std::memcpy(host, v, len);
    host[len] = 0;
  }
  if (net_is_host_text(host))
    std::memcpy(g_lastHost, host, len + 1);
  else
    *why = quoted(std::string(v, len), "is not a host name or address");
  return true;
}

void numberLine(const char* s, std::string* why) {
  size_t klen = 0;
  while ((s[klen] >= 'a' && s[klen] <= 'z') || s[klen] == '_') klen++;
  const char* v = klen > 0 && klen <= 63 ? equalsSign(s + klen) : nullptr;
  if (!v) {
    *why = "it is not a setting (name = value)";
    return;
  }
  std::string key(s, klen);
  bool port = key == "net_port", delay = key == "net_delay";
  if (!port && !delay) {
    why->assign("there is no setting ").append(key);
    return;
  }
  int64_t value;
  if (!settingNumber(v, &value)) {
    *why = quoted(valueText(v), "is not a number");
  } else if (port && options_isPort(value)) {
    g_cfgPort = (int)value;
  } else if (delay && value >= 1 && value <= 30) {
    g_cfgDelay = (int)value;
  } else {
    why->assign(valueText(v)).append(port ? " is not a port number (1-65535)" : " is not a delay in frames (1-30)");
  }
}

}  // namespace

std::string settings_parseLine(const char* line) {
  const char* s = skipBlanks(line);
  // Blank lines and comments hold nothing to take.
  if (isLineEnd(*s) || *s == ';') return "";
  std::string why;
  if (!playerLine(s, &why) && !lastHostLine(s, &why)) numberLine(s, &why);
  return why;
}

void settings_load() {
  char path[kPathMax];
  if (!folder_path(path, sizeof path, "settings.ini")) return;
  FILE* f = files_open(path, "r");
  if (!f) return;
  // Whole lines, however long, so that a long line is never read as several.
  std::string line;
  int number = 0;
  for (int c; (c = std::fgetc(f)) != EOF || !line.empty();) {
    if (c == EOF || c == '\n') {
      number++;
      // A setting the player wrote by hand that does nothing would otherwise go unnoticed.
      std::string why = settings_parseLine(line.c_str());
      if (!why.empty()) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::printf("%s line %d, \"%s\", is ignored: %s\n", path, number, line.c_str(), why.c_str());
      }
      line.clear();
      if (c == EOF) break;
    } else if (c != 0) {
      line += (char)c;
    }
  }
  std::fclose(f);
}

namespace {

// The keys of the file, in the order a new file lists them, each with the line it gets there.
struct SettingKey {
  unsigned bit;
  const char* name;
  const char* line;  // printf form of the whole line; %s is the value
};
constexpr SettingKey kSettingKeys[] = {
    {kCfgPort, "net_port", "net_port = %s    ; TCP port a hosted game listens on"},
    {kCfgDelay, "net_delay", "net_delay = %s      ; frames of input delay (2 = same city, 3-4 = far away)"},
    {kCfgLastHost, "last_host", "last_host = %s"},
    {kCfgPlayer1, "player1", "player1 = %s      ; auto (keyboard + first free controller), keyboard, controller N"},
    {kCfgPlayer2, "player2", "player2 = %s      ; auto (next free controller), keyboard, controller N"},
};
constexpr char kSettingsHeader[] = "; Veltrane - native: settings (Multiplayer and Controllers menus)";

std::string settingValue(unsigned bit) {
  char v[64];
  switch (bit) {
    case kCfgPort: std::snprintf(v, sizeof v, "%d", g_cfgPort); break;
    case kCfgDelay: std::snprintf(v, sizeof v, "%d", g_cfgDelay); break;
    // g_lastHost only ever holds host text, so no value can break a line.
    case kCfgLastHost: std::snprintf(v, sizeof v, "%s", net_is_host_text(g_lastHost) ? g_lastHost : ""); break;
    default: controls_toText(bit == kCfgPlayer1 ? 0 : 1, v, 32);
  }
  return v;
}

std::string settingLine(const SettingKey& k) {
  char line[256];
  std::snprintf(line, sizeof line, k.line, settingValue(k.bit).c_str());
  return line;
}

// The key a line sets as settings_parseLine reads it (0 for none), and where its value lies: from
// after the "=" to the comment or the line's end, without the blanks before them.
unsigned settingOf(const std::string& line, size_t* at, size_t* end) {
  const char* s = skipBlanks(line.c_str());
  unsigned bit = 0;
  const char* v = nullptr;
  if (!std::strncmp(s, "player", 6)) {
    const char* p = skipBlanks(s + 6);
    const char* d = p + (*p == '+' || *p == '-');
    int64_t n = 0;
    if (*d < '0' || *d > '9' || !options_leadingNumber(p, &n)) return 0;
    while (*d >= '0' && *d <= '9') d++;
    v = equalsSign(d);
    bit = n == 1 ? (unsigned)kCfgPlayer1 : n == 2 ? (unsigned)kCfgPlayer2 : 0u;
  } else {
    size_t klen = 0;
    while ((s[klen] >= 'a' && s[klen] <= 'z') || s[klen] == '_') klen++;
    std::string key(s, klen);
    for (const SettingKey& k : kSettingKeys)
      if (key == k.name && k.bit != kCfgPlayer1 && k.bit != kCfgPlayer2) bit = k.bit;
    v = equalsSign(s + klen);
  }
  if (!v || !bit) return 0;
  size_t from = (size_t)(v - line.c_str()), to = from;
  while (!isLineEnd(line[to]) && line[to] != ';') to++;
  while (to > from && (line[to - 1] == ' ' || line[to - 1] == '\t')) to--;
  *at = from;
  *end = to;
  return bit;
}

// The file's text with the keys given new values: each line that sets one of them gets the
// new value in place of its old one, its comment and spacing kept; a key the file lacks gets
// its line at the end. Every other line stays as the player left it.
std::string settingsText(const std::string& old, unsigned keys) {
  std::string out;
  unsigned seen = 0;
  for (size_t pos = 0; pos < old.size();) {
    size_t nl = old.find('\n', pos);
    size_t next = nl == std::string::npos ? old.size() : nl + 1;
    std::string line = old.substr(pos, next - pos);
    size_t at, end;
    unsigned bit = settingOf(line, &at, &end);
    if (bit & keys) {
      line.replace(at, end - at, settingValue(bit));
      seen |= bit;
    }
    out += line;
    pos = next;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (const SettingKey& k : kSettingKeys)
    if (keys & k.bit & ~seen) out += settingLine(k) + "\n";
  return out;
}

// The whole file, or false when there is none (or it cannot be read: errno says which).
bool readSettings(const char* path, std::string* text) {
  FILE* f = files_open(path, "r");
  if (!f) return false;
  char buf[4096];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) text->append(buf, got);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) errno = EIO;
  return ok;
}

}  // namespace

bool settings_save(unsigned keys) {
  char path[kPathMax];
  if (!folder_path(path, sizeof path, "settings.ini")) return false;
  // Read again just before the write, so that what another copy of the game or the player wrote
  // in the meantime stays. Windows refuses to replace a file while another program reads it:
  // then the read and the write are tried again a few times.
  for (int attempt = 0; attempt < 5; attempt++) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string old, text;
    if (readSettings(path, &old)) {
      text = settingsText(old, keys);
    } else if (errno == ENOENT) {
      text = std::string(kSettingsHeader) + "\n";
      for (const SettingKey& k : kSettingKeys) text += settingLine(k) + "\n";
    } else {
      return false;  // a file that is there but cannot be read would lose the player's lines
    }
    if (files_writeAtomic(path, text.data(), text.size(), true)) return true;
  }
  return false;
}

