#pragma once
// The battery RAM file of play: read at the start of a session, kept up to date while the game
// plays, as a console's battery RAM keeps every write as it happens (a crash, a killed process
// or a closed terminal loses no more than the last moments), and written at the end, however
// the session ends. The rule of when to write, and a writer that does the file work on a
// thread of its own, so that a slow disk never holds a frame.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/folder.h"

// A write follows once the battery RAM has stayed the same for kSaveSettle seconds, and, while
// the game keeps changing it, kSaveMaxDelay seconds after the first change that no write took.
constexpr double kSaveSettle = 1.0;
constexpr double kSaveMaxDelay = 2.0;

struct SaveRule {
  bool pending;        // the battery RAM holds a change that no write has taken yet
  double firstChange;  // when the first such change was seen (seconds on the caller's clock)
  double lastChange;   // when the latest was
};
void saveRule_changed(SaveRule* r, double now);
bool saveRule_due(const SaveRule* r, double now);
// A write took the battery RAM as it is; the next change starts the wait again.
void saveRule_taken(SaveRule* r);

// Why a write failed: the system's reason, with the file behind a link named.
constexpr size_t kSaveWhyMax = kPathMax + 200;
// Writes path with its bytes; false with the system's reason in why.
using SaveWriteFn = bool (*)(const char* path, const uint8_t* data, size_t n, char* why, size_t whyN);
// files_writeAtomic
bool saveWriteFile(const char* path, const uint8_t* data, size_t n, char* why, size_t whyN);

// The play loop's side of the battery file: what it has seen of the battery RAM, what the file
// holds, and the write under way. The writer thread sees only `job`, `path` and `write`, and the
// fields under `lock`.
struct BatterySaver {
  char path[kPathMax];
  SaveWriteFn write;
  std::vector<uint8_t> seen;  // the battery RAM as last looked at
  SaveRule rule;
  uint32_t changes;           // changes seen so far; the file holds change number `fileHolds`
  int64_t fileHolds;          // -1 while the file is not known to hold any of them
  uint32_t jobHolds;          // the change the write under way took
  bool failTold;              // the player knows that saving fails (told once until a write succeeds)
  uint32_t writes;            // the writes that succeeded so far: none, and the file holds what it held at start

  std::thread thread;         // not running when the system would not start one: then writes are made in the pass
  std::mutex lock;
  std::condition_variable wake, idle;
  std::vector<uint8_t> job;   // the bytes of the write under way; only the writer reads them while busy
  bool busy, quit, resultReady, resultOk;
  bool running = false;       // the writer thread is in its loop (it may outlive saver_stop)
  // A saver of the same file whose writer was left to a write that did not end when this one
  // started: this one's writer writes nothing until that one has ended, so that one file never
  // has two writes at once and an older save never replaces a newer one.
  BatterySaver* before = nullptr;
  char resultWhy[kSaveWhyMax];
  // What the last flush that gave up waiting left under way: 0 nothing, 1 the write of the
  // battery RAM as the flush found it, 2 an older write (the flush wrote nothing after it).
  // Either way the file holds that write or the one before, whichever the disk ends with.
  int leftWriting = 0;
  double waited = 0;  // how long that flush waited
};

// Starts keeping path up to date with the battery RAM ram[0..n); fileHoldsRam when the file
// was read into it (else the first flush writes the file even if nothing changed).
void saver_start(BatterySaver* s, const char* path, const uint8_t* ram, size_t n, bool fileHoldsRam,
                 SaveWriteFn write = saveWriteFile);

// What a pass of the play loop has to tell the player: a write failed for the first time
// since saving last worked.
struct SaveFailure {
  bool tell;
  char why[kSaveWhyMax];
};
// Once a pass: notes a change of the battery RAM, starts a write that is due (unless one is
// still under way: then at a later pass), and collects the end of a finished write.
SaveFailure saver_pass(BatterySaver* s, const uint8_t* ram, double now);
// Waits for the write under way and, unless the file holds the battery RAM as it is now, has
// the writer write it and waits for that too. False (with the reason in why) when the file does
// not hold it. With a waitMax of 0 or more, the flush waits that many seconds at most: where
// the program is ending anyway, a disk that never answers (a sync that never returns) must not
// keep it from ending. A write still under way then is left alone, and nothing is written
// beside it (an older save could otherwise end after a newer one and replace it).
bool saver_flush(BatterySaver* s, const uint8_t* ram, char* why, size_t whyN, double waitMax = -1);
// How long the play loop's thread waits for the battery file at most, at the session's end or
// before a dialog: an 8 KiB write and its sync take milliseconds, and a disk that does not
// answer in this time must not keep the game (and the game folder's lock) for ever.
constexpr double kSaveWaitMax = 3.0;
// The words for a flush that gave up on a write left under way (leftWriting is not 0).
std::string battery_leftWriting(const BatterySaver* s);
// Ends the writer thread; after a flush, nothing is lost. A write still under way (a flush
// that gave up waiting) is not waited for: its thread is left running, so the saver must
// outlive it.
void saver_stop(BatterySaver* s);
// The saver's writer thread still runs: stopped, it was left to a write that has not ended.
// Such a saver cannot start again; a new one starts after it (`before`).
bool saver_writerRuns(BatterySaver* s);
// The saver a new session of the file starts (never destroyed): the last one again (or a new
// one where there was none), unless its writer was left to a write that has not ended; then a
// new one whose writes follow that write.
BatterySaver* saver_forNextSession(BatterySaver* last);

// ---- the battery file of a play session ----

struct Snes;

// The battery RAM file: read at start, written while the game plays and at exit, unless it
// was kept or is not this copy's to write.
struct Battery {
  char path[kPathMax];
  bool keep;                  // a file that could not be loaded nor moved aside: never overwrite it
  bool loaded;                // the file holds what the battery RAM held at start
  bool unwritable;            // the player was told at start that the file can't be written
  char notice[6 * kPathMax];  // what the player is told about the file, "" when all is well
};
// Reads the file into the console's battery RAM, or moves a file that is not this game's out
// of the way; what the player is to be told is in b->notice. otherCopy: another copy plays
// from this folder, and the file is its own.
void battery_load(Snes* snes, Battery* b, bool otherCopy);

// The battery file kept up to date during play; null when this copy does not write it.
extern BatterySaver* g_saver;
extern const uint8_t* g_saverRam;
// Starts keeping the file up to date, unless it is not this copy's to write (theirs: a guest
// plays on the host's battery RAM, or another copy plays from this folder). From now on an
// exit() from a library saves the progress too.
void battery_startSaving(Snes* snes, const Battery* b, bool theirs);
// The last write of the loop's own end. False when the file should have been written and was
// not; the player has been told.
bool battery_saveAtEnd(Snes* snes, const Battery* b, bool otherCopy);
// Ends the writer (after the last write); nothing is kept up to date any more.
void battery_stopSaving();
// The last battery write of a session that ends other than through the loop's end (which
// tells the player in a box when it fails); `how` begins the log lines. Needs g_saver.
void battery_saveAtTheEnd(const char* how);
// At the end of the session (on Windows, before the system may end the process).
void battery_saveAtSessionEnd();
// A write during play failed: said in the log and in a box.
void battery_tellSaveFailure(const char* path, const char* why);
