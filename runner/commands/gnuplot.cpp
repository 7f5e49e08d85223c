/*
 * Helpers shared by the chart commands. A scratch directory is made under TMPDIR, or /tmp, and on
 * destruction it deletes the files it handed out, then itself. The rest quote gnuplot strings,
 * pick the terminal from the file ending, and spawn gnuplot and wait for it.
 */
#include "runner/commands/gnuplot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runner/core/runner_error.h"

extern char** environ;

namespace runner {

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/adw300-plot-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so `pattern` then holds the path it created.
  if (!mkdtemp(pattern.data())) throw RunnerError("cannot make a scratch folder: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Only files obtained through file() are removed. rmdir's result is ignored, so anything else
  // left in the folder keeps it in place.
  for (const std::string& file : files_) std::remove(file.c_str());
  rmdir(path_.c_str());
}

std::string ScratchDir::file(const std::string& name) {
  files_.push_back(path_ + "/" + name);
  return files_.back();
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Backslash and double quote are escaped, so a title or path cannot end the gnuplot string
    // early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool ends_with(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string terminal_lines(const std::string& output) {
  // Any name not ending in .png gets the SVG terminal; both callers check for .png or .svg first.
  return std::string(ends_with(output, ".png") ? "set terminal pngcairo size 1280,640 font \"sans,10\"\n"
                                               : "set terminal svg size 1280,640 dynamic font \"sans,10\"\n") +
         "set output " + quoted(output) + "\n";
}

std::string run_gnuplot(const std::string& script_path) {
  const char* argv[] = {"gnuplot", script_path.c_str(), nullptr};
  pid_t pid = 0;
  // gnuplot is searched on PATH and inherits this process's environment and open streams, so its
  // messages reach the user's stderr.
  const int spawned = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (spawned != 0) return "cannot run gnuplot: " + std::string(std::strerror(spawned)) + " (install gnuplot-nox)";
  int status = 0;
  // waitpid is retried after a signal interrupt; any other error is returned as text.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "waiting for gnuplot: " + std::string(std::strerror(errno));
  }
  // Being killed by a signal and exiting with a non-zero code both count as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "gnuplot failed (its messages are above)";
  return "";
}

}  // namespace runner
