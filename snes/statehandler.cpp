#include "statehandler.h"

#include <cstdlib>
#include <cstring>

StateHandler* sh_init(bool saving, const uint8_t* data, int size) {
  StateHandler* sh = static_cast<StateHandler*>(std::malloc(sizeof(StateHandler)));
  sh->saving = saving;
  sh->offset = 0;
  if (saving) {
    sh->allocSize = 1024;
    sh->data = static_cast<uint8_t*>(std::malloc(1024));
  } else {
    sh->allocSize = size > 0 ? size : 0;
    sh->data = static_cast<uint8_t*>(std::malloc(sh->allocSize > 0 ? sh->allocSize : 1));
    if (sh->allocSize > 0) std::memcpy(sh->data, data, sh->allocSize);
  }
  return sh;
}

void sh_free(StateHandler* sh) {
  std::free(sh->data);
  std::free(sh);
}

void sh_writeByte(StateHandler* sh, uint8_t val) {
  if (sh->offset >= sh->allocSize) {
    sh->allocSize *= 2;
    sh->data = static_cast<uint8_t*>(std::realloc(sh->data, sh->allocSize));
  }
  sh->data[sh->offset++] = val;
}

uint8_t sh_readByte(StateHandler* sh) {
  if (sh->offset >= sh->allocSize) return 0;
  return sh->data[sh->offset++];
}

namespace {

// Every multi-byte value is a sequence of independent byte operations, so a field cut by
// the end of an image keeps its low bytes and reads zeros above them.
template <typename U>
void handleUnsigned(StateHandler* sh, U* field) {
  if (sh->saving) {
    U v = *field;
    for (unsigned i = 0; i < sizeof(U); i++) sh_writeByte(sh, static_cast<uint8_t>(v >> (8 * i)));
  } else {
    U v = 0;
    for (unsigned i = 0; i < sizeof(U); i++) v |= static_cast<U>(static_cast<U>(sh_readByte(sh)) << (8 * i));
    *field = v;
  }
}

template <typename T, typename U>
void handleBits(StateHandler* sh, T* field) {
  static_assert(sizeof(T) == sizeof(U));
  U bits;
  std::memcpy(&bits, field, sizeof(U));
  handleUnsigned<U>(sh, &bits);
  if (!sh->saving) std::memcpy(field, &bits, sizeof(U));
}

template <typename T, typename U>
void handleList(StateHandler* sh, std::initializer_list<T*> fields) {
  for (T* f : fields) {
    if (f == nullptr) return;
    handleBits<T, U>(sh, f);
  }
}

}  // namespace

void sh_handleBools(StateHandler* sh, std::initializer_list<bool*> fields) {
  for (bool* f : fields) {
    if (f == nullptr) return;
    if (sh->saving) {
      sh_writeByte(sh, *f ? 1 : 0);
    } else {
      *f = sh_readByte(sh) != 0;
    }
  }
}

void sh_handleBytes(StateHandler* sh, std::initializer_list<uint8_t*> f) { handleList<uint8_t, uint8_t>(sh, f); }
void sh_handleBytesS(StateHandler* sh, std::initializer_list<int8_t*> f) { handleList<int8_t, uint8_t>(sh, f); }
void sh_handleWords(StateHandler* sh, std::initializer_list<uint16_t*> f) { handleList<uint16_t, uint16_t>(sh, f); }
void sh_handleWordsS(StateHandler* sh, std::initializer_list<int16_t*> f) { handleList<int16_t, uint16_t>(sh, f); }
void sh_handleInts(StateHandler* sh, std::initializer_list<uint32_t*> f) { handleList<uint32_t, uint32_t>(sh, f); }
void sh_handleIntsS(StateHandler* sh, std::initializer_list<int32_t*> f) { handleList<int32_t, uint32_t>(sh, f); }
void sh_handleLongLongs(StateHandler* sh, std::initializer_list<uint64_t*> f) { handleList<uint64_t, uint64_t>(sh, f); }
void sh_handleFloats(StateHandler* sh, std::initializer_list<float*> f) { handleList<float, uint32_t>(sh, f); }
void sh_handleDoubles(StateHandler* sh, std::initializer_list<double*> f) { handleList<double, uint64_t>(sh, f); }

namespace {

// Room for n more bytes when saving, in one step rather than byte by byte.
void reserve(StateHandler* sh, int n) {
  if (sh->offset + n <= sh->allocSize) return;
  while (sh->offset + n > sh->allocSize) sh->allocSize *= 2;
  sh->data = static_cast<uint8_t*>(std::realloc(sh->data, sh->allocSize));
}

}  // namespace

// The arrays (work RAM, audio RAM, VRAM) are most of an image: copied as blocks, with the
// byte-by-byte rules (reads past the end give zeros and stay at the end).
void sh_handleByteArray(StateHandler* sh, uint8_t* data, int size) {
  if (size <= 0) return;
  if (sh->saving) {
    reserve(sh, size);
    std::memcpy(sh->data + sh->offset, data, size);
    sh->offset += size;
    return;
  }
  int avail = sh->allocSize - sh->offset;
  avail = avail < 0 ? 0 : avail > size ? size : avail;
  if (avail > 0) std::memcpy(data, sh->data + sh->offset, avail);
  std::memset(data + avail, 0, size - avail);
  sh->offset += avail;
}

void sh_handleWordArray(StateHandler* sh, uint16_t* data, int size) {
  if (size <= 0) return;
  if (sh->saving) reserve(sh, 2 * size);
  for (int i = 0; i < size; i++) handleUnsigned<uint16_t>(sh, &data[i]);
}

void sh_placeInt(StateHandler* sh, int location, uint32_t value) {
  while (sh->offset < location + 4) sh_writeByte(sh, 0);
  for (int i = 0; i < 4; i++) sh->data[location + i] = static_cast<uint8_t>(value >> (8 * i));
}
