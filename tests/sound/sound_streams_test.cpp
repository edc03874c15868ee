// Public sound test programs run from power-on, their output compared sample for sample with
// streams recorded from the hardware (gzip'd 16-bit stereo WAV files beside each program;
// pair i is the S-DSP's output sample i after power-on). Each program is a case of its own,
// so that they run side by side.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apu.h"
#include "dsp.h"
#include "snes.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path kStreams = fs::path(VLT_SHARED_DIR) / "testroms" / "sound";
constexpr int kFrames = 600;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The gzip'd file's bytes; empty when it cannot be read.
std::vector<uint8_t> gunzip(const fs::path& path) {
  std::vector<uint8_t> data;
  gzFile f = gzopen(path.string().c_str(), "rb");
  if (!f) return data;
  uint8_t buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  if (n < 0) data.clear();
  gzclose(f);
  return data;
}

// The samples (L, R, L, R ...) of a 16-bit stereo PCM WAV image; `error` says what is wrong
// with one that is not.
std::vector<int16_t> wavSamples(const std::vector<uint8_t>& wav, std::string* error) {
  std::vector<int16_t> out;
  if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0) {
    *error = "not a WAV file";
    return out;
  }
  bool format = false;
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint8_t* chunk = wav.data() + at;
    size_t size = le32(chunk + 4);
    if (size > wav.size() - at - 8) size = wav.size() - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      if (le16(chunk + 8) != 1 || le16(chunk + 10) != 2 || le16(chunk + 22) != 16) {
        *error = "not 16-bit stereo PCM";
        return out;
      }
      format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format) break;
      out.resize(size / 4 * 2);
      for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<int16_t>(le16(chunk + 8 + 2 * i));
      return out;
    }
    at += 8 + size + (size & 1);
  }
  *error = format ? "no data chunk" : "no format chunk before the data";
  return out;
}

// Every sample pair the S-DSP makes in `frames` frames from power-on.
std::vector<int16_t> runProgram(const std::vector<uint8_t>& rom, int frames) {
  std::vector<int16_t> out;
  Snes* snes = snes_init();
  if (!snes_loadRom(snes, rom.data(), static_cast<int>(rom.size()))) {
    snes_free(snes);
    return out;
  }
  const Dsp* dsp = snes->apu->dsp;
  // The first whole sample after power-on goes to the ring's pair 0.
  uint16_t seen = 0;
  for (int f = 0; f < frames; f++) {
    snes_runFrame(snes);
    // The ring keeps the last 1024 pairs; a frame makes about 534.
    if (static_cast<uint16_t>(dsp->sampleOffset - seen) > 1024) {
      ADD_FAILURE() << "frame " << f << " made more sample pairs than the ring keeps";
      break;
    }
    for (; seen != dsp->sampleOffset; seen++) {
      out.push_back(dsp->sampleBuffer[2 * (seen & 1023)]);
      out.push_back(dsp->sampleBuffer[2 * (seen & 1023) + 1]);
    }
  }
  snes_free(snes);
  return out;
}

class SoundStreams : public ::testing::TestWithParam<const char*> {};

TEST_P(SoundStreams, MatchTheHardwareFromPowerOn) {
  const std::string name = GetParam();
  if (!fs::is_directory(kStreams)) TEST_SKIP_WITHOUT_DATA("no sound test programs at " << kStreams.string());
  std::vector<uint8_t> rom = test_readFile((kStreams / (name + ".sfc")).string());
  std::vector<uint8_t> wav = gunzip(kStreams / (name + ".wav.gz"));
  if (rom.empty() || wav.empty()) {
    TEST_SKIP_WITHOUT_DATA("no " << name << ".sfc or " << name << ".wav.gz in " << kStreams.string());
  }
  std::string error;
  std::vector<int16_t> want = wavSamples(wav, &error);
  ASSERT_TRUE(error.empty()) << name << ".wav.gz: " << error;
  std::vector<int16_t> got = runProgram(rom, kFrames);
  ASSERT_FALSE(got.empty()) << "the console did not load " << name << ".sfc";
  // A frame makes about 533 pairs; neither side may fall short of the run.
  size_t pairs = std::min(want.size(), got.size()) / 2;
  ASSERT_GT(pairs, static_cast<size_t>(kFrames - 1) * 533);
  size_t same = 0;
  size_t first = pairs;
  for (size_t i = 0; i < pairs; i++) {
    if (want[2 * i] == got[2 * i] && want[2 * i + 1] == got[2 * i + 1]) {
      same++;
    } else if (first == pairs) {
      first = i;
    }
  }
  if (same != pairs) {
    ADD_FAILURE() << name << ": " << same << " of " << pairs << " sample pairs equal (" << 100.0 * same / pairs
                  << " %); the first that differs is pair " << first << ": (" << got[2 * first] << ", "
                  << got[2 * first + 1] << ") where the hardware gives (" << want[2 * first] << ", "
                  << want[2 * first + 1] << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, SoundStreams,
                         ::testing::Values("Axel-F", "PlayBRRSample", "PlayNoise", "SpeechSynth", "Twinkle"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

}  // namespace
