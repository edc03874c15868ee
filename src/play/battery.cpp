#include "play/battery.h"

#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "app/options.h"
#include "cart.h"
#include "snes.h"

void saveRule_changed(SaveRule* r, double now) {
  if (!r->pending) r->firstChange = now;
  r->pending = true;
  r->lastChange = now;
}

bool saveRule_due(const SaveRule* r, double now) {
  return r->pending && (now - r->lastChange >= kSaveSettle || now - r->firstChange >= kSaveMaxDelay);
}

void saveRule_taken(SaveRule* r) { r->pending = false; }

bool saveWriteFile(const char* path, const uint8_t* data, size_t n, char* why, size_t whyN) {
  return files_writeAtomic(path, data, n, false, why, whyN);
}

namespace {

// A writer started after one that was left to a write that did not end waits for that one to
// end before it writes: the file takes one write at a time, in the order they were made.
void waitForBefore(BatterySaver* s) {
  BatterySaver* b = s->before;
  if (!b) return;
  std::unique_lock<std::mutex> lb(b->lock);
  b->idle.wait(lb, [b] { return !b->running; });
}

void writerLoop(BatterySaver* s) {
  std::unique_lock<std::mutex> lk(s->lock);
  for (;;) {
    s->wake.wait(lk, [s] { return s->quit || (s->busy && !s->resultReady); });
    if (!s->busy || s->resultReady) break;  // asked to end with nothing left to write
    lk.unlock();
    waitForBefore(s);
    char why[sizeof s->resultWhy] = "";
    bool ok = s->write(s->path, s->job.data(), s->job.size(), why, sizeof why);
    lk.lock();
    s->resultOk = ok;
    std::memcpy(s->resultWhy, why, sizeof why);
    s->resultReady = true;
    s->idle.notify_all();
    if (s->quit) break;
  }
  s->running = false;
  s->idle.notify_all();
}

// Hands the battery RAM as last seen to the writer; false while a write is still under way.
// Without a writer thread, the write is made here.
bool giveJob(BatterySaver* s) {
  {
    std::lock_guard<std::mutex> lk(s->lock);
    if (s->busy) return false;
    std::memcpy(s->job.data(), s->seen.data(), s->seen.size());
    s->jobHolds = s->changes;
    s->busy = true;
    s->wake.notify_one();
  }
  if (!s->thread.joinable()) {
    s->resultOk = s->write(s->path, s->job.data(), s->job.size(), s->resultWhy, sizeof s->resultWhy);
    s->resultReady = true;
  }
  return true;
}

// Waits until no write is under way, at most until `until` when waitMax is 0 or more.
bool awaitWriter(BatterySaver* s, double waitMax, std::chrono::steady_clock::time_point until, char* why,
                 size_t whyN) {
  std::unique_lock<std::mutex> lk(s->lock);
  auto done = [s] { return !s->busy || s->resultReady; };
  if (waitMax < 0) {
    s->idle.wait(lk, done);
    return true;
  }
  if (s->idle.wait_until(lk, until, done)) return true;
  std::snprintf(why, whyN, "the write under way did not end within %g s", waitMax);
  return false;
}

// The end of a finished write, taken over by the play loop's side; true when there was one.
bool collect(BatterySaver* s, bool* ok, char* why, size_t n) {
  std::lock_guard<std::mutex> lk(s->lock);
  if (!s->resultReady) return false;
  *ok = s->resultOk;
  std::snprintf(why, n, "%s", s->resultWhy);
  s->resultReady = s->busy = false;
  return true;
}

void noteResult(BatterySaver* s, bool ok, uint32_t holds) {
  if (ok) {
    s->fileHolds = holds;
    s->failTold = false;
    s->writes++;
  }
}

void look(BatterySaver* s, const uint8_t* ram, double now) {
  if (s->seen.empty() || std::memcmp(ram, s->seen.data(), s->seen.size()) == 0) return;
  std::memcpy(s->seen.data(), ram, s->seen.size());
  s->changes++;
  saveRule_changed(&s->rule, now);
}

}  // namespace

void saver_start(BatterySaver* s, const char* path, const uint8_t* ram, size_t n, bool fileHoldsRam,
                 SaveWriteFn write) {
  std::snprintf(s->path, sizeof s->path, "%s", path);
  s->write = write;
  s->seen.assign(ram, ram + n);
  s->job.assign(n, 0);
  s->rule = SaveRule{};
  s->changes = 0;
  s->fileHolds = fileHoldsRam ? 0 : -1;
  s->jobHolds = 0;
  s->failTold = false;
  s->writes = 0;
  s->busy = s->quit = s->resultReady = s->resultOk = false;
  s->resultWhy[0] = 0;
  s->running = true;
  try {
    s->thread = std::thread(writerLoop, s);
  } catch (const std::system_error&) {
    s->running = false;
  }
}

SaveFailure saver_pass(BatterySaver* s, const uint8_t* ram, double now) {
  SaveFailure f{};
  bool ok;
  if (collect(s, &ok, f.why, sizeof f.why)) {
    noteResult(s, ok, s->jobHolds);
    // A failure is tried again at the next change, which the rule waits for as usual.
    if (!ok && !s->failTold) f.tell = s->failTold = true;
  }
  look(s, ram, now);
  if (saveRule_due(&s->rule, now) && giveJob(s)) saveRule_taken(&s->rule);
  return f;
}

bool saver_flush(BatterySaver* s, const uint8_t* ram, char* why, size_t whyN, double waitMax) {
  if (whyN) why[0] = 0;
  // One time limit for the write under way and this one: the end of a program never waits longer.
  auto until = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(waitMax < 0 ? 0 : waitMax));
  s->leftWriting = 0;
  s->waited = waitMax;
  if (!awaitWriter(s, waitMax, until, why, whyN)) {
    look(s, ram, 0);
    s->leftWriting = s->jobHolds == s->changes ? 1 : 2;
    return false;
  }
  bool ok;
  if (collect(s, &ok, why, whyN)) noteResult(s, ok, s->jobHolds);
  look(s, ram, 0);
  if (s->fileHolds == (int64_t)s->changes) return true;
  saveRule_taken(&s->rule);
  // The writer's thread carries the write and its wait for the disk; this one waits for it
  // only as long as it may.
  giveJob(s);
  if (!awaitWriter(s, waitMax, until, why, whyN)) {
    s->leftWriting = 1;
    return false;
  }
  ok = false;
  collect(s, &ok, why, whyN);
  noteResult(s, ok, s->jobHolds);
  return ok;
}

void saver_stop(BatterySaver* s) {
  if (!s->thread.joinable()) return;
  bool writing;
  {
    std::lock_guard<std::mutex> lk(s->lock);
    s->quit = true;
    writing = s->busy && !s->resultReady;
    s->wake.notify_one();
  }
  // A write that a flush gave up waiting for may never end (a disk that does not answer): the
  // thread is left to it and ends after it, or with the process.
  if (writing)
    s->thread.detach();
  else
    s->thread.join();
}

bool saver_writerRuns(BatterySaver* s) {
  std::lock_guard<std::mutex> lk(s->lock);
  return s->running;
}

BatterySaver* saver_forNextSession(BatterySaver* last) {
  if (!last) return new BatterySaver();
  if (!saver_writerRuns(last)) return last;
  BatterySaver* next = new BatterySaver();
  next->before = last;
  return next;
}

// ---- the battery file of a play session ----

namespace {

// The largest battery RAM a cartridge can have; a longer file belongs to nothing this console runs.
constexpr long kBatteryMax = cartMaxRamSize;

// The saver of every session. It is never destroyed, so that no way of ending the process
// (exit() from a library, the end of main) can destroy what its thread may still be waiting on
// or writing from.
BatterySaver* g_sessionSaver = nullptr;
// The play loop's thread, the one that runs the console and calls SDL.
std::thread::id g_playThread;

// exit() called while the game plays, by a library (Xlib's handler of a protocol error does
// so): the progress since the last write is saved, and the saver, which is never destroyed,
// holds up none of what exit does next. Only on the loop's own thread are the battery RAM and
// the saver at rest (libraries are called between frames); from another thread both are left
// alone, and the file keeps the last write.
void savedAtExit() {
  if (!g_saver || std::this_thread::get_id() != g_playThread) return;
  battery_saveAtTheEnd("ended by a library during play");
  g_saver = nullptr;
}

}  // namespace

BatterySaver* g_saver = nullptr;
const uint8_t* g_saverRam = nullptr;

void battery_load(Snes* snes, Battery* b, bool otherCopy) {
  b->keep = b->loaded = b->unwritable = false;
  b->notice[0] = 0;
  if (!folder_path(b->path, sizeof b->path, "vlt.srm")) return;
  int size = snes_saveBattery(snes, nullptr);
  // The hidden test saves nothing, a second copy leaves the file to the first, and a cartridge
  // without battery RAM writes no file: none of them touches it.
  bool saves = size > 0 && !g_hiddenTest && !otherCopy;
  static uint8_t buf[kBatteryMax + 1];
  // A folder of that name reads as nothing on some systems and cannot be opened on others;
  // either way it is in the way of the save, like a file of the wrong size.
  bool folder = files_stat(b->path).kind == kFileFolder;
  long n = folder ? 0 : files_read(b->path, buf, sizeof buf);
  b->loaded = !folder && n >= 0 && n == size && snes_loadBattery(snes, buf, (int)n);
  if (n >= 0 && !b->loaded) {
    const char* more = n > kBatteryMax ? " or more" : "";
    if (n > kBatteryMax) n = kBatteryMax;
    char what[200];
    if (folder)
      std::snprintf(what, sizeof what, "is a folder, not a file of this game's battery RAM (%d bytes)", size);
    else
      std::snprintf(what, sizeof what, "holds %ld%s bytes, but this game's battery RAM is %d bytes", n, more, size);
    // A file from another game or a damaged one: moved out of the way, so that this game's
    // progress is saved again from now on and the old file stays for whoever wants it back.
    char aside[kPathMax + 16];
    if (saves && folder_moveAside(b->path, aside, sizeof aside)) {
      int len = std::snprintf(b->notice, sizeof b->notice,
                              "The battery save %s %s, so it was not loaded.\nIt was moved to %s, and the game starts "
                              "with empty battery RAM and saves normally.",
                              b->path, what, aside);
      // The progress a wrong image cost may sit in one of them.
      char earlier[3 * kPathMax];
      int count = folder_listAside(b->path, size, aside, earlier, sizeof earlier);
      if (count > 0 && len > 0 && (size_t)len < sizeof b->notice)
        std::snprintf(b->notice + len, sizeof b->notice - len,
                      "\n\n%s of this game's size, moved aside before:\n%s\nTo take one back, quit the game and "
                      "rename it to vlt.srm.",
                      count == 1 ? "An earlier save" : "Earlier saves", earlier);
      std::printf("%s\n", b->notice);
      return;
    }
    b->keep = true;
    std::printf("%s %s: it is kept as it is and the game starts with cleared battery RAM\n", b->path, what);
    if (saves)
      std::snprintf(b->notice, sizeof b->notice,
                    "The battery save %s %s, and it could not be moved aside.\nIt is kept as it is, and this "
                    "session's progress will not be saved.",
                    b->path, what);
    return;
  }
  // Found out now rather than at exit, when the session's progress would be lost without warning.
  char why[kSaveWhyMax], fix[2 * kPathMax + 100];
  if (saves && !files_canWrite(b->path, why, sizeof why, fix, sizeof fix)) {
    std::snprintf(b->notice, sizeof b->notice,
                  "The battery save %s can't be written (%s).\nThis session's progress will be lost when the "
                  "game ends. To keep it, quit and %s.",
                  b->path, why, fix[0] ? fix : "move the game to a folder you can write to");
    std::printf("%s\n", b->notice);
    b->unwritable = true;
  }
}

void battery_startSaving(Snes* snes, const Battery* b, bool theirs) {
  if (!g_sessionSaver) {
    g_sessionSaver = new BatterySaver();
    std::atexit(savedAtExit);
  }
  g_playThread = std::this_thread::get_id();
  int batterySize = snes_saveBattery(snes, nullptr);
  if (!theirs && !g_hiddenTest && !b->keep && batterySize > 0 && b->path[0]) {
    // The last session's writer may still be in a write that did not end (its end gave up
    // waiting for the disk, and the new copy it was to hand over to did not start): this
    // session's saver is a new one, whose writes follow that write and never run beside it.
    g_sessionSaver = saver_forNextSession(g_sessionSaver);
    saver_start(g_sessionSaver, b->path, snes->cart->ram, (size_t)batterySize, b->loaded);
    g_saver = g_sessionSaver;
    g_saverRam = snes->cart->ram;
    // A write that fails at the start has been told already.
    g_sessionSaver->failTold = b->unwritable;
  }
}

// What the end says of a write it gave up waiting for: it may still end, so neither "saved"
// nor "lost" is known, only which saves the file can hold.
std::string battery_leftWriting(const BatterySaver* s) {
  char text[kPathMax + 400];
  std::snprintf(text, sizeof text,
                "%s save to %s was still being written when the game ended (the disk had not finished it after "
                "%g s): the file holds either that save or the save before%s",
                s->leftWriting == 1 ? "the last" : "a", s->path, s->waited,
                s->leftWriting == 1 ? "" : ", and the progress since that save was not written");
  return text;
}

void battery_saveAtTheEnd(const char* how) {
  char why[kSaveWhyMax];
  if (!saver_flush(g_saver, g_saverRam, why, sizeof why, kSaveWaitMax)) {
    if (g_saver->leftWriting)
      std::printf("%s: %s\n", how, battery_leftWriting(g_saver).c_str());
    else
      std::printf("%s: can't write %s (%s)\n", how, g_saver->path, why);
  } else if (g_saver->writes > 0)
    std::printf("%s: the battery RAM is saved in %s\n", how, g_saver->path);
  else  // the file holds what it held at start, and nothing was written to it (it may well be read-only)
    std::printf("%s: the battery RAM has not changed since %s was read, so the file is left as it is\n", how,
                g_saver->path);
}

void battery_tellSaveFailure(const char* path, const char* why) {
  char text[3 * kPathMax + 600];
  // On a first run there is no file yet that could keep anything.
  std::snprintf(text, sizeof text,
                "Could not save the game's progress to %s (%s).\n%s\nSaving is tried again whenever the progress "
                "changes: free some space on the disk\nor allow writing to the file, or this session's progress will "
                "be lost when the game ends.",
                path, why,
                files_stat(path).kind == kFilePlain ? "The file keeps the progress saved before." : "No progress has been saved in it yet.");
  std::printf("%s\n", text);
  platform_message(nullptr, kBoxSaving, text);
}

void battery_saveAtSessionEnd() {
  if (g_saver) battery_saveAtTheEnd("session ending");
}

bool battery_saveAtEnd(Snes* snes, const Battery* b, bool otherCopy) {
  int size = snes_saveBattery(snes, nullptr);
  if (size <= 0 || !b->path[0]) return true;
  if (b->keep || otherCopy) {
    std::printf("battery RAM not saved: %s was %s\n", b->path, b->keep ? "kept" : "left to the other copy");
    return true;
  }
  if (!g_saver) return true;
  char why[kSaveWhyMax];
  bool ok = saver_flush(g_saver, g_saverRam, why, sizeof why, kSaveWaitMax);
  if (ok) return true;
  char text[kPathMax + kSaveWhyMax + 400];
  if (g_saver->leftWriting)
    std::snprintf(text, sizeof text, "%s", battery_leftWriting(g_saver).c_str());
  else
    std::snprintf(text, sizeof text, "can't write %s (%s): this session's battery RAM (the game's progress) is lost",
                  b->path, why);
  std::printf("%s\n", text);
  // A box would hold up the log-off, or wait for a player who closed the terminal and left.
  if (!platform_session_ending()) platform_message(nullptr, kBoxSaving, text);
  return false;
}

void battery_stopSaving() {
  saver_stop(g_sessionSaver);
  g_saver = nullptr;
}
