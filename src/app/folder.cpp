#include "app/folder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

char g_base[kBaseMax];

bool folder_setBase(const char* base) {
  size_t len = base ? std::strlen(base) : 0;
  if (len >= kBaseMax) return false;
  std::memcpy(g_base, base ? base : "", len + 1);
  return true;
}

bool folder_path(char* out, size_t n, const char* name) {
  int len = std::snprintf(out, n, "%s%s", g_base, name);
  if (len < 0 || (size_t)len >= n) {
    if (n) out[0] = 0;
    return false;
  }
  return true;
}

namespace {

constexpr int kAsideMax = 1000;

// The k-th name a file is moved aside to: path.bak, then path.bak2, path.bak3, ...
bool asideName(const char* path, int k, char* out, size_t n) {
  int len = k == 1 ? std::snprintf(out, n, "%s.bak", path) : std::snprintf(out, n, "%s.bak%d", path, k);
  return len >= 0 && (size_t)len < n;
}

// Which of those names a file name in path's folder is: k, or 0 for none.
int asideNumber(const std::string& name, const std::string& base) {
  std::string stem = base + ".bak";
  if (name.compare(0, stem.size(), stem) != 0) return 0;
  const char* d = name.c_str() + stem.size();
  if (!*d) return 1;
  if (*d < '2' || *d > '9') return 0;  // "1" and leading zeros are not made
  int k = 0;
  for (; *d >= '0' && *d <= '9' && k < kAsideMax; d++) k = 10 * k + (*d - '0');
  return *d || k >= kAsideMax ? 0 : k;
}

}  // namespace

int folder_listAside(const char* path, long size, const char* skip, char* out, size_t n) {
  if (n) out[0] = 0;
  // One look at the folder, then the names in the order they were made.
  const char* sep = std::strrchr(path, kPathSep);
#ifdef _WIN32
  if (const char* slash = std::strrchr(path, '/'); slash && (!sep || slash > sep)) sep = slash;
#endif
  std::string folder = sep ? std::string(path, (size_t)(sep - path + 1)) : std::string();
  std::vector<std::string> names;
  if (!files_list(folder.c_str(), &names)) return 0;
  std::vector<int> made;
  for (const std::string& name : names)
    if (int k = asideNumber(name, sep ? sep + 1 : path)) made.push_back(k);
  std::sort(made.begin(), made.end());
  int count = 0;
  size_t len = 0;
  char name[kPathMax + 16];
  for (int k : made) {
    if (!asideName(path, k, name, sizeof name) || !std::strcmp(name, skip)) continue;
    FileInfo f = files_stat(name);
    if (f.kind != kFilePlain || f.size != (uint64_t)size) continue;
    int w = std::snprintf(out + len, n - len, "%s%s", count ? "\n" : "", name);
    if (w < 0 || (size_t)w >= n - len) {
      out[len] = 0;  // a name that does not fit is left out whole
      break;
    }
    len += (size_t)w;
    count++;
  }
  return count;
}

bool folder_moveAside(const char* path, char* out, size_t n) {
  for (int k = 1; k < kAsideMax; k++) {
    if (!asideName(path, k, out, n)) break;
    // A dangling link holds its name too.
    FileKind taken = files_stat(out, true).kind;
    if (taken == kFileUnknown) break;
    if (taken != kFileMissing) continue;
    if (files_move(path, out)) return true;
    break;
  }
  if (n) out[0] = 0;
  return false;
}
