#pragma once
// The one mechanism that turns console state into bytes and back. A component's state
// function names its fields once, in a fixed order; the same function saves and loads,
// depending on how the handler was created. No tags, lengths or padding: little-endian
// bytes in call order.

#include <cstdint>
#include <initializer_list>

enum StateFieldKind : uint8_t { sf_flag, sf_unsigned, sf_signed, sf_real, sf_memory };

// One field of an image as the state functions name it: where its bytes lie, and the values
// a running machine can leave in it.
struct StateField {
  const char* block;  // the state function's component
  int offset;         // from the start of the image
  int width;          // bytes of one value; of one element for a memory
  int count;          // 1, or the elements of a memory
  StateFieldKind kind;
  const void* field;
  // Integers: min..max; flags 0..1; memories and fields without a stated range their whole
  // width. Reals: -limit..limit.
  uint64_t min;
  uint64_t max;
  double limit;
  bool masked;  // loading brings the value into range instead of refusing the image
};

// The value of a field `width` bytes wide with every bit set.
inline uint64_t sh_allOnes(int width) { return width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1; }

// Every field of an image in order, noted while a saving handler runs the state functions.
struct StateLayout {
  StateField* fields;
  int count;
  int capacity;
};

struct StateHandler {
  bool saving;
  int offset;
  uint8_t* data;
  int allocSize;
  // Loading: set when a field holds a value the running machine can never leave in it.
  bool refused;
  // Saving: where the fields are noted (null when not wanted), and the component naming them.
  StateLayout* layout;
  const char* block;
};

StateHandler* sh_init(bool saving, const uint8_t* data, int size);
void sh_free(StateHandler* sh);

void sh_writeByte(StateHandler* sh, uint8_t val);
uint8_t sh_readByte(StateHandler* sh);

// Field lists: each field is handled whole, in list order.
void sh_handleBools(StateHandler* sh, std::initializer_list<bool*> fields);
void sh_handleBytes(StateHandler* sh, std::initializer_list<uint8_t*> fields);
void sh_handleBytesS(StateHandler* sh, std::initializer_list<int8_t*> fields);
void sh_handleWords(StateHandler* sh, std::initializer_list<uint16_t*> fields);
void sh_handleWordsS(StateHandler* sh, std::initializer_list<int16_t*> fields);
void sh_handleInts(StateHandler* sh, std::initializer_list<uint32_t*> fields);
void sh_handleIntsS(StateHandler* sh, std::initializer_list<int32_t*> fields);
void sh_handleLongLongs(StateHandler* sh, std::initializer_list<uint64_t*> fields);
void sh_handleFloats(StateHandler* sh, std::initializer_list<float*> fields);
void sh_handleDoubles(StateHandler* sh, std::initializer_list<double*> fields);

void sh_handleByteArray(StateHandler* sh, uint8_t* data, int size);
void sh_handleWordArray(StateHandler* sh, uint16_t* data, int size);

// Saving only: store a little-endian 32-bit value at `location`, appending zero bytes
// first when the buffer does not reach that far yet.
void sh_placeInt(StateHandler* sh, int location, uint32_t value);

// The values a field just handled can hold on a running machine, stated beside the field's
// serialisation. Loading a value outside them refuses the image; noting a layout records them.
void sh_range(StateHandler* sh, const uint8_t* field, uint8_t min, uint8_t max);
void sh_range(StateHandler* sh, const uint16_t* field, uint16_t min, uint16_t max);
void sh_range(StateHandler* sh, const uint32_t* field, uint32_t min, uint32_t max);
void sh_rangeReal(StateHandler* sh, const double* field, double limit);
// For a field whose state function brings a loaded value into 0..max itself (as the
// component masks its other indexes): noted in the layout, never refused.
void sh_masked(StateHandler* sh, const void* field, uint64_t max);

// A saving handler given a layout notes every field in it (snes_stateLayout does the image).
void sh_freeLayout(StateLayout* layout);
