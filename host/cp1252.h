// Conversion between the Windows character set (code page 1252) and UTF-8.
//
// The program keeps all of its text in Windows-1252; the host speaks UTF-8
// (arguments, the transcript, the terminal).  Every 1252 byte has a code
// point: the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) stand for the C1 controls of the same value, so that any byte
// string survives a round trip.  A code point that 1252 cannot write, and a
// byte sequence that is not valid UTF-8, become '?'.
//
// Usage:
//   std::string utf8 = host::utf8_from_1252(ansi_text);
//   std::string ansi = host::cp1252_from_utf8(argv[1]);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The code point of a 1252 byte.
char32_t cp1252_to_unicode(unsigned char byte);

// The 1252 byte of a code point, or -1 when the code page has none.
int unicode_to_cp1252(char32_t code_point);

// Appends the UTF-8 form of the 1252 text to out.
void append_utf8_from_1252(std::string& out, std::string_view ansi);
std::string utf8_from_1252(std::string_view ansi);

// The 1252 form of UTF-8 text (never longer than its input).
std::string cp1252_from_utf8(std::string_view utf8);

}  // namespace host
