#include "statehandler.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

StateHandler* sh_init(bool saving, const uint8_t* data, int size) {
  StateHandler* sh = static_cast<StateHandler*>(std::malloc(sizeof(StateHandler)));
  sh->saving = saving;
  sh->offset = 0;
  sh->refused = false;
  sh->layout = nullptr;
  sh->block = "";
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

void sh_freeLayout(StateLayout* layout) {
  std::free(layout->fields);
  *layout = StateLayout{};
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

// Notes the field about to be saved at the current offset, with the whole of its width as
// its range until a range is stated for it.
void note(StateHandler* sh, const void* field, StateFieldKind kind, int width, int count) {
  StateLayout* l = sh->layout;
  if (l == nullptr || !sh->saving) return;
  if (l->count == l->capacity) {
    l->capacity = l->capacity ? 2 * l->capacity : 256;
    l->fields = static_cast<StateField*>(std::realloc(l->fields, l->capacity * sizeof(StateField)));
  }
  StateField f{};
  f.block = sh->block;
  f.offset = sh->offset;
  f.width = width;
  f.count = count;
  f.kind = kind;
  f.field = field;
  if (kind == sf_signed) {  // two's-complement bits of the values, as int64_t
    f.min = static_cast<uint64_t>(-(int64_t{1} << (8 * width - 1)));
    f.max = (uint64_t{1} << (8 * width - 1)) - 1;
  } else {
    f.max = kind == sf_flag ? 1 : sh_allOnes(width);
  }
  l->fields[l->count++] = f;
}

template <typename T>
constexpr StateFieldKind kindOf() {
  if constexpr (std::is_same_v<T, bool>) return sf_flag;
  if constexpr (std::is_floating_point_v<T>) return sf_real;
  if constexpr (std::is_signed_v<T>) return sf_signed;
  return sf_unsigned;
}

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
  note(sh, field, kindOf<T>(), sizeof(U), 1);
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
    note(sh, f, sf_flag, 1, 1);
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
  note(sh, data, sf_memory, 1, size);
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
  note(sh, data, sf_memory, 2, size);
  if (sh->saving) reserve(sh, 2 * size);
  for (int i = 0; i < size; i++) handleUnsigned<uint16_t>(sh, &data[i]);
}

void sh_placeInt(StateHandler* sh, int location, uint32_t value) {
  while (sh->offset < location + 4) sh_writeByte(sh, 0);
  for (int i = 0; i < 4; i++) sh->data[location + i] = static_cast<uint8_t>(value >> (8 * i));
}

namespace {

// The noted entry of a field handled earlier by the same handler; stating a range for a
// field that was never handled is a fault of the state function.
StateField* noted(StateHandler* sh, const void* field) {
  StateLayout* l = sh->layout;
  for (int i = l->count - 1; i >= 0; i--) {
    if (l->fields[i].field == field) return &l->fields[i];
  }
  std::abort();
}

template <typename T>
void range(StateHandler* sh, const T* field, T min, T max) {
  if (!sh->saving) {
    if (*field < min || *field > max) sh->refused = true;
  } else if (sh->layout != nullptr) {
    StateField* f = noted(sh, field);
    f->min = min;
    f->max = max;
  }
}

}  // namespace

void sh_range(StateHandler* sh, const uint8_t* field, uint8_t min, uint8_t max) { range(sh, field, min, max); }
void sh_range(StateHandler* sh, const uint16_t* field, uint16_t min, uint16_t max) { range(sh, field, min, max); }
void sh_range(StateHandler* sh, const uint32_t* field, uint32_t min, uint32_t max) { range(sh, field, min, max); }

void sh_rangeReal(StateHandler* sh, const double* field, double limit) {
  if (!sh->saving) {
    // Written to fail for NaN too.
    if (!(*field >= -limit && *field <= limit)) sh->refused = true;
  } else if (sh->layout != nullptr) {
    noted(sh, field)->limit = limit;
  }
}

void sh_masked(StateHandler* sh, const void* field, uint64_t max) {
  if (!sh->saving || sh->layout == nullptr) return;
  StateField* f = noted(sh, field);
  f->max = max;
  f->masked = true;
}
