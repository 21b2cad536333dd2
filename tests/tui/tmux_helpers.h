// Driving a program in a real terminal for a test: a tmux server of the
// test's own (its own socket, no configuration file) runs one detached
// session with a pane of a fixed size; keys are sent to it and the pane is
// read back, as plain text or with its attributes.
//
//   tmux_test::Pane pane("mytest");
//   pane.start("env LANG=C.UTF-8 /path/to/program", 100, 30);
//   ASSERT_TRUE(pane.wait_for([](const auto& l) { return tmux_test::shows(l, "Ready"); }));
//   pane.keys("Tab Enter");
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

// The runs of text shown in reverse video in lines captured with their
// attributes (SGR sequences), each without its leading blanks.
inline std::vector<std::string> reversed_runs(const std::vector<std::string>& styled) {
  std::vector<std::string> runs;
  for (const std::string& line : styled) {
    bool reverse = false;
    std::string run;
    auto close_run = [&] {
      const size_t start = run.find_first_not_of(' ');
      if (start != std::string::npos) runs.push_back(run.substr(start));
      run.clear();
    };
    for (size_t i = 0; i < line.size();) {
      if (line[i] != '\x1b') {
        if (reverse) run += line[i];
        ++i;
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
        for (std::string p; std::getline(in, p, ';');)
          codes.push_back(p.empty() ? 0 : std::stoi(p));
        if (codes.empty()) codes.push_back(0);
        for (int code : codes) {
          const bool was = reverse;
          if (code == 7) reverse = true;
          if (code == 0 || code == 27) reverse = false;
          if (was && !reverse) close_run();
        }
      }
      i = end + 1;
    }
    close_run();
  }
  return runs;
}

// Whether one of the reverse-video runs begins with `text`.
inline bool reversed_starts_with(const std::vector<std::string>& styled, const std::string& text) {
  for (const std::string& run : reversed_runs(styled)) {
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
  std::vector<std::string> lines() const { return split_lines(text()); }
  // The lines with their attributes as SGR sequences.
  std::vector<std::string> styled_lines() const {
    return split_lines(shell(tmux("capture-pane -p -e -t pane")));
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
