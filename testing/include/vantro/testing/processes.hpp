#pragma once

#include <linux/capability.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::testing {

// In a forked child: from now on no thread can be made, until the returned limit is put back. The count of
// processes is kept per real user, and root escapes it only through these two capabilities. The real user is one
// of this process alone: processes of a shared one (a concurrent test's nobody) would count against the limit.
inline std::optional<rlimit> forbid_threads() {
  constexpr uid_t kUnsharedUsers = 1'000'000'000;
  rlimit before{};
  if (::getrlimit(RLIMIT_NPROC, &before) != 0 ||
      ::setresuid(kUnsharedUsers + static_cast<uid_t>(::getpid()), 0, 0) != 0)
    return std::nullopt;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  if (::syscall(SYS_capget, &header, caps) != 0) return std::nullopt;
  for (const int cap : {CAP_SYS_RESOURCE, CAP_SYS_ADMIN}) caps[cap / 32].effective &= ~(1U << (cap % 32));
  if (::syscall(SYS_capset, &header, caps) != 0) return std::nullopt;
  const rlimit none{1, before.rlim_max};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) return std::nullopt;
  return before;
}

// While it lives, the calling thread and the threads it starts are bound by files' permission bits as any
// user is, root included: the capabilities that override them are lowered, and raised again at its end.
class PermissionsBind {
 public:
  PermissionsBind() { ok_ = set(false); }
  ~PermissionsBind() {
    if (ok_) set(true);
  }
  PermissionsBind(const PermissionsBind&) = delete;
  PermissionsBind& operator=(const PermissionsBind&) = delete;
  // False when the capabilities could not be lowered (the permission bits then may not bind).
  explicit operator bool() const { return ok_ || ::geteuid() != 0; }

 private:
  static bool set(bool raised) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &header, caps) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      const unsigned bit = 1U << (cap % 32);
      if (raised) {
        caps[cap / 32].effective |= caps[cap / 32].permitted & bit;
      } else {
        caps[cap / 32].effective &= ~bit;
      }
    }
    return ::syscall(SYS_capset, &header, caps) == 0;
  }
  bool ok_ = false;
};

// Runs `child(i)` for i in [0, n) in n forked processes at once and returns what each returned, in
// index order. A child that could not be forked or did not finish writing reads back as "". With
// `live_until_all_answered`, no child ends before every child has answered (for what a process holds
// only while it runs).
inline std::vector<std::string> run_in_processes(int n, const std::function<std::string(int)>& child,
                                                 bool live_until_all_answered = false) {
  std::vector<int> readers;
  std::vector<pid_t> pids;
  int hold[2] = {-1, -1};
  if (live_until_all_answered && ::pipe(hold) != 0) return std::vector<std::string>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    int fd[2];
    if (::pipe(fd) != 0) break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fd[0]);
      if (hold[1] >= 0) ::close(hold[1]);
      const std::string out = child(i);
      for (std::size_t done = 0; done < out.size();) {
        const ssize_t w = ::write(fd[1], out.data() + done, out.size() - done);
        if (w <= 0) ::_exit(1);
        done += static_cast<std::size_t>(w);
      }
      ::close(fd[1]);
      char end = 0;
      if (hold[0] >= 0) (void)::read(hold[0], &end, 1);  // returns when the parent closes its end
      ::_exit(0);
    }
    ::close(fd[1]);
    if (pid < 0) {
      ::close(fd[0]);
      break;
    }
    readers.push_back(fd[0]);
    pids.push_back(pid);
  }
  std::vector<std::string> results(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < readers.size(); ++i) {
    char buf[4096];
    for (ssize_t r; (r = ::read(readers[i], buf, sizeof buf)) > 0;) results[i].append(buf, static_cast<std::size_t>(r));
    ::close(readers[i]);
  }
  if (hold[0] >= 0) {
    ::close(hold[0]);
    ::close(hold[1]);
  }
  for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  return results;
}

// A pidfd of the process whose id starts `pid_text` (a line a command printed), or -1 when it is gone.
inline int pidfd_of(std::string_view pid_text) {
  int pid = 0;
  std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  return pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
}

// Waits, without asserting a time, until the process behind `pidfd` has ended; false after 20 s.
inline bool process_ends(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 20000) == 1;
}

}  // namespace vantro::testing
