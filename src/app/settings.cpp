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

// What a log line shows of a line that is not understood, and of its value: enough to find it
// in the file, never a whole line of a file that is no settings file at all. Past kIgnoredShown
// lines of one file the rest are only counted.
constexpr size_t kLineShown = 60;
constexpr size_t kValueShown = 40;
constexpr size_t kLineMax = 4096;
constexpr int kIgnoredShown = 5;

const char* skipBlanks(const char* s) {
  while (*s == ' ' || *s == '\t') s++;
  return s;
}

bool isLineEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool isNameChar(char c) {
  c = lower(c);
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// What a line that sets something names: its key in lower case (the player writes names in any
// letters), a player's number for "player<N>" (also "player 1"), and where its value begins,
// after "=" and blanks. False when the line is no "name = value".
struct LineKey {
  std::string name;
  bool player;
  bool numberFits;  // a player's number fits in 64 bits
  int64_t number;
  const char* value;
};

bool lineKey(const char* s, LineKey* k) {
  *k = LineKey{};
  size_t len = 0;
  while (isNameChar(s[len])) k->name += lower(s[len++]);
  const char* after = s + len;
  if (k->name == "player") {
    const char* p = skipBlanks(after);
    const char* d = p + (*p == '+' || *p == '-');
    if (*d >= '0' && *d <= '9') {
      k->player = true;
      k->numberFits = options_leadingNumber(p, &k->number);
      while (*d >= '0' && *d <= '9') d++;
      after = d;
    }
  } else if (k->name.size() > 6 && !k->name.compare(0, 6, "player") && k->name.find_first_not_of("0123456789", 6) == std::string::npos) {
    k->player = true;
    k->numberFits = options_leadingNumber(k->name.c_str() + 6, &k->number);
    k->name = "player";
  }
  if (k->name.empty()) return false;
  after = skipBlanks(after);
  if (*after != '=') return false;
  k->value = skipBlanks(after + 1);
  return true;
}

// The length of a value: up to a comment or the line's end, without the blanks before them.
size_t valueLength(const char* v) {
  size_t len = 0;
  while (!isLineEnd(v[len]) && v[len] != ';') len++;
  while (len > 0 && (v[len - 1] == ' ' || v[len - 1] == '\t')) len--;
  return len;
}

// The value as it stands in the line, for a log line.
std::string valueText(const char* v) { return settings_excerpt(v, valueLength(v), kValueShown); }

// `text` in double quotes, followed by `what`.
std::string quoted(const std::string& text, const char* what) { return "\"" + text + "\" " + what; }

std::string playerLine(const LineKey& k) {
  size_t len = valueLength(k.value);
  if (!k.numberFits || (k.number != 1 && k.number != 2)) return "there are players 1 and 2 only";
  if (len == 0) return "it has no value";
  char text[64];
  if (len > 63) len = 63;  // the choice words are short; what follows them is ignored anyway
  // The choice words in any letters, as the names.
  for (size_t i = 0; i < len; i++) text[i] = lower(k.value[i]);
  text[len] = 0;
  if (!controls_fromText((int)k.number - 1, text)) return quoted(valueText(k.value), "is none of auto, keyboard and controller 1-8");
  return "";
}

std::string lastHostLine(const char* v) {
  size_t len = valueLength(v);
  // No host yet: the line as the program writes it then.
  if (len == 0) return "";
  // A longer name would be cut into a different one, and a name with a blank in it is none.
  char host[64] = "";
  if (len <= 63) {
    std::memcpy(host, v, len);
    host[len] = 0;
  }
  if (!net_is_host_text(host)) return quoted(valueText(v), "is not a host name or address");
  std::memcpy(g_lastHost, host, len + 1);
  return "";
}

// A number is its digits with an optional sign and nothing else: "9.9" is no delay of 9, and
// "7001 extra words" no port 7001.
std::string numberLine(const LineKey& k, bool port) {
  const char* v = k.value;
  size_t len = valueLength(v);
  if (len == 0) return "it has no value";
  std::string text(v, len);
  size_t sign = text[0] == '+' || text[0] == '-' ? 1 : 0;
  size_t end = text.find_first_not_of("0123456789", sign);
  if (end == sign || text.size() == sign) return quoted(valueText(v), "is not a number");
  if (end != std::string::npos) {
    if (text[end] == '.' || text[end] == ',') return quoted(valueText(v), "is not a whole number");
    return quoted(valueText(v), "is not a number (a comment after the number begins with \";\")");
  }
  const char* range = port ? "a port number is 1-65535" : "the delay is 1-30 frames";
  int64_t value;
  bool fits = options_leadingNumber(text.c_str(), &value);
  if (fits && port && options_isPort(value)) {
    g_cfgPort = (int)value;
    return "";
  }
  if (fits && !port && value >= 1 && value <= 30) {
    g_cfgDelay = (int)value;
    return "";
  }
  return valueText(v) + " is out of range: " + range;
}

}  // namespace

std::string settings_excerpt(const char* s, size_t n, size_t most, bool quoted) {
  std::string out;
  size_t i = 0;
  while (i < n) {
    unsigned char c = (unsigned char)s[i];
    // A whole character of UTF-8 as it is, but for the C1 controls (U+0080-U+009F), which some
    // terminals obey as they obey the escape byte.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool whole = len > 1 && i + len <= n && c >= 0xC2 && c <= 0xF4 && !(c == 0xC2 && (unsigned char)s[i + 1] < 0xA0);
    for (size_t j = 1; whole && j < len; j++) whole = ((unsigned char)s[i + j] & 0xC0) == 0x80;
    std::string piece;
    if (whole) {
      piece.assign(s + i, len);
    } else if (c >= 0x20 && c < 0x7F && (!quoted || (c != '\\' && c != '"'))) {
      piece = (char)c;
      len = 1;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, c == '\\' || c == '"' ? "\\%c" : "\\x%02X", c);
      piece = esc;
      len = 1;
    }
    if (out.size() + piece.size() > most) return out + "...";
    out += piece;
    i += len;
  }
  return out;
}

std::string settings_parseLine(const char* line) {
  const char* s = skipBlanks(line);
  // Blank lines and comments hold nothing to take.
  if (isLineEnd(*s) || *s == ';') return "";
  LineKey k;
  if (!lineKey(s, &k)) return "it is not a setting (name = value)";
  if (k.player) return playerLine(k);
  if (k.name == "last_host") return lastHostLine(k.value);
  if (k.name == "net_port" || k.name == "net_delay") return numberLine(k, k.name == "net_port");
  return "there is no setting " + settings_excerpt(k.name.data(), k.name.size(), kValueShown);
}

void settings_load() {
  char path[kPathMax];
  if (!folder_path(path, sizeof path, "settings.ini")) return;
  if (files_stat(path).kind == kFileFolder) {
    std::printf("%s is a folder, not a settings file: no settings are read from it, and none can be saved\n", path);
    return;
  }
  FILE* f = files_open(path, "r");
  if (!f) {
    if (errno != ENOENT) std::printf("can't read %s (%s): the settings are the defaults\n", path, std::strerror(errno));
    return;
  }
  // Whole lines, so that a long line is never read as several; past kLineMax bytes a line is
  // only counted, so that a file of no lines at all cannot fill the memory.
  std::string line;
  size_t length = 0;
  int number = 0, ignored = 0;
  for (int c; (c = std::fgetc(f)) != EOF || length > 0;) {
    if (c == EOF || c == '\n') {
      number++;
      // A setting the player wrote by hand that does nothing would otherwise go unnoticed.
      std::string why = length > kLineMax ? "it is too long" : settings_parseLine(line.c_str());
      if (!why.empty() && ++ignored <= kIgnoredShown) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::printf("%s line %d, \"%s\", is ignored: %s\n", path, number,
                    settings_excerpt(line.data(), line.size(), kLineShown).c_str(), why.c_str());
      }
      line.clear();
      length = 0;
      if (c == EOF) break;
    } else {
      length++;
      if (c != 0 && length <= kLineMax) line += (char)c;
    }
  }
  std::fclose(f);
  // A file that is no settings file at all (a binary one) is named, not printed whole.
  if (ignored > kIgnoredShown)
    std::printf("%s: %d more lines are ignored as well\n", path, ignored - kIgnoredShown);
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

// The values taken when the choice was made, for a save made on a writer thread: the globals
// belong to the play loop's thread.
thread_local const SettingValues* t_values = nullptr;

int keyIndex(unsigned bit) {
  int i = 0;
  while (bit > 1) bit >>= 1, i++;
  return i;
}

std::string settingValue(unsigned bit) {
  if (t_values) return t_values->text[keyIndex(bit)];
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
  LineKey k;
  if (!lineKey(skipBlanks(line.c_str()), &k)) return 0;
  unsigned bit = 0;
  if (k.player)
    bit = !k.numberFits ? 0u : k.number == 1 ? (unsigned)kCfgPlayer1 : k.number == 2 ? (unsigned)kCfgPlayer2 : 0u;
  else
    for (const SettingKey& key : kSettingKeys)
      if (k.name == key.name && key.bit != kCfgPlayer1 && key.bit != kCfgPlayer2) bit = key.bit;
  if (!bit) return 0;
  *at = (size_t)(k.value - line.c_str());
  *end = *at + valueLength(k.value);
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
    size_t at = 0, end = 0;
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
  char why[kPathMax + 200] = "";
  // Read again just before the write, so that what another copy of the game or the player wrote
  // in the meantime stays. Windows refuses to replace a file while another program reads it:
  // then the read and the write are tried again a few times.
  for (int attempt = 0; attempt < 5; attempt++) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string old, text;
    if (files_stat(path).kind == kFileFolder) {
      std::snprintf(why, sizeof why, "it is a folder");
      break;
    }
    if (readSettings(path, &old)) {
      text = settingsText(old, keys);
    } else if (errno == ENOENT) {
      text = std::string(kSettingsHeader) + "\n";
      for (const SettingKey& k : kSettingKeys) text += settingLine(k) + "\n";
    } else {
      // A file that is there but cannot be read would lose the player's lines.
      std::snprintf(why, sizeof why, "%s, so it is not replaced", std::strerror(errno));
      break;
    }
    if (files_writeAtomic(path, text.data(), text.size(), true, why, sizeof why)) return true;
  }
  std::printf("can't save the settings in %s (%s): the choice holds for this session only\n", path, why);
  return false;
}

SettingValues settings_values(unsigned keys) {
  SettingValues v{};
  v.keys = keys;
  for (const SettingKey& k : kSettingKeys)
    std::snprintf(v.text[keyIndex(k.bit)], sizeof v.text[0], "%s", settingValue(k.bit).c_str());
  return v;
}

bool settings_saveValues(const SettingValues& v) {
  t_values = &v;
  bool ok = settings_save(v.keys);
  t_values = nullptr;
  return ok;
}
