// The supervisor between this program and a contained command. It starts the command in its own process
// group, adopts whatever the command leaves behind (it is a child subreaper), and ends all of it when the
// command exits, when it is told to, or when the program that started it dies. Its own end mirrors the
// command's: the same exit code, or death by the same signal.
//
// Called as `vantro_supervisor <program path> <argv[0]> [args...]`, as the leader of a new process group,
// with the command's stdin, stdout and stderr on 0 to 2, the reading end of the control pipe on 3 (nothing
// is ever written to it: its end, by a close or by the death of the starter, means "end everything now")
// and the writing end of the report pipe on 4 (an errno when the command cannot start, closed once it runs).
// Signals sent to the group reach the command there; the supervisor passes them on to the processes that
// left the group.
//
// It starts before every contained command, so it is built without the C library: a static libc's own start
// (and the pages of a large program) cost several times what this whole program does. The system's headers
// give only numbers and layouts here; every call is a system call of its own.

#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if !defined(__x86_64__)
#error "the child supervisor's system calls are written for x86-64"
#endif

namespace {

constexpr int kControlFd = 3;
constexpr int kReportFd = 4;
constexpr int kCannotStart = 127;
// Without a signalfd the command's end is looked for this often (in milliseconds).
constexpr int kReapTick = 50;
// The kernel's signal set: one bit per signal, 64 signals.
constexpr long kSigsetBytes = 8;
constexpr std::uint64_t kAllSignals = ~std::uint64_t{0};

template <class T>
long word(T value) {
  if constexpr (std::is_null_pointer_v<T>) {
    return 0;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<long>(value);
  } else {
    return static_cast<long>(value);
  }
}

long raw_call(long number, long a, long b, long c, long d, long e, long f) {
  long result = 0;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory");
  return result;
}

// A system call: its result, or minus the errno.
template <class... Args>
long call(long number, Args... args) {
  long words[6] = {word(args)...};
  return raw_call(number, words[0], words[1], words[2], words[3], words[4], words[5]);
}

bool failed(long result) { return result < 0 && result > -4096; }

[[noreturn]] void exit_now(int code) {
  for (;;) call(SYS_exit_group, code);
}

void write_errno(int fd, int error) { call(SYS_write, fd, &error, sizeof error); }

[[noreturn]] void cannot_start(int error) {
  write_errno(kReportFd, error);
  exit_now(kCannotStart);
}

void set_mask(int how, std::uint64_t mask) { call(SYS_rt_sigprocmask, how, &mask, nullptr, kSigsetBytes); }

// What the command's process needs between its start and its exec.
struct Start {
  char** argv;
  char** envp;
  long supervisor;
  // Left here by the child when its exec fails: it shares this memory until then.
  int error;
};

}  // namespace

// Reached from clone_command's assembly only.
extern "C" [[noreturn, gnu::used]] void run_command(Start* start) {
  // Dies with the supervisor, should that one be killed: it has one thread, so the thread that made this
  // child lives exactly as long as the supervisor.
  call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  if (call(SYS_getppid) != start->supervisor) exit_now(kCannotStart);
  set_mask(SIG_SETMASK, 0);
  start->error = static_cast<int>(-call(SYS_execve, start->argv[0], start->argv + 1, start->envp));
  call(SYS_exit, kCannotStart);
  exit_now(kCannotStart);
}

// clone(CLONE_VM | CLONE_VFORK) onto the stack given, the child running run_command(start): this process
// goes on only once the child has exec'd or ended. Returns the child's id or minus the errno.
extern "C" long clone_command(Start* start, void* stack_top);
__asm__(
    ".text\n"
    ".type clone_command,@function\n"
    "clone_command:\n"
    "  push %r12\n"
    "  mov %rdi, %r12\n"
    "  mov $0x4111, %edi\n"  // CLONE_VM | CLONE_VFORK | SIGCHLD
    "  xor %edx, %edx\n"
    "  xor %r10d, %r10d\n"
    "  xor %r8d, %r8d\n"
    "  mov $56, %eax\n"  // SYS_clone
    "  syscall\n"
    "  test %rax, %rax\n"
    "  jnz 1f\n"
    "  xor %ebp, %ebp\n"
    "  mov %r12, %rdi\n"
    "  and $-16, %rsp\n"
    "  call run_command\n"
    "  hlt\n"
    "1:\n"
    "  pop %r12\n"
    "  ret\n"
    ".size clone_command, .-clone_command\n");
static_assert((CLONE_VM | CLONE_VFORK | SIGCHLD) == 0x4111 && SYS_clone == 56);

namespace {

alignas(16) char command_stack[16384];

// Starts the command (`argv[0]` is the path, the rest its argument vector) and waits for its exec. When
// that fails, reports the errno and ends here.
long start_command(char** argv, char** envp) {
  Start start{argv, envp, call(SYS_getpid), 0};
  const long child = clone_command(&start, command_stack + sizeof command_stack);
  if (failed(child)) cannot_start(static_cast<int>(-child));
  if (start.error != 0) {
    call(SYS_wait4, child, nullptr, 0, nullptr);
    cannot_start(start.error);
  }
  call(SYS_close, kReportFd);
  return child;
}

// The supervisor keeps no end of the command's pipes, so they close when the command's processes are gone.
void release_stdio() {
  const long null = call(SYS_open, "/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (!failed(null) && null != fd) {
      call(SYS_dup2, null, fd);
    } else if (failed(null)) {
      call(SYS_close, fd);
    }
  }
  if (null > 2) call(SYS_close, null);
}

struct Command {
  long pid = 0;
  bool ended = false;
  // The wait status, once reaped.
  int status = 0;
};

// Reaps every child that has ended; false once no child is left at all.
bool reap_ended(Command& command) {
  for (;;) {
    int status = 0;
    const long done = call(SYS_wait4, -1, &status, WNOHANG, nullptr);
    if (done > 0) {
      if (done == command.pid) command = {command.pid, true, status};
      continue;
    }
    if (done == -EINTR) continue;
    return done == 0;
  }
}

void wait_one(Command& command) {
  int status = 0;
  long done = 0;
  do {
    done = call(SYS_wait4, -1, &status, 0, nullptr);
  } while (done == -EINTR);
  if (done == command.pid) command = {command.pid, true, status};
}

// --- /proc, read without the C library ---

struct Process {
  long pid;
  long parent;
  long group;
  std::uint64_t start_ticks;
  bool zombie;
  bool below;
};

bool parse_decimal(const char* text, const char* end, std::uint64_t& out) {
  if (text == end) return false;
  out = 0;
  for (; text != end; ++text) {
    if (*text < '0' || *text > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(*text - '0');
  }
  return true;
}

// "/proc/<pid>/stat" into `path`.
void stat_path(long pid, char (&path)[32]) {
  char digits[24];
  int count = 0;
  for (auto left = static_cast<std::uint64_t>(pid); count == 0 || left != 0; left /= 10) {
    digits[count++] = static_cast<char>('0' + left % 10);
  }
  const char prefix[] = "/proc/";
  int at = 0;
  for (const char c : prefix) {
    if (c != '\0') path[at++] = c;
  }
  while (count > 0) path[at++] = digits[--count];
  for (const char c : "/stat") path[at++] = c;
}

// The stat line "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses, so the fields
// are counted after its last ")".
bool parse_stat(const char* line, long size, Process& out) {
  const char* close = nullptr;
  for (long i = 0; i < size; ++i) {
    if (line[i] == ')') close = line + i;
  }
  if (close == nullptr) return false;
  const char* end = line + size;
  const char* at = close + 1;
  constexpr int kStateField = 3;
  constexpr int kParentField = 4;
  constexpr int kGroupField = 5;
  constexpr int kStartField = 22;
  for (int field = kStateField; field <= kStartField; ++field) {
    while (at != end && *at == ' ') ++at;
    const char* word_end = at;
    while (word_end != end && *word_end != ' ' && *word_end != '\n') ++word_end;
    if (at == word_end) return false;
    std::uint64_t number = 0;
    if (field == kStateField) out.zombie = *at == 'Z' || *at == 'X';
    if (field == kParentField || field == kGroupField || field == kStartField) {
      if (!parse_decimal(at, word_end, number)) return false;
    }
    if (field == kParentField) out.parent = static_cast<long>(number);
    if (field == kGroupField) out.group = static_cast<long>(number);
    if (field == kStartField) out.start_ticks = number;
    at = word_end;
  }
  return true;
}

bool read_process(long pid, Process& out) {
  char path[32] = {};
  stat_path(pid, path);
  const long fd = call(SYS_open, path, O_RDONLY | O_CLOEXEC);
  if (failed(fd)) return false;
  char buffer[1024];
  long size = 0;
  // The fields wanted end long before the buffer does.
  for (long got = 0; size < static_cast<long>(sizeof buffer) &&
                     (got = call(SYS_read, fd, buffer + size, sizeof buffer - static_cast<std::size_t>(size))) > 0;) {
    size += got;
  }
  call(SYS_close, fd);
  out = Process{pid, 0, 0, 0, false, false};
  return parse_stat(buffer, size, out);
}

// Every process that could be read, in memory of its own that grows as needed.
class ProcessList {
 public:
  ProcessList(const ProcessList&) = delete;
  ProcessList& operator=(const ProcessList&) = delete;
  ProcessList() {
    read_all();
    sort_by_pid();
  }
  ~ProcessList() {
    if (items_ != nullptr) call(SYS_munmap, items_, capacity_ * sizeof(Process));
  }

  Process* begin() { return items_; }
  Process* end() { return items_ + count_; }

  // Marks the processes that descend from `root` (children, their children, ...), root excluded. A
  // process whose parent ended belongs to whoever adopted it.
  void mark_below(long root) {
    for (bool grew = true; grew;) {
      grew = false;
      for (Process& process : *this) {
        if (process.below || process.pid == root) continue;
        if (process.parent == root || parent_is_below(process.parent)) grew = process.below = true;
      }
    }
  }

 private:
  bool grow() {
    // Small at first, so that the growth is taken on any machine.
    const std::size_t wanted = capacity_ == 0 ? 64 : capacity_ * 2;
    const long mapped = items_ == nullptr ? call(SYS_mmap, nullptr, wanted * sizeof(Process), PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                          : call(SYS_mremap, items_, capacity_ * sizeof(Process),
                                                 wanted * sizeof(Process), MREMAP_MAYMOVE);
    if (failed(mapped)) return false;
    items_ = reinterpret_cast<Process*>(mapped);
    capacity_ = wanted;
    return true;
  }

  void add(long pid) {
    if (count_ == capacity_ && !grow()) return;
    if (read_process(pid, items_[count_])) ++count_;
  }

  void read_all() {
    const long dir = call(SYS_open, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (failed(dir)) return;
    alignas(8) char buffer[8192];
    for (long got = 0; (got = call(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
      for (long at = 0; at < got;) {
        // struct linux_dirent64: inode, offset, record length, type, then the name.
        const char* record = buffer + at;
        unsigned short length = 0;
        __builtin_memcpy(&length, record + 16, sizeof length);
        const char* name = record + 19;
        const char* name_end = name;
        while (*name_end != '\0') ++name_end;
        std::uint64_t pid = 0;
        if (parse_decimal(name, name_end, pid) && pid > 0) add(static_cast<long>(pid));
        at += length;
      }
    }
    call(SYS_close, dir);
  }

  // /proc lists processes in the order of their ids, so this is one pass unless it was read mid-wrap.
  void sort_by_pid() {
    for (std::size_t i = 1; i < count_; ++i) {
      const Process moved = items_[i];
      std::size_t at = i;
      for (; at > 0 && items_[at - 1].pid > moved.pid; --at) items_[at] = items_[at - 1];
      items_[at] = moved;
    }
  }

  bool parent_is_below(long parent) const {
    std::size_t low = 0;
    std::size_t high = count_;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (items_[middle].pid < parent) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low < count_ && items_[low].pid == parent && items_[low].below;
  }

  Process* items_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
};

// Sends the signal to that very process: not when its id now names a process started at another time.
void signal_process(const Process& process, int signal) {
  if (process.zombie) return;
  // Held open, the pidfd keeps naming this process even if the id is taken again after the check.
  const long pidfd = call(SYS_pidfd_open, process.pid, 0);
  Process now{};
  if (read_process(process.pid, now) && !now.zombie && now.start_ticks == process.start_ticks) {
    if (failed(pidfd)) {
      call(SYS_kill, process.pid, signal);
    } else {
      call(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
    }
  }
  if (!failed(pidfd)) call(SYS_close, pidfd);
}

// A signal for the group, passed on to the processes that left it (the group itself already has it).
void pass_on(int signal) {
  const long self = call(SYS_getpid);
  const long group = call(SYS_getpgid, 0);
  ProcessList all;
  all.mark_below(self);
  for (const Process& process : all) {
    if (process.below && process.group != group) signal_process(process, signal);
  }
}

void take_signals(long signals) {
  signalfd_siginfo info{};
  while (call(SYS_read, signals, &info, sizeof info) == static_cast<long>(sizeof info)) {
    if (info.ssi_signo != SIGCHLD) pass_on(static_cast<int>(info.ssi_signo));
  }
}

// Until the command ends or the control pipe closes.
void supervise(Command& command, long signals) {
  pollfd fds[2] = {{kControlFd, POLLIN, 0}, {static_cast<int>(signals), POLLIN, 0}};
  const unsigned long count = failed(signals) ? 1 : 2;
  while (!command.ended) {
    const long polled = call(SYS_poll, fds, count, failed(signals) ? kReapTick : -1);
    if (failed(polled) && polled != -EINTR) return;
    if (count == 2 && fds[1].revents != 0) take_signals(signals);
    reap_ended(command);
    if (fds[0].revents != 0) return;
  }
}

// Kills everything below the supervisor until nothing is left: the children of a killed process are
// adopted here and killed in the next round.
void end_all(Command& command) {
  const long self = call(SYS_getpid);
  while (reap_ended(command)) {
    {
      ProcessList all;
      all.mark_below(self);
      for (const Process& process : all) {
        if (process.below) signal_process(process, SIGKILL);
      }
    }
    // Where /proc tells nothing, the command at least is reached.
    if (!command.ended) call(SYS_kill, command.pid, SIGKILL);
    wait_one(command);
  }
}

// Exits with the command's code, or dies of the signal that ended it (without a core file of its own).
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) exit_now(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  const rlimit no_core{0, 0};
  call(SYS_prlimit64, 0, RLIMIT_CORE, &no_core, nullptr);
  call(SYS_prctl, PR_SET_DUMPABLE, 0);
  // The kernel's sigaction: handler, flags, restorer, mask; all zero is the default action.
  const long default_action[4] = {0, 0, 0, 0};
  call(SYS_rt_sigaction, signal, default_action, nullptr, kSigsetBytes);
  call(SYS_kill, call(SYS_getpid), signal);
  set_mask(SIG_UNBLOCK, std::uint64_t{1} << (signal - 1));
  exit_now(128 + signal);
}

[[noreturn]] void supervise_command(int argc, char** argv, char** envp) {
  if (argc < 3) exit_now(kCannotStart);
  call(SYS_fcntl, kControlFd, F_SETFD, FD_CLOEXEC);
  call(SYS_fcntl, kReportFd, F_SETFD, FD_CLOEXEC);
  call(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
  set_mask(SIG_BLOCK, kAllSignals);
  const std::uint64_t all = kAllSignals;
  const long signals = call(SYS_signalfd4, -1, &all, kSigsetBytes, SFD_CLOEXEC | SFD_NONBLOCK);
  Command command{start_command(argv + 1, envp), false, 0};
  release_stdio();
  supervise(command, signals);
  end_all(command);
  end_like(command.ended ? command.status : SIGKILL);
}

}  // namespace

// The compiler may call these for copies and zeroing of its own. Written through volatile pointers, so
// that it does not take the loops themselves for a memset or memcpy and call back into them.
extern "C" void* memset(void* target, int value, std::size_t size) {
  auto* bytes = static_cast<volatile unsigned char*>(target);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value);
  return target;
}

extern "C" void* memcpy(void* target, const void* source, std::size_t size) {
  auto* to = static_cast<volatile unsigned char*>(target);
  const auto* from = static_cast<const unsigned char*>(source);
  for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
  return target;
}

// The kernel starts the program here with the argument count on the stack, then the arguments and the
// environment, each list ending in a null pointer.
extern "C" [[noreturn, gnu::used]] void supervisor_start(long* stack) {
  const int argc = static_cast<int>(stack[0]);
  char** argv = reinterpret_cast<char**>(stack + 1);
  supervise_command(argc, argv, argv + argc + 1);
}

__asm__(
    ".text\n"
    ".globl _start\n"
    "_start:\n"
    "  xor %ebp, %ebp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call supervisor_start\n"
    "  hlt\n");
