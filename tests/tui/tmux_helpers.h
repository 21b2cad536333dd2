// Driving a program in a real terminal for a test: a tmux server of the
// test's own (its own socket, no configuration file) runs one detached
// session with a pane of a fixed size; keys are sent to it and the pane is
// read back, as plain text or with its attributes.
//
//   tmux_test::Pane pane("mytest");
//   pane.start("env LANG=C.UTF-8 /path/to/program", 100, 30);
//   ASSERT_TRUE(pane.wait_for([](const auto& l) { return tmux_test::shows(l, "Ready"); }));
//   pane.keys("Tab Enter");
//   pane.click(10, 4);  // column, row: the left button pressed and let go
//
// Waits are bounded polls: they look at the pane until it satisfies the
// condition or the bound has passed, and never assert anything about time.
// The server is stopped when the Pane goes away.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace tmux_test {

// Runs a shell command; its standard output and error together.
inline std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

inline bool have_tmux() {
  return !shell("command -v tmux").empty();
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool shows(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// One cell of a line captured with its attributes: its character (UTF-8)
// and how it is drawn.  Colours are the eight basic ones (0 black, 1 red,
// 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white; bright ones count
// as their basic colour), -1 the terminal's default.
struct Cell {
  std::string text;
  int fg = -1, bg = -1;
  bool bold = false, reverse = false, underline = false;
};

// The cells of a line captured with `capture-pane -e` (SGR sequences);
// `now` is how the line starts, and becomes how it ends.
inline std::vector<Cell> cells_of(const std::string& line, Cell& now) {
  std::vector<Cell> cells;
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '\x1b') {
      now.text.assign(1, line[i++]);
      while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) {
        now.text += line[i++];
      }
      cells.push_back(now);
      continue;
    }
    // ESC [ parameters final-byte; only SGR ('m') changes the attributes.
    size_t end = i + 1;
    if (end < line.size() && line[end] == '[') ++end;
    const size_t params = end;
    while (end < line.size() && (line[end] < 0x40 || line[end] > 0x7E)) ++end;
    if (end < line.size() && line[end] == 'm') {
      std::istringstream in(line.substr(params, end - params));
      std::vector<int> codes;
      for (std::string p; std::getline(in, p, ';');) codes.push_back(p.empty() ? 0 : std::stoi(p));
      if (codes.empty()) codes.push_back(0);
      for (size_t k = 0; k < codes.size(); ++k) {
        const int code = codes[k];
        if (code == 0) {
          now = Cell{};
        } else if (code == 1) {
          now.bold = true;
        } else if (code == 22) {
          now.bold = false;
        } else if (code == 4) {
          now.underline = true;
        } else if (code == 24) {
          now.underline = false;
        } else if (code == 7) {
          now.reverse = true;
        } else if (code == 27) {
          now.reverse = false;
        } else if (code >= 30 && code <= 37) {
          now.fg = code - 30;
        } else if (code >= 90 && code <= 97) {
          now.fg = code - 90;
        } else if (code == 39) {
          now.fg = -1;
        } else if (code >= 40 && code <= 47) {
          now.bg = code - 40;
        } else if (code >= 100 && code <= 107) {
          now.bg = code - 100;
        } else if (code == 49) {
          now.bg = -1;
        } else if ((code == 38 || code == 48) && k + 2 < codes.size() && codes[k + 1] == 5) {
          const int c = codes[k + 2] < 16 ? codes[k + 2] % 8 : -2;  // -2: not a basic colour
          (code == 38 ? now.fg : now.bg) = c;
          k += 2;
        }
      }
    }
    i = end + 1;
  }
  return cells;
}

// The cells of captured lines, row by row: the attributes go on from one
// line to the next, as the capture writes only their changes.
inline std::vector<std::vector<Cell>> cells_of(const std::vector<std::string>& styled) {
  std::vector<std::vector<Cell>> rows;
  Cell now;
  for (const std::string& line : styled) rows.push_back(cells_of(line, now));
  return rows;
}

// The cell at row and column, or a blank of the defaults past the end.
inline Cell cell_at(const std::vector<std::vector<Cell>>& rows, int row, int col) {
  if (row < 0 || col < 0 || row >= static_cast<int>(rows.size()) ||
      col >= static_cast<int>(rows[row].size())) {
    return Cell{" "};
  }
  return rows[row][col];
}

// How the terminal front end marks the focused control (and the selection
// of a focused list): reverse video without colours, white on blue with them.
inline bool is_marked(const Cell& c) {
  return c.reverse || (c.fg == 7 && c.bg == 4);
}

// The runs of marked text in lines captured with their attributes, each
// without its leading blanks.
inline std::vector<std::string> marked_runs(const std::vector<std::string>& styled) {
  std::vector<std::string> runs;
  for (const std::vector<Cell>& line : cells_of(styled)) {
    std::string run;
    auto close_run = [&] {
      const size_t start = run.find_first_not_of(' ');
      if (start != std::string::npos) runs.push_back(run.substr(start));
      run.clear();
    };
    for (const Cell& c : line) {
      if (is_marked(c)) {
        run += c.text;
      } else {
        close_run();
      }
    }
    close_run();
  }
  return runs;
}

// Whether one of the marked runs begins with `text`.
inline bool marked_starts_with(const std::vector<std::string>& styled, const std::string& text) {
  for (const std::string& run : marked_runs(styled)) {
    if (run.compare(0, text.size(), text) == 0) return true;
  }
  return false;
}

class Pane {
 public:
  // Looks, and waits for files, for at most this long: generous, so that a
  // loaded machine or a sanitizer build still gets there.
  static constexpr std::chrono::seconds kPatience{30};

  explicit Pane(const std::string& name)
      : socket_("travkit-" + name + "-" + std::to_string(getpid())) {}
  ~Pane() { stop(); }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  std::string tmux(const std::string& args) const {
    return "tmux -L " + socket_ + " -f /dev/null " + args;
  }

  // Starts the session with `command` (run by the shell) in a pane of that
  // size.  The command is put in single quotes, so it must not hold any.
  void start(const std::string& command, int columns, int rows) const {
    shell(tmux("new-session -d -s pane -x " + std::to_string(columns) + " -y " +
               std::to_string(rows) + " '" + command + "'"));
  }

  void keys(const std::string& names) const { shell(tmux("send-keys -t pane " + names)); }

  // Clicks of the left button at a cell (0-based), `times` in a row (2: a
  // double click), as a terminal reports them once the program has asked
  // for mouse reports: X10 encoding, ESC [ M then button, column and row,
  // each plus 32 (the cell plus 33).  tmux cannot make mouse events from a
  // script, so the bytes go to the program as typed (send-keys -H, which
  // also carries the bytes above 127 of columns past 94).
  void click(int column, int row, int times = 1) const {
    char cell[16];
    std::snprintf(cell, sizeof cell, " %02x %02x", 33 + column, 33 + row);
    std::string bytes;
    for (int i = 0; i < times; ++i)
      bytes += std::string(" 1b 5b 4d 20") + cell + " 1b 5b 4d 23" + cell;
    shell(tmux("send-keys -t pane -H" + bytes));
  }
  void resize(int columns, int rows) const {
    shell(tmux("resize-window -t pane -x " + std::to_string(columns) + " -y " +
               std::to_string(rows)));
  }

  // From now on, everything the program writes to the terminal is appended
  // to the host file `path` as well (tmux writes it a little later).
  void log_output(const std::string& path) const {
    shell(tmux("pipe-pane -t pane \"cat >> " + path + "\""));
  }

  std::string text() const { return shell(tmux("capture-pane -p -t pane")); }
  // Everything the pane has shown, the lines scrolled out of it first;
  // with `styled`, with the attributes as SGR sequences.
  std::string history(bool styled = false) const {
    return shell(tmux(std::string("capture-pane -p -J -S - ") + (styled ? "-e " : "") + "-t pane"));
  }
  std::vector<std::string> lines() const { return split_lines(text()); }
  // The lines with their attributes as SGR sequences, blanks at their ends
  // kept (they have colours too).
  std::vector<std::string> styled_lines() const {
    return split_lines(shell(tmux("capture-pane -p -e -N -t pane")));
  }

  // Ends the server, and the program with it, and removes the socket that
  // tmux leaves behind.  Nothing happens when no server runs.
  void stop() const {
    const std::string socket = shell(tmux("display-message -p \"#{socket_path}\""));
    shell(tmux("kill-server"));
    if (socket.find('/') == 0) unlink(socket.substr(0, socket.find('\n')).c_str());
  }

  // Looks at the pane until ok(lines) holds; false when it never did.
  template <typename F>
  bool wait_for(F ok) const {
    return poll([&] { return ok(lines()); });
  }
  // The same over the lines with their attributes.
  template <typename F>
  bool wait_for_styled(F ok) const {
    return poll([&] { return ok(styled_lines()); });
  }

  // Calls `done` until it returns true or the bound has passed.
  template <typename F>
  static bool poll(F done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      usleep(50 * 1000);
    }
  }

 private:
  std::string socket_;
};

}  // namespace tmux_test
