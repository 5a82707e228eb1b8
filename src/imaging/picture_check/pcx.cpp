// PCX: 128-byte header, then run-length coded scan lines.
#include "imaging/picture_check/format_checks.h"

namespace picture_check {

bool CheckPcx(const Bytes& b, Plan& plan) {
  if (!b.Has(0, 128)) return false;
  const uint32_t encoding = b.U8(2), bits = b.U8(3), planes = b.U8(65);
  const uint32_t left = b.Le16(4), top = b.Le16(6), right = b.Le16(8), bottom = b.Le16(10);
  const uint64_t lineBytes = b.Le16(66);
  if (right < left || bottom < top || encoding > 1 || planes < 1 || planes > 4 || lineBytes == 0) return false;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;
  const uint64_t width = uint64_t{right} - left + 1, height = uint64_t{bottom} - top + 1;
  const uint64_t lines = height * planes * lineBytes, rest = b.size - 128;
  // The decoder unpacks every scan line into two bytes a packed byte first,
  // and lays the picture out in colour, then with a colour table.
  if (!SidesOk(width, height) || width * height * kDirectThenIndexed + 2 * lines >= kMaxDecodeBytes) return false;
  plan.width = width;
  plan.height = height;
  // A two-byte run holds up to 63 bytes.
  return encoding == 1 ? lines <= rest * 32 : lines <= rest;
}

}  // namespace picture_check
