#include "play/settings_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/folder.h"
#include "app/settings.h"
#include "play/battery.h"

namespace {

// The battery file's saver and its rule, with the values to be written (and every key this
// session changed) in place of the battery RAM. A write that fails is told in the output by
// the save itself.
BatterySaver* g_saverOfSettings = nullptr;  // never destroyed, as the battery's saver is not
SettingValues g_settingsNow{};
bool g_kept = false;  // the writer keeps the file during this session

const uint8_t* settingsBytes() { return reinterpret_cast<const uint8_t*>(&g_settingsNow); }

bool writeSettings(const char*, const uint8_t* data, size_t n, char* why, size_t whyN) {
  SettingValues v{};
  std::memcpy(&v, data, std::min(n, sizeof v));
  if (whyN) why[0] = 0;
  return !v.keys || settings_saveValues(v);
}

}  // namespace

void settingsWriter_start() {
  char path[kPathMax];
  if (g_kept || !folder_path(path, sizeof path, "settings.ini")) return;
  g_saverOfSettings = saver_forNextSession(g_saverOfSettings);
  g_settingsNow = settings_values(0);
  saver_start(g_saverOfSettings, path, settingsBytes(), sizeof g_settingsNow, true, writeSettings);
  g_kept = true;
}

void settingsWriter_save(unsigned keys) {
  if (!g_kept) {
    settings_save(keys);
    return;
  }
  g_settingsNow = settings_values(g_settingsNow.keys | keys);
  // A flush that waits for nothing: the write is handed over, or left to a later pass.
  char why[kSaveWhyMax];
  saver_flush(g_saverOfSettings, settingsBytes(), why, sizeof why, 0);
}

void settingsWriter_pass(double now) {
  if (g_kept) saver_pass(g_saverOfSettings, settingsBytes(), now);
}

void settingsWriter_flush(bool end) {
  if (!g_kept) return;
  char why[kSaveWhyMax];
  bool done = saver_flush(g_saverOfSettings, settingsBytes(), why, sizeof why, kSaveWaitMax);
  if (!end) return;
  if (!done && g_saverOfSettings->leftWriting)
    std::printf("%s\n", battery_leftWriting(g_saverOfSettings).c_str());
  saver_stop(g_saverOfSettings);
  g_kept = false;
}
