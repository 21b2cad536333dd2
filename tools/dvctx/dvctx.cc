// dvctx: builds and reads text catalogue files.
//
//   dvctx build SOURCE OUT.ctx   build a catalogue from a text source
//   dvctx dump FILE.ctx          write the catalogue back as a source
//   dvctx get FILE.ctx NUMBER    write one text, raw, without a line end
//
// Source format: UTF-8, one text a line, "NUMBER<TAB>TEXT".  NUMBER is the
// entry number within the file (1 to 4000; text 4001 of the program is entry 1
// of the application catalogue) and may appear once.  In TEXT, "\n" stands
// for a line feed, "\t" for a tab and "\\" for a backslash; no other escape
// exists.  Every character must exist in the Windows character set (code
// page 1252), into which the texts are converted.  Blank lines and lines
// that begin with '#' are skipped; a CR before the line end is ignored.
//
// Written file (the layout the catalogue reads, catalog/catalog.cc):
//
//   0        int32   N, the highest entry number present (0 for none)
//   4 * i    int32   offset of entry i, 0 when there is none; the table has
//                    4001 entries (offsets of entries 1 to 4000)
//   16004    ...     the entries in number order: uint16 length L (the text's
//                    bytes plus its zero byte), then the L bytes
//
// Reading goes through the catalogue's own reader, so that dump and get see a
// file exactly as the program does.  Diagnostics go to standard error; any
// error ends with status 1.  A command line that does not fit ends with
// status 64 and a one-line hint; --help (also after a command) and --version
// print to standard output.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/messages.h"
#include "host/cp1252.h"
#include "host/dos.h"
#include "host/host.h"
#include "ui/msgbox.h"

namespace {

constexpr char kUsage[] =
    "usage: dvctx build SOURCE OUT.ctx\n"
    "       dvctx dump FILE.ctx\n"
    "       dvctx get FILE.ctx NUMBER\n"
    "options: --help (also after a command), --version\n";

struct Command {
  const char* name;
  int arguments;
  const char* synopsis;
  const char* help;
};

constexpr Command kCommands[] = {
    {"build", 2, "dvctx build SOURCE OUT.ctx",
     "usage: dvctx build SOURCE OUT.ctx\n"
     "Builds a catalogue from SOURCE: UTF-8, one text a line, NUMBER<TAB>TEXT, numbers\n"
     "1 to 4000 each given once; \\n, \\t and \\\\ are the only escapes; blank lines and\n"
     "lines starting with # are skipped.  Nothing is written when a line is refused.\n"},
    {"dump", 1, "dvctx dump FILE.ctx",
     "usage: dvctx dump FILE.ctx\n"
     "Writes the catalogue back in the source format, in number order.\n"},
    {"get", 2, "dvctx get FILE.ctx NUMBER",
     "usage: dvctx get FILE.ctx NUMBER\n"
     "Writes text NUMBER raw, without a line end; status 1 when there is none.\n"},
};

// The drive through which the tool reaches the catalogue it reads.
constexpr char kToolDrive = 'K';

// ---- Source parsing ----

struct SourceText {
  int line;
  std::string bytes;  // Windows-1252, without the zero byte
};

// Decodes one UTF-8 sequence at s[i]; advances i.  -1 for invalid input.
long decode_utf8(const std::string& s, size_t& i) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra;
  long c;
  long min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (i + extra >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  i += extra + 1;
  return c;
}

// Turns the TEXT part of a source line into catalogue bytes; false with the
// reason in `error`.
bool convert_text(const std::string& utf8, std::string* out, std::string* error) {
  out->clear();
  size_t i = 0;
  while (i < utf8.size()) {
    size_t at = i;
    long c = decode_utf8(utf8, i);
    if (c < 0) {
      *error = "invalid UTF-8 at byte " + std::to_string(at + 1) + " of the text";
      return false;
    }
    if (c == '\\') {
      char next = i < utf8.size() ? utf8[i] : '\0';
      if (next == 'n') {
        out->push_back('\n');
      } else if (next == 't') {
        out->push_back('\t');
      } else if (next == '\\') {
        out->push_back('\\');
      } else {
        *error = next == '\0' ? std::string("a backslash ends the text")
                              : std::string("unknown escape \\") + next;
        return false;
      }
      ++i;
      continue;
    }
    if (c < 0x20 && c != '\t') {
      *error = "control character " + std::to_string(c) + " in the text";
      return false;
    }
    int byte = host::unicode_to_cp1252(static_cast<char32_t>(c));
    if (byte < 0) {
      char hex[24];
      std::snprintf(hex, sizeof hex, "U+%04lX", c);
      *error = std::string("character ") + hex + " is not in the Windows character set";
      return false;
    }
    out->push_back(static_cast<char>(byte));
  }
  if (out->size() + 1 > catalog::kMaxTextLength) {
    *error = "text longer than " + std::to_string(catalog::kMaxTextLength - 1) + " bytes";
    return false;
  }
  return true;
}

// Parses "NUMBER"; 0 when it is not a number from 1 to 4000.
int parse_number(const std::string& s) {
  if (s.empty() || s.size() > 6) return 0;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= catalog::kEntriesPerFile ? n : 0;
}

bool read_source(const char* path, std::map<int, SourceText>* texts) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "dvctx: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  bool ok = true;
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;

    auto complain = [&](const std::string& what) {
      std::cerr << path << ":" << line_number << ": " << what << "\n";
      ok = false;
    };
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      complain("expected NUMBER<TAB>TEXT");
      continue;
    }
    int number = parse_number(line.substr(0, tab));
    if (number == 0) {
      complain("the number must be 1 to " + std::to_string(catalog::kEntriesPerFile));
      continue;
    }
    std::string bytes;
    std::string error;
    if (!convert_text(line.substr(tab + 1), &bytes, &error)) {
      complain(error);
      continue;
    }
    auto [it, inserted] = texts->emplace(number, SourceText{line_number, bytes});
    if (!inserted) {
      complain("number " + std::to_string(number) + " already given on line " +
               std::to_string(it->second.line));
    }
  }
  if (in.bad()) {
    // A failing read, or a line too long for the memory there is.
    std::cerr << path << ":" << line_number + 1 << ": cannot be read\n";
    ok = false;
  }
  return ok;
}

// ---- Writing ----

void put32(std::string& out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

std::string build_image(const std::map<int, SourceText>& texts) {
  const int count = texts.empty() ? 0 : texts.rbegin()->first;
  std::string image(catalog::kOffsetTableBytes, '\0');
  put32(image, 0, static_cast<uint32_t>(count));
  for (const auto& [number, text] : texts) {
    put32(image, 4 * static_cast<size_t>(number), static_cast<uint32_t>(image.size()));
    size_t length = text.bytes.size() + 1;
    image.push_back(static_cast<char>(length & 0xFF));
    image.push_back(static_cast<char>(length >> 8));
    image += text.bytes;
    image.push_back('\0');
  }
  return image;
}

int command_build(const char* source, const char* out_path) {
  std::map<int, SourceText> texts;
  if (!read_source(source, &texts)) return 1;
  std::string image = build_image(texts);
  if (image.size() > 0x7FFFFFFF) {
    std::cerr << "dvctx: the catalogue would exceed 2 GB\n";
    return 1;
  }
  // Written beside the target and renamed over it, so that a failed build
  // never leaves half a catalogue.
  std::string temp = std::string(out_path) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
      std::cerr << "dvctx: cannot write " << temp << ": " << std::strerror(errno) << "\n";
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), out_path) != 0) {
    std::cerr << "dvctx: cannot write " << out_path << ": " << std::strerror(errno) << "\n";
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}

// ---- Reading ----

// The DOS path of a host file, through the tool's own drive letter mapped to
// the file's directory.
bool dos_path_for(const char* host_path, std::string* dos_path) {
  std::string path = host_path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || host::dos_map_drive(kToolDrive, dir.c_str()) != 0) {
    std::cerr << "dvctx: cannot reach " << host_path << "\n";
    return false;
  }
  *dos_path = std::string(1, kToolDrive) + ":\\" + host::cp1252_from_utf8(name);
  return true;
}

// The reader's message names the file by the DOS path of the tool's own
// drive, which the user never mapped: the host path takes its place.
void report_reader_error(const char* host_path, const std::string& dos_path) {
  std::string reason = catalog::message_buffer.data();
  for (char& c : reason) {
    if (c == '\n') c = ' ';
  }
  const std::string host = host::cp1252_from_utf8(host_path);
  for (size_t at = 0; !dos_path.empty() && (at = reason.find(dos_path, at)) != std::string::npos;
       at += host.size()) {
    reason.replace(at, dos_path.size(), host);
  }
  std::cerr << "dvctx: " << host_path << ": " << host::utf8_from_1252(reason) << "\n";
}

std::string escape(const std::string& ansi) {
  std::string out;
  for (char c : ansi) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(c);
    }
  }
  return host::utf8_from_1252(out);
}

int command_dump(const char* file) {
  std::string path;
  if (!dos_path_for(file, &path)) return 1;
  int32_t count = catalog::read_file_count(path.c_str());
  if (count < 0) {
    report_reader_error(file, path);
    return 1;
  }
  std::string out;
  int last = count < catalog::kEntriesPerFile ? count : catalog::kEntriesPerFile;
  for (int number = 1; number <= last; ++number) {
    std::string text;
    int found = catalog::read_file_text(path.c_str(), number, &text);
    if (found < 0) {
      std::cout << out;
      report_reader_error(file, path);
      return 1;
    }
    if (found == 1) out += std::to_string(number) + "\t" + escape(text) + "\n";
  }
  std::cout << out;
  return std::cout.flush() ? 0 : 1;
}

int command_get(const char* file, int number) {
  if (number < 1 || number > catalog::kEntriesPerFile) {
    // A text number of the utility (4001 to 8000) is its entry less 4000.
    std::cerr << "dvctx: " << file << " has no text " << number
              << ": the entries of a catalogue are 1 to " << catalog::kEntriesPerFile
              << " (text 4001 of travkit.ctx is its entry 1)\n";
    return 1;
  }
  std::string path;
  if (!dos_path_for(file, &path)) return 1;
  std::string text;
  int found = catalog::read_file_text(path.c_str(), number, &text);
  if (found < 0) {
    report_reader_error(file, path);
    return 1;
  }
  if (found == 0) {
    std::cerr << "dvctx: " << file << " has no text " << number << "\n";
    return 1;
  }
  std::cout << host::utf8_from_1252(text);
  return std::cout.flush() ? 0 : 1;
}

// A box the system would show (a fatal exit) goes to standard error.
int box_to_stderr(ui::HWND, const char* text, const char*, unsigned) {
  std::cerr << "dvctx: " << ui::error_box_line(text) << "\n";
  return ui::IDOK;
}

// dvctx's start-up: the catalogue's box for the fatal exit and boxes as
// lines on standard error.  It opens no record file: no connection to close,
// no lock to wait for.
void install_hooks() {
  catalog::install_fatal_box();
  ui::set_message_box_handler(box_to_stderr);
}

int usage_error(const std::string& problem, const Command* command) {
  const std::string help =
      command ? std::string("dvctx ") + command->name + " --help" : std::string("dvctx --help");
  return host::host_usage_error("dvctx", problem.c_str(),
                                command ? command->synopsis : "dvctx COMMAND FILE ...",
                                help.c_str());
}

int run(int argc, char** argv) {
  std::vector<std::string> words;
  bool help = false, version = false, ended = false;
  std::string unknown;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (ended || arg.rfind("-", 0) != 0 || arg == "-") {
      words.push_back(arg);
    } else if (arg == "--") {
      ended = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (unknown.empty()) {
      unknown = arg;
    }
  }
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (!words.empty() && words[0] == c.name) command = &c;
  }
  if (!unknown.empty()) return usage_error("unknown option " + unknown, command);
  if (version) {
    std::cout << "dvctx " << host::host_version() << "\n";
    return std::cout.flush() ? 0 : 1;
  }
  if (help) {
    std::cout << (command ? command->help : kUsage);
    return std::cout.flush() ? 0 : 1;
  }
  if (words.empty()) return usage_error("no command given", nullptr);
  if (!command) return usage_error("unknown command " + words[0], nullptr);
  const int given = static_cast<int>(words.size()) - 1;
  if (given != command->arguments) {
    return usage_error(std::string(command->name) + " takes " + std::to_string(command->arguments) +
                           (command->arguments == 1 ? " argument, not " : " arguments, not ") +
                           std::to_string(given),
                       command);
  }
  if (command->name == std::string_view("build"))
    return command_build(words[1].c_str(), words[2].c_str());
  if (command->name == std::string_view("dump")) return command_dump(words[1].c_str());
  const std::string& number = words[2];
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return usage_error("NUMBER is a whole number, an entry of the file, not " + number, command);
  }
  return command_get(words[1].c_str(), std::stoi(number));
}

}  // namespace

int main(int argc, char** argv) {
  host::host_prepare_process();
  if (!host::host_reserve_memory()) {
    std::fputs("dvctx: out of memory\n", stderr);
    return 1;
  }
  install_hooks();
  int status = 1;
  try {
    status = run(argc, argv);
  } catch (const common::FatalUnwind&) {
    status = 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "dvctx: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "dvctx: internal error: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "dvctx: internal error\n";
  }
  const int output = host::host_output_status("dvctx");
  return status != 0 ? status : output;
}
