#include "app/settings.h"

#include <algorithm>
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

// Ctrl-Z, the end mark of old DOS text files, is read as a blank: a file that was added to after
// it keeps the lines that follow it, and one that ends in it says nothing of a line of its own.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\x1A'; }

const char* skipBlanks(const char* s) {
  while (isBlank(*s)) s++;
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
  while (len > 0 && isBlank(v[len - 1])) len--;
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

// ---- the file as its editor wrote it ----

// How settings.ini was written, so that a save writes it back the same way: its encoding, which
// editors mark at its start (Notepad's "UTF-8 with BOM" and "Unicode", UTF-16 in either byte
// order), or none, whose bytes are taken as they are.
enum class TextCode { kBytes, kUtf8, kUtf16Le, kUtf16Be };
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

void putUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += (char)c;
  } else if (c < 0x800) {
    *out += (char)(0xC0 | c >> 6);
    *out += (char)(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += (char)(0xE0 | c >> 12);
    *out += (char)(0x80 | (c >> 6 & 0x3F));
    *out += (char)(0x80 | (c & 0x3F));
  } else {
    *out += (char)(0xF0 | c >> 18);
    *out += (char)(0x80 | (c >> 12 & 0x3F));
    *out += (char)(0x80 | (c >> 6 & 0x3F));
    *out += (char)(0x80 | (c & 0x3F));
  }
}

// The file's bytes as text in UTF-8, without the mark, given a piece at a time, so that a file
// of any size is read in little memory.
class SettingsDecoder {
 public:
  TextCode code = TextCode::kBytes;
  // Every unit of UTF-16 was part of a character, so the text gives the file back as it was.
  bool whole = true;

  void add(const char* bytes, size_t n, std::string* text) {
    held_.append(bytes, n);
    take(text, false);
  }
  // The end of the file: what is held is taken as it is.
  void end(std::string* text) { take(text, true); }

 private:
  std::string held_;  // bytes not yet taken: the start before its mark is known, half a character
  bool started_ = false;

  uint32_t byte(size_t i) const { return (uint8_t)held_[i]; }
  uint32_t unit(size_t i) const {
    return code == TextCode::kUtf16Le ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1);
  }

  void take(std::string* text, bool atEnd) {
    if (!started_) {
      if (held_.size() < 3 && !atEnd) return;
      started_ = true;
      if (!held_.compare(0, 3, kUtf8Mark)) {
        code = TextCode::kUtf8;
        held_.erase(0, 3);
      } else if (held_.size() >= 2 && (byte(0) == 0xFF && byte(1) == 0xFE)) {
        code = TextCode::kUtf16Le;
        held_.erase(0, 2);
      } else if (held_.size() >= 2 && (byte(0) == 0xFE && byte(1) == 0xFF)) {
        code = TextCode::kUtf16Be;
        held_.erase(0, 2);
      }
    }
    if (code == TextCode::kBytes || code == TextCode::kUtf8) {
      *text += held_;
      held_.clear();
      return;
    }
    size_t i = 0;
    for (; i + 1 < held_.size(); i += 2) {
      uint32_t c = unit(i);
      if (c >= 0xD800 && c < 0xDC00 && i + 3 >= held_.size() && !atEnd) break;  // its other half is still to come
      uint32_t low = c >= 0xD800 && c < 0xDC00 && i + 3 < held_.size() ? unit(i + 2) : 0;
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;  // half of a character: read as the replacement character, and no write gives it back
        whole = false;
      }
      putUtf8(c, text);
    }
    held_.erase(0, i);
    if (atEnd && !held_.empty()) {
      putUtf8(0xFFFD, text);  // an odd byte at the end
      whole = false;
      held_.clear();
    }
  }
};

// The text (UTF-8 as SettingsDecoder gives it, with values of ASCII put in) in the file's encoding.
std::string encodeSettings(TextCode code, const std::string& text) {
  if (code == TextCode::kBytes) return text;
  if (code == TextCode::kUtf8) return kUtf8Mark + text;
  bool le = code == TextCode::kUtf16Le;
  std::string out;
  auto put = [&](uint32_t u) {
    out += (char)(le ? u & 0xFF : u >> 8);
    out += (char)(le ? u >> 8 : u & 0xFF);
  };
  put(0xFEFF);
  for (size_t i = 0; i < text.size();) {
    uint8_t lead = (uint8_t)text[i];
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t j = 1; j < len && i + j < text.size(); j++) c = c << 6 | ((uint8_t)text[i + j] & 0x3F);
    i += len;
    if (c < 0x10000) {
      put(c);
    } else {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// Lines end in CR LF, LF or CR alone, as editors on each system write them: the length of the
// line end at text[at], 0 where none begins.
size_t lineEndLength(const std::string& text, size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  return text[at] == '\n' ? 1 : 0;
}

// Where the line that begins at pos ends: at its line end, or at the end of the text.
size_t lineEnd(const std::string& text, size_t pos) { return std::min(text.find_first_of("\r\n", pos), text.size()); }

// The line end of a new file, as the system's own editors write it.
#ifdef _WIN32
constexpr char kNewLineEnd[] = "\r\n";
#else
constexpr char kNewLineEnd[] = "\n";
#endif

// The line end that lines added to the text take: its first one.
std::string lineEndOf(const std::string& text) {
  size_t end = lineEnd(text, 0);
  return end < text.size() ? text.substr(end, lineEndLength(text, end)) : kNewLineEnd;
}

// Reads settings.ini in binary (a text-mode read on Windows ends at a Ctrl-Z), handing each
// piece of its text to `piece`. False when it is not read: with *what naming what stands there
// when that is no plain file, else with errno saying why (ENOENT: there is none).
template <typename Piece>
bool readSettings(const char* path, SettingsDecoder* decoder, const char** what, Piece piece) {
  FILE* f = files_openPlain(path, what);
  if (!f) return false;
  char buf[4096];
  std::string text;
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) {
    decoder->add(buf, got, &text);
    piece(text);
    text.clear();
  }
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) {
    errno = EIO;
    return false;
  }
  decoder->end(&text);
  piece(text);
  return true;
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
  // Whole lines, so that a long line is never read as several; past kLineMax bytes a line is
  // only counted, so that a file of no lines at all cannot fill the memory.
  std::string line;
  size_t length = 0;
  int number = 0, ignored = 0;
  auto lineRead = [&] {
    number++;
    // A setting the player wrote by hand that does nothing would otherwise go unnoticed.
    std::string why = length > kLineMax ? "it is too long" : settings_parseLine(line.c_str());
    if (!why.empty() && ++ignored <= kIgnoredShown) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      std::printf("%s line %d, \"%s\", is ignored: %s\n", path, number,
                  settings_excerpt(line.data(), line.size(), kLineShown).c_str(), why.c_str());
    }
    line.clear();
    length = 0;
  };
  bool afterCr = false;
  SettingsDecoder decoder;
  const char* what;
  bool read = readSettings(path, &decoder, &what, [&](const std::string& text) {
    for (char c : text) {
      // The LF of a CR LF ends no second line.
      bool lf = c == '\n' && afterCr;
      afterCr = c == '\r';
      if (lf) continue;
      if (c == '\r' || c == '\n') {
        lineRead();
      } else {
        length++;
        // Zero bytes are left out, so that a file of UTF-16 without its mark still reads.
        if (c != 0 && length <= kLineMax) line += c;
      }
    }
  });
  if (!read) {
    if (what[0])
      std::printf("%s is %s, not a settings file: no settings are read from it, and none can be saved\n", path, what);
    else if (number > 0 || length > 0)
      std::printf("can't read %s past line %d (%s): the settings of the lines after it are the defaults\n", path, number,
                  std::strerror(errno));
    else if (errno != ENOENT)
      std::printf("can't read %s (%s): the settings are the defaults\n", path, std::strerror(errno));
    return;
  }
  if (length > 0) lineRead();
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
  std::string out, eol = lineEndOf(old);
  unsigned seen = 0;
  for (size_t pos = 0; pos < old.size();) {
    size_t next = lineEnd(old, pos);
    next += lineEndLength(old, next);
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
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
  for (const SettingKey& k : kSettingKeys)
    if (keys & k.bit & ~seen) out += settingLine(k) + eol;
  return out;
}

}  // namespace

bool settings_save(unsigned keys) {
  char path[kPathMax];
  if (!folder_path(path, sizeof path, "settings.ini")) return false;
  // A player would not notice a wait as long as this, for another program to let go of the file.
  constexpr int kBusyMs = 1000;
  // Two copies of the game that save at the same moment take turns, so that each reads the file
  // as the other left it and both choices are kept. The turn of the other may take its own
  // waits for the file; only a copy that is stuck holds it for longer, and then this one saves
  // without its turn rather than not at all.
  constexpr int kTurnMs = 3 * kBusyMs;
  std::string lockPath = std::string(path) + ".lock";
  intptr_t lock = files_lock(lockPath.c_str(), kTurnMs);
  char why[kPathMax + 200] = "";
  bool saved = false;
  // Read just before the write, so that what the player wrote in the meantime stays. Windows
  // refuses to open a file for a moment while another program replaces it: then the read is
  // tried again (the replace waits for readers itself).
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMs);
  for (;;) {
    std::string old, text;
    const char* what;
    SettingsDecoder decoder;
    if (readSettings(path, &decoder, &what, [&](const std::string& piece) { old += piece; })) {
      // Written back as it came, so that the editor that wrote it still reads it.
      if (!decoder.whole) {
        std::snprintf(why, sizeof why, "it is marked as UTF-16 text but is not valid UTF-16, so it is not replaced");
        break;
      }
      // UTF-16 without its mark, as the load reads it: a line added in bytes would mix two encodings.
      if (decoder.code != TextCode::kUtf16Le && decoder.code != TextCode::kUtf16Be && old.find('\0') != std::string::npos) {
        std::snprintf(why, sizeof why, "it holds zero bytes, as UTF-16 text without its mark does, so it is not replaced");
        break;
      }
      text = encodeSettings(decoder.code, settingsText(old, keys));
    } else if (what[0]) {
      // Nothing is written through to a device, nor in the place of a named pipe.
      std::snprintf(why, sizeof why, "it is %s", what);
      break;
    } else if (errno == ENOENT) {
      text = std::string(kSettingsHeader) + kNewLineEnd;
      for (const SettingKey& k : kSettingKeys) text += settingLine(k) + kNewLineEnd;
    } else {
      int err = errno;
      if (files_busy(err) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      // A file that is there but cannot be read would lose the player's lines.
      std::snprintf(why, sizeof why, "%s, so it is not replaced", std::strerror(err));
      break;
    }
    // The line ends are the text's own: a write in text mode would make each LF a CR LF on Windows.
    saved = files_writeAtomic(path, text.data(), text.size(), false, why, sizeof why);
    break;
  }
  files_unlock(lockPath.c_str(), lock);
  if (!saved) std::printf("can't save the settings in %s (%s): the choice holds for this session only\n", path, why);
  return saved;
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
