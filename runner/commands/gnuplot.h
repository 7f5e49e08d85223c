// What the charts share: a scratch folder for gnuplot's data and script, the
// text of a gnuplot string, the terminal for a PNG or SVG file, and gnuplot
// itself.
#pragma once

#include <string>
#include <vector>

namespace runner {

// A temporary folder, removed with its files.
class ScratchDir {
 public:
  // Throws RunnerError when it cannot be made.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // A file in it, removed with it.
  std::string file(const std::string& name);

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// A text as a gnuplot string in double quotes.
std::string quoted(const std::string& text);

bool ends_with(const std::string& text, const std::string& ending);

// "set terminal ...\nset output ...\n" for FILE.png or FILE.svg.
std::string terminal_lines(const std::string& output);

// Runs gnuplot on the script; returns an error text or "".
std::string run_gnuplot(const std::string& script_path);

}  // namespace runner
