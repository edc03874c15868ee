#pragma once
// settings.ini while the game plays: a choice made in play (a controller, the host just
// joined) is written by a writer thread of its own, as the battery file is, so that the file's
// sync (and a retry while another copy holds the file) never holds a frame that an online
// partner waits for.

// Starts the writer for this session's choices (nothing happens without a game folder).
void settingsWriter_start();
// A choice of these keys made on the play loop's thread: their values as they are now are
// handed to the writer at once, or, while it still writes the last ones, at a later pass.
// Without a writer the save is made here.
void settingsWriter_save(unsigned keys);
// Once a pass of the loop: hands over values that were waiting, and collects a finished write.
void settingsWriter_pass(double now);
// Waits for the writer (as long as for the battery file at most); at the end, says so when a
// write was still under way, and ends it.
void settingsWriter_flush(bool end);
