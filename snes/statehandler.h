#pragma once
// The one mechanism that turns console state into bytes and back. A component's state
// function names its fields once, in a fixed order; the same function saves and loads,
// depending on how the handler was created. No tags, lengths or padding: little-endian
// bytes in call order.

#include <cstdint>
#include <initializer_list>

struct StateHandler {
  bool saving;
  int offset;
  uint8_t* data;
  int allocSize;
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
