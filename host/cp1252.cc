// Windows-1252 <-> UTF-8.  Bytes 0x00-0x7F and 0xA0-0xFF are the code points
// of the same value; 0x80-0x9F go through the table below.
#include "host/cp1252.h"

#include <array>

namespace host {
namespace {

// Converts text one code point at a time in both directions, with this table as the only data
// shared between them. An entry's position is its byte less 0x80, so the order must not change.
// Towards UTF-8 the table is indexed; from UTF-8 a sequence is decoded first and the table is then
// searched.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Three bytes are enough because the callers pass only code points of 1252 bytes, the highest
// being 0x2122. Byte 0x80, code point 0x20AC, comes out as E2 82 AC.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at s[i]; advances i past it.  Invalid input
// (stray continuation bytes, overlong forms, surrogates, truncated
// sequences) consumes one byte and gives U+FFFD.
char32_t decode_one(std::string_view s, size_t& i) {
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t c;
  char32_t min;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    // The smallest value allowed for the length is kept in min, so that overlong forms can be
    // refused once the bits are joined.
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // Must come before the loop, which reads s[i + k] without a check of its own. The caller keeps i
  // below the size, so the subtraction cannot wrap.
  if (s.size() - i < len) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Steps over the lead byte only, so the byte that broke the sequence is decoded afresh: E2
      // 41 42 ends up as ?AB.
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // E0 80 80 gives 0, below its min of 0x800, and ED A0 80 gives the surrogate 0xD800. Their
  // remaining bytes are then refused one by one as strays.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

}  // namespace

char32_t cp1252_to_unicode(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
  return byte;
}

// 0x80 to 0x9F must go through the search: 0x81 is found as itself, but 0x80 gives -1 because that
// byte is the euro sign.
int unicode_to_cp1252(char32_t code_point) {
  if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return static_cast<int>(code_point);
  }
  for (size_t k = 0; k < kHigh.size(); ++k) {
    if (kHigh[k] == code_point) return static_cast<int>(0x80 + k);
  }
  return -1;
}

void append_utf8_from_1252(std::string& out, std::string_view ansi) {
  for (char ch : ansi) append_code_point(out, cp1252_to_unicode(static_cast<unsigned char>(ch)));
}

std::string utf8_from_1252(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  append_utf8_from_1252(out, ansi);
  return out;
}

std::string cp1252_from_utf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // The loop has no step of its own; decode_one moves i on by at least one byte, even for bad
  // input.
  for (size_t i = 0; i < utf8.size();) {
    const int b = unicode_to_cp1252(decode_one(utf8, i));
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

}  // namespace host
