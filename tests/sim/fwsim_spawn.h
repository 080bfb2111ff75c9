// fwsim as a process beside the test, for the terminal tests: started with
// its standard error read up to the line that says where to attach, a
// terminal's reads, and its exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace simtest {

struct Spawned {
  pid_t pid = 0;
  int err = -1;  // fwsim's standard error
  std::string stderr_text;
};

// fwsim with `args`, its standard error read up to the line with `marker`;
// returns what follows the marker on that line (up to a comma).
inline std::string SpawnUntil(Spawned& s, const std::vector<std::string>& args, const std::string& marker) {
  int err[2];
  if (pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<const char*> argv = {FWSIM};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  posix_spawn(&s.pid, FWSIM, &actions, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  s.err = err[0];
  std::string where;
  for (char ch; where.empty() && read(s.err, &ch, 1) == 1;) {
    s.stderr_text.push_back(ch);
    const auto at = s.stderr_text.find(marker);
    if (ch == '\n' && at != std::string::npos) {
      const auto from = at + marker.size();
      where = s.stderr_text.substr(from, s.stderr_text.find_first_of(",\n", from) - from);
    }
  }
  return where;
}

// What a terminal on `fd` reads until it has `size` bytes or the line goes
// quiet for 10 s; `before_each` sees what has come so far before each read
// (to type once a prompt is there). Closes fd.
inline std::string ReadTerminal(int fd, std::size_t size, const std::function<void(const std::string&)>& before_each = {}) {
  std::string got;
  while (got.size() < size) {
    if (before_each) before_each(got);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10'000) != 1) break;
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return got;
}

// fwsim's exit status; -1 when it had not ended 20 s after its terminal
// left (it is killed then).
inline int Wait(Spawned& s) {
  int status = 0;
  for (int polls = 0; waitpid(s.pid, &status, WNOHANG) == 0; ++polls) {
    if (polls == 2000) kill(s.pid, SIGKILL);
    usleep(10'000);
  }
  close(s.err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace simtest
