// Profile (INI) files.
//
// File format, as Windows reads and writes it:
//
//   ; a comment
//   [Section]
//   Key=Value
//
// A line ends at CR LF, at a lone LF or at a lone CR; the last line may have
// no end at all.  A section header is '[' (after optional blanks), the name,
// and ']'; what follows the ']' is ignored.  A key line holds '='; the key is
// the text before the first '=' and the value the text after it, both with
// blanks and tabs trimmed, and a value in matching single or double quotes
// loses the quotes.  Section and key names match without regard to case (the
// Windows-1252 letters included); the first of equal sections, and the first
// of equal keys within it, is the one that counts.  Lines before the first
// section, comments and any other line are kept and otherwise ignored.  Any
// byte may appear in a line (NUL included); nothing is assumed about the
// length of a line.
//
// A write rewrites the whole file: lines it does not change stay byte for
// byte as they were; the lines it writes end with CR LF.  A new key goes
// after the last non-blank line of its section, a new section (after a blank
// line) at the end of the file.  Names and values that would change the
// structure of the file (a line end anywhere, '=' or a leading '[' or ';' in
// a key, ']' in a section name) are refused.
//
// A write is all or nothing: the new content is written whole under a
// temporary name beside the file (beside the file a link names, so the link
// stays) with the file's permissions, and renamed over it.  A full disk or a
// failing write leaves the old file as it was.
//
// A writer holds the file with deny-all sharing for its read-modify-write,
// until its new file has taken the name, a reader with deny-write, so that a
// reader never sees half a write; either retries a sharing conflict for a
// short while before it gives up.
#include "host/profile.h"

#include <time.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos.h"
#include "host/host.h"

namespace host {
namespace {

// Larger files are not profiles; they are neither read nor rewritten.
constexpr long kMaxProfileSize = 4L * 1024 * 1024;
constexpr int kShareRetries = 500;  // 5 seconds
constexpr long kShareRetryNanoseconds = 10L * 1000 * 1000;

struct Line {
  std::string_view text;  // without its line end
  std::string_view end;   // "\r\n", "\n", "\r" or "" (last line)
};

enum class Kind { other, section, key };

struct Parsed {
  Kind kind = Kind::other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed, quotes removed
};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

unsigned char fold(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 16);
  if (c == 0xFF) return 0x9F;
  return c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<Line> split_lines(std::string_view content) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.push_back({content.substr(pos), {}});
      break;
    }
    size_t end_length =
        content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n' ? 2 : 1;
    lines.push_back({content.substr(pos, end - pos), content.substr(end, end_length)});
    pos = end + end_length;
  }
  return lines;
}

Parsed parse_line(std::string_view text) {
  Parsed p;
  const std::string_view t = trim(text);
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return p;
    p.kind = Kind::section;
    p.name = trim(t.substr(1, close - 1));
    return p;
  }
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = Kind::key;
  p.name = trim(t.substr(0, eq));
  p.value = trim(t.substr(eq + 1));
  if (p.value.size() >= 2 && (p.value.front() == '"' || p.value.front() == '\'') &&
      p.value.back() == p.value.front()) {
    p.value = p.value.substr(1, p.value.size() - 2);
  }
  return p;
}

// Index of the header of the first section of that name, or lines.size().
size_t find_section(const std::vector<Line>& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const Parsed p = parse_line(lines[i].text);
    if (p.kind == Kind::section && same_name(p.name, name)) return i;
  }
  return lines.size();
}

// The line after the last line of the section whose header is at index h.
size_t section_end(const std::vector<Line>& lines, size_t h) {
  size_t i = h + 1;
  while (i < lines.size() && parse_line(lines[i].text).kind != Kind::section) ++i;
  return i;
}

size_t find_key(const std::vector<Line>& lines, size_t h, size_t end, std::string_view key) {
  for (size_t i = h + 1; i < end; ++i) {
    const Parsed p = parse_line(lines[i].text);
    if (p.kind == Kind::key && same_name(p.name, key)) return i;
  }
  return end;
}

// A bare file name lives in the Windows directory.
std::string profile_path(const char* file) {
  if (std::strpbrk(file, "\\/:")) return file;
  std::string path = host_windows_directory();
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  return path + file;
}

int open_shared(const std::string& path, unsigned access, int share) {
  for (int attempt = 0;; ++attempt) {
    int h = dos_sopen(path.c_str(), access, share);
    // A writer that held the file may have put its new file in its place
    // between this open and the sharing check: that one is the profile now.
    if (h >= 0 && !dos_handle_names(h, path.c_str())) {
      dos_close(h);
      h = -1;
      dos_set_last_error(DOSERR_SHARING_VIOLATION);
    }
    if (h >= 0 || attempt == kShareRetries) return h;
    const int err = dos_last_error();
    if (err != DOSERR_SHARING_VIOLATION && err != DOSERR_LOCK_VIOLATION) return h;
    const timespec pause{0, kShareRetryNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

// Reads the whole open file; false on a read error or an oversized file.
bool read_all(int handle, std::string& content) {
  content.clear();
  char chunk[16384];
  for (;;) {
    const long n = dos_read(handle, chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) return true;
    if (static_cast<long>(content.size()) + n > kMaxProfileSize) return false;
    content.append(chunk, static_cast<size_t>(n));
  }
}

bool read_profile(const char* file, std::string& content) {
  const int h = open_shared(profile_path(file), DOS_O_RDONLY | DOS_O_BINARY, DOS_SH_DENYWR);
  if (h < 0) return false;
  const bool ok = read_all(h, content);
  dos_close(h);
  return ok;
}

size_t copy_out(std::string_view value, char* buffer, size_t size) {
  const size_t stop = value.find('\0');
  if (stop != std::string_view::npos) value = value.substr(0, stop);
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

// Names, each zero-terminated, and one more zero at the end; cut names as
// Windows does when the buffer is too small (result size - 2).
int copy_list(const std::vector<std::string_view>& names, char* buffer, size_t size) {
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  size_t pos = 0;
  for (std::string_view name : names) {
    const size_t stop = name.find('\0');
    if (stop != std::string_view::npos) name = name.substr(0, stop);
    if (pos + name.size() + 2 > size) {
      // The name before may have filled the buffer up to its last byte.
      const size_t room = pos + 2 <= size ? size - 2 - pos : 0;
      std::memcpy(buffer + pos, name.data(), room);
      buffer[size - 2] = '\0';
      buffer[size - 1] = '\0';
      return static_cast<int>(size - 2);
    }
    std::memcpy(buffer + pos, name.data(), name.size());
    pos += name.size();
    buffer[pos++] = '\0';
  }
  buffer[pos] = '\0';
  if (pos == 0) buffer[1] = '\0';  // an empty list is two zeros as well
  return static_cast<int>(pos);
}

bool has_line_end(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

void append_lines(std::string& out, const std::vector<Line>& lines, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    out.append(lines[i].text);
    out.append(lines[i].end);
  }
}

// The new content of the file; unchanged when there is nothing to do.
std::string edit(std::string_view content, std::string_view section, const char* key,
                 const char* value) {
  const std::vector<Line> lines = split_lines(content);
  const size_t h = find_section(lines, section);
  std::string out;
  if (h == lines.size()) {
    if (!key || !value) return std::string(content);  // nothing to delete
    out.append(content);
    if (!lines.empty()) {
      if (lines.back().end.empty()) out.append("\r\n");
      if (!trim(lines.back().text).empty()) out.append("\r\n");
    }
    out.append("[").append(section).append("]\r\n");
    out.append(trim(key)).append("=").append(value).append("\r\n");
    return out;
  }
  const size_t end = section_end(lines, h);
  if (!key) {  // the whole section goes
    append_lines(out, lines, 0, h);
    append_lines(out, lines, end, lines.size());
    return out;
  }
  const size_t k = find_key(lines, h, end, trim(key));
  if (k < end) {
    if (value && parse_line(lines[k].text).value == value) return std::string(content);
    append_lines(out, lines, 0, k);
    if (value) {
      out.append(parse_line(lines[k].text).name).append("=").append(value).append("\r\n");
    }
    append_lines(out, lines, k + 1, lines.size());
    return out;
  }
  if (!value) return std::string(content);
  size_t last = h;  // the new key follows the last non-blank line
  for (size_t i = h + 1; i < end; ++i) {
    if (!trim(lines[i].text).empty()) last = i;
  }
  append_lines(out, lines, 0, last + 1);
  if (lines[last].end.empty()) out.append("\r\n");
  out.append(trim(key)).append("=").append(value).append("\r\n");
  append_lines(out, lines, last + 1, lines.size());
  return out;
}

// Puts the new content in the place of the profile (the file itself where
// the path is a link), written whole beside it with its permissions.  `held`
// is the open profile, kept open meanwhile so that other writers wait.
// False with the DOS error of the failure; the profile is then unchanged.
bool replace_content(const std::string& path, int held, const std::string& content) {
  constexpr size_t kHostPathSize = 4096;
  std::string target = path;
  char host[kHostPathSize];
  char real[kHostPathSize];
  if (dos_host_path(path.c_str(), host, sizeof host) == 0 &&
      dos_path_of_host(host, real, sizeof real) == 0) {
    target = real;
  }
  char temp[kHostPathSize];
  // The new file has the profile's permissions, exactly, from the start.
  const int t = dos_create_replacement(target.c_str(), held, false, temp, sizeof temp);
  if (t < 0) return false;
  bool ok = dos_write(t, content.data(), content.size()) == static_cast<long>(content.size());
  if (dos_close(t) != 0) ok = false;
  if (ok && dos_replace(temp, target.c_str()) == 0) return true;
  const int err = dos_last_error();
  dos_discard_replacement(temp);
  dos_set_last_error(err);
  return false;
}

bool valid_names(std::string_view section, const char* key, const char* value) {
  if (section.empty() || has_line_end(section) || section.find(']') != std::string_view::npos) {
    return false;
  }
  if (key) {
    const std::string_view k = trim(key);
    if (k.empty() || has_line_end(k) || k.find('=') != std::string_view::npos || k.front() == '[' ||
        k.front() == ';') {
      return false;
    }
  }
  return !value || !has_line_end(value);
}

}  // namespace

int get_private_profile_string(const char* section, const char* key, const char* default_value,
                               char* buffer, size_t size, const char* file) {
  if (!buffer || size == 0) return 0;
  std::string content;
  const bool readable = file && read_profile(file, content);
  const std::vector<Line> lines = split_lines(content);

  if (!section || !key) {
    std::vector<std::string_view> names;
    size_t from = 0, to = lines.size();
    if (section) {
      from = find_section(lines, trim(section));
      to = from < lines.size() ? section_end(lines, from) : from;
      ++from;
    }
    const Kind wanted = section ? Kind::key : Kind::section;
    for (size_t i = from; i < to; ++i) {
      const Parsed p = parse_line(lines[i].text);
      if (p.kind == wanted) names.push_back(p.name);
    }
    return copy_list(names, buffer, size);
  }

  if (readable) {
    const size_t h = find_section(lines, trim(section));
    if (h < lines.size()) {
      const size_t end = section_end(lines, h);
      const size_t k = find_key(lines, h, end, trim(key));
      if (k < end) return static_cast<int>(copy_out(parse_line(lines[k].text).value, buffer, size));
    }
  }
  std::string_view fallback = default_value ? default_value : "";
  while (!fallback.empty() && is_blank(fallback.back())) fallback.remove_suffix(1);
  return static_cast<int>(copy_out(fallback, buffer, size));
}

int write_private_profile_string(const char* section, const char* key, const char* value,
                                 const char* file) {
  if (!file) return 0;
  if (!section) return !key && !value ? 1 : 0;  // a flush: nothing is cached
  const std::string_view name = trim(section);
  if (!valid_names(name, key, value)) return 0;

  const std::string path = profile_path(file);
  bool created = false;
  int h = open_shared(path, DOS_O_RDWR | DOS_O_BINARY, DOS_SH_DENYRW);
  if (h < 0 && dos_last_error() == DOSERR_FILE_NOT_FOUND) {
    if (!key || !value) return 1;  // nothing to delete
    h = open_shared(path, DOS_O_RDWR | DOS_O_BINARY | DOS_O_CREAT | DOS_O_EXCL, DOS_SH_DENYRW);
    created = h >= 0;
    if (h < 0 && dos_last_error() == DOSERR_FILE_EXISTS) {
      h = open_shared(path, DOS_O_RDWR | DOS_O_BINARY, DOS_SH_DENYRW);
    }
  }
  if (h < 0) return 0;
  std::string content;
  bool ok = read_all(h, content);
  if (ok) {
    const std::string updated = edit(content, name, key, value);
    if (updated != content) ok = replace_content(path, h, updated);
  }
  const int err = dos_last_error();
  if (dos_close(h) != 0) ok = false;
  if (!ok) {
    if (created) dos_unlink(path.c_str());  // the empty file this write made
    dos_set_last_error(err);
  }
  return ok ? 1 : 0;
}

}  // namespace host
