#include "play/battery.h"

#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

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

void writerLoop(BatterySaver* s) {
  std::unique_lock<std::mutex> lk(s->lock);
  for (;;) {
    s->wake.wait(lk, [s] { return s->quit || (s->busy && !s->resultReady); });
    if (!s->busy || s->resultReady) return;  // asked to end with nothing left to write
    lk.unlock();
    char why[sizeof s->resultWhy] = "";
    bool ok = s->write(s->path, s->job.data(), s->job.size(), why, sizeof why);
    lk.lock();
    s->resultOk = ok;
    std::memcpy(s->resultWhy, why, sizeof why);
    s->resultReady = true;
    s->idle.notify_all();
    if (s->quit) return;
  }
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
  try {
    s->thread = std::thread(writerLoop, s);
  } catch (const std::system_error&) {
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
  if (saveRule_due(&s->rule, now)) {
    std::lock_guard<std::mutex> lk(s->lock);
    if (!s->busy) {
      std::memcpy(s->job.data(), s->seen.data(), s->seen.size());
      s->jobHolds = s->changes;
      s->busy = true;
      saveRule_taken(&s->rule);
      s->wake.notify_one();
    }
  }
  if (!s->thread.joinable() && s->busy) {
    s->resultOk = s->write(s->path, s->job.data(), s->job.size(), s->resultWhy, sizeof s->resultWhy);
    s->resultReady = true;
  }
  return f;
}

bool saver_flush(BatterySaver* s, const uint8_t* ram, char* why, size_t whyN, double waitMax) {
  if (whyN) why[0] = 0;
  {
    std::unique_lock<std::mutex> lk(s->lock);
    auto done = [s] { return !s->busy || s->resultReady; };
    if (waitMax < 0) {
      s->idle.wait(lk, done);
    } else if (!s->idle.wait_for(lk, std::chrono::duration<double>(waitMax), done)) {
      std::snprintf(why, whyN, "the write under way did not end within %g s", waitMax);
      return false;
    }
  }
  bool ok;
  if (collect(s, &ok, why, whyN)) noteResult(s, ok, s->jobHolds);
  look(s, ram, 0);
  if (s->fileHolds == (int64_t)s->changes) return true;
  ok = s->write(s->path, s->seen.data(), s->seen.size(), why, whyN);
  saveRule_taken(&s->rule);
  noteResult(s, ok, s->changes);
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
