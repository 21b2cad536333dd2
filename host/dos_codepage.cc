// DOS file services: the code page of names (see dos.h).  Names reach the
// layer in the DOS code page and become UTF-8 host names through it.
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "host/cp1252.h"
#include "host/dos.h"
#include "host/dos_internal.h"

namespace host {

using namespace dos_internal;

namespace {

// ---- Code-page tables ----

#include "host/oem_unicode.inc"

}  // namespace

namespace dos_internal {

// The returned pointer refers to an entry of kOemTables itself, so two lookups of the same page
// give the same address. reverse_table() depends on that to notice a change of page.
const OemTable* find_table(int code_page) {
  for (const OemTable& t : kOemTables) {
    if (t.code_page == code_page) return &t;
  }
  return nullptr;
}

// ---- Characters ----

const OemTable& table() {
  State& s = state();
  // Code page 437 is the fallback while no page has been chosen. The dereference below relies on
  // kOemTables having an entry for it.
  if (!s.table) s.table = find_table(437);
  return *s.table;
}

}  // namespace dos_internal

namespace {

unsigned char oem_upper(unsigned char c) {
  return table().upper[c];
}

}  // namespace

namespace dos_internal {

unsigned char oem_lower(unsigned char c) {
  return table().lower[c];
}

// Works byte for byte, so the length never changes. The cast to unsigned char keeps bytes from
// 0x80 up from becoming negative indexes.
std::string upper_oem(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(oem_upper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace dos_internal

namespace {

// Covers code points up to 0xFFFF, at most three bytes. U+00E9, for example, becomes 0xC3 (0xC0 |
// 3) and 0xA9 (0x80 | 0x29).
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The next code point of UTF-8 text at pos, or -1 for a malformed sequence.
long next_code_point(std::string_view s, size_t& pos) {
  // The caller must ensure pos < s.size(). pos moves past each byte examined, also when the
  // sequence turns out malformed.
  unsigned char c = static_cast<unsigned char>(s[pos++]);
  if (c < 0x80) return c;
  int more;
  long cp;
  if ((c & 0xE0) == 0xC0) {
    more = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    more = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    more = 3;
    cp = c & 0x07;
  } else {
    return -1;
  }
  for (int i = 0; i < more; ++i) {
    if (pos >= s.size()) return -1;
    unsigned char d = static_cast<unsigned char>(s[pos++]);
    if ((d & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  // The smallest value each length may encode, indexed by the number of continuation bytes. It
  // rejects overlong forms: C0 AF decodes to 0x2F, below 0x80, and so does not pass as '/'.
  static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

}  // namespace

namespace dos_internal {

std::string utf8_of_oem(std::string_view oem) {
  std::string out;
  for (char c : oem) append_utf8(out, table().to_unicode[static_cast<unsigned char>(c)]);
  return out;
}

}  // namespace dos_internal

namespace {

// The byte of each code point of the basic plane in the active code page (0:
// none), built when the code page is first used.
const std::array<uint8_t, 0x10000>& reverse_table() {
  static std::array<uint8_t, 0x10000> reverse{};
  static const OemTable* built_for = nullptr;
  const OemTable& t = table();
  if (built_for != &t) {
    reverse.fill(0);
    // Counting down lets the lowest byte win when several bytes share a code point.
    for (int b = 0xFF; b >= 0x80; --b) reverse[t.to_unicode[b]] = static_cast<uint8_t>(b);
    // An upper byte mapped to U+0000 would have left an entry here; 0 must keep meaning "none".
    reverse[0] = 0;
    built_for = &t;
  }
  return reverse;
}

// ASCII is the same in both directions and skips the table. A negative cp also passes through the
// first test unchanged, so it stays a failure.
int oem_of_code_point(long cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp > 0xFFFF) return -1;
  uint8_t b = reverse_table()[static_cast<size_t>(cp)];
  return b ? b : -1;
}

bool in_ansi_set(long cp) {
  // Built once, since this set does not depend on the active DOS code page.
  static const auto ansi = [] {
    std::array<bool, 0x10000> set{};
    for (char16_t u : kAnsiToUnicode) set[u] = true;
    return set;
  }();
  return cp < 0x80 || (cp <= 0xFFFF && ansi[static_cast<size_t>(cp)]);
}

}  // namespace

namespace dos_internal {

bool is_forbidden_in_name(unsigned char c) {
  return c < 0x20 || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"' ||
         c == ':';
}

// On false, out may hold the part converted so far, so use it only after true. With ansi_too, each
// character must exist in the ANSI set as well.
bool oem_of_host_name(std::string_view host, std::string& out, bool ansi_too) {
  out.clear();
  size_t pos = 0;
  while (pos < host.size()) {
    long cp = next_code_point(host, pos);
    // The cp < 0x80 test must precede the call, whose parameter is one byte: U+013A would be cut
    // to 0x3A and refused as ':'.
    if (cp < 0 || cp == 0x7F || cp == '\\' || (cp < 0x80 && is_forbidden_in_name(cp))) {
      return false;
    }
    int b = oem_of_code_point(cp);
    if (b < 0 || (ansi_too && !in_ansi_set(cp))) return false;
    out += static_cast<char>(b);
  }
  return true;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Valid only for letters that pass is_drive_letter. Clearing bit 0x20 folds case: 'c' (0x63)
// becomes 'C' (0x43), giving 3.
int drive_of_letter(char c) {
  return (c & ~0x20) - 'A' + 1;
}

}  // namespace dos_internal

// ---- Code pages ----

int dos_code_page() {
  init_mapping();
  return table().code_page;
}

int dos_set_code_page(int code_page) {
  init_mapping();
  // The lookup comes before the assignment, so an unknown page leaves the current one active.
  const OemTable* t = find_table(code_page);
  if (!t) return fail(DOSERR_INVALID_FUNCTION, EINVAL);
  state().table = t;
  return 0;
}

std::string dos_name_to_ansi(std::string_view oem) {
  std::string out(oem);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) continue;
    const int ansi = unicode_to_cp1252(table().to_unicode[b]);
    // The substitute keeps the length but loses the character, so such a name does not convert
    // back to the original.
    c = static_cast<char>(ansi < 0 ? '_' : ansi);
  }
  return out;
}

std::string dos_name_from_ansi(std::string_view ansi) {
  std::string out(ansi);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) continue;
    const int oem = oem_of_code_point(static_cast<long>(cp1252_to_unicode(b)));
    c = static_cast<char>(oem < 0 ? '_' : oem);
  }
  return out;
}

}  // namespace host
