// The random whole-machine programs of mkmachine, which the differential run compares between
// builds, must reach what it is meant to compare: a program that hung in its start, never
// took a timer IRQ or never got its sound program going would make two builds agree on
// nothing. Each seed's program, run for some seconds, must keep counting frames in its NMI
// handler, take timer IRQs at varied places, run its sound program (which counts its segments
// on port 0) and make sound, change the picture, keep the S-DSP's voices both busy and silent
// at times, and end frames at every kind of place: inside a general DMA (in vertical blank,
// and past the frame's end in the next frame's picture, with HDMA on too), in a WAI and at a
// timer IRQ's entry.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "apu.h"
#include "cpu.h"
#include "dma.h"
#include "dsp.h"
#include "snes.h"
#include "test_files.h"

namespace {

struct Seen {
  int frames = 0;                           // the NMI handler's count
  std::set<std::pair<int, int>> irqPlaces;  // (V, H) latched by the IRQ handler
  std::set<int> soundSegments;              // port 0 of the sound program
  long loudSamples = 0;
  int silentFrames = 0, busyFrames = 0;     // every voice idle, or some voice playing
  std::set<uint64_t> pictures;
  // Frames that ended inside a DMA (well past vertical blank's start), past the frame's end
  // (the next frame's picture), the same with HDMA enabled, in a WAI, at the IRQ's entry.
  int inDma = 0, pastTheEnd = 0, withHdma = 0, inWait = 0, atIrqEntry = 0;
};

// The IRQ vector's stub in bank $00 (after the reset's 7 bytes and the NMI's JML), where
// the IRQ's entry leaves the CPU.
constexpr uint16_t kIrqStub = 0x800b;

uint64_t hashOf(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

Seen runProgram(const std::vector<uint8_t>& rom, int frames) {
  Seen s;
  Snes* snes = snes_init();
  EXPECT_TRUE(snes_loadRom(snes, rom.data(), static_cast<int>(rom.size())));
  snes_setPixelFormat(snes, pixelFormatRGBX);
  std::vector<uint8_t> pixels(512 * 480 * 4);
  const Dsp* dsp = snes->apu->dsp;
  for (int f = 0; f < frames; f++) {
    snes_runFrame(snes);
    bool dma = !snes->inVblank || snes->hPos > 400;
    s.inDma += dma;
    s.pastTheEnd += !snes->inVblank;
    s.withHdma += dma && snes->dma->hdmaOn != 0;
    s.inWait += snes->cpu->waiting;
    s.atIrqEntry += snes->cpu->k == 0 && snes->cpu->pc == kIrqStub;
    for (int i = 0; i < 256; i++) s.irqPlaces.insert({snes->ram[0x600 + i], snes->ram[0x500 + i]});
    s.soundSegments.insert(snes->apu->outPorts[0]);
    for (int i = 0; i < 2 * 512; i++) s.loudSamples += dsp->sampleBuffer[i] != 0;
    bool silent = true;
    for (int k = 0; k < 8; k++) silent = silent && dsp->channel[k].gain == 0;
    (silent ? s.silentFrames : s.busyFrames)++;
    if (f % 20 == 0) {
      snes_setPixels(snes, pixels.data());
      s.pictures.insert(hashOf(pixels.data(), pixels.size()));
    }
  }
  s.frames = snes->ram[0x410] | snes->ram[0x411] << 8;
  snes_free(snes);
  return s;
}

TEST(MachinePrograms, EachSeedRunsEveryPartOfTheMachine) {
  int withHdma = 0, atIrqEntry = 0;  // rarer: over all three
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<uint8_t> rom = test_readFile(std::string(RC_MACHINE_DIR "/") + std::to_string(seed) + "/machine.sfc");
    ASSERT_EQ(rom.size(), 256u << 10);
    const int frames = 900;
    Seen s = runProgram(rom, frames);
    // The NMI handler runs nearly every frame once the sound program is up (a few seconds'
    // upload at most, and frames that wait on a timer with NMI off).
    EXPECT_GT(s.frames, frames / 2);
    EXPECT_GT(s.irqPlaces.size(), 20u);
    EXPECT_GT(s.soundSegments.size(), 3u);
    EXPECT_GT(s.loudSamples, 10000);
    EXPECT_GT(s.silentFrames, 10);
    EXPECT_GT(s.busyFrames, 100);
    EXPECT_GT(s.pictures.size(), 4u);
    EXPECT_GT(s.inDma, 0);
    EXPECT_GT(s.pastTheEnd, 0);
    EXPECT_GT(s.inWait, 0);
    withHdma += s.withHdma;
    atIrqEntry += s.atIrqEntry;
    std::printf("seed %d: %d frames end at an IRQ's entry\n", seed, s.atIrqEntry);
  }
  EXPECT_GT(withHdma, 0);
  EXPECT_GT(atIrqEntry, 0);
}

}  // namespace
