// The supervisor between this program and a contained command. It starts the command in its own process
// group, adopts whatever the command leaves behind (it is a child subreaper), and ends all of it when the
// command exits, when it is told to, or when the program that started it dies. Its own end mirrors the
// command's: the same exit code, or death by the same signal.
//
// Called as `vantro_supervisor <program path> <argv[0]> [args...]`, as the leader of a new process group,
// with the command's stdin, stdout and stderr on 0 to 2, the reading end of the control pipe on 3 (nothing
// is ever written to it: its end, by a close or by the death of the starter, means "end everything now")
// and the writing end of the report pipe on 4: an errno when the command cannot start, else a 0 once it runs
// and, once nothing below the supervisor is left, the command's wait status, just ahead of the supervisor's
// own end (so that its starter need not wait for that end to know the command's).
// Signals sent to the group reach the command there; the supervisor passes them on to the processes that
// left the group.
//
// Called as `vantro_supervisor -` it is a spare, started ahead of its command: it waits on the control pipe
// for one request (see read_request) and then goes on as above. It reports a failed change into the
// command's working folder as the negated errno. An end of the pipe before the whole request ends it
// with nothing started. A request may confine the command (see confine_rules): the command then runs with
// no new privileges inside a Landlock domain, and a confinement the kernel refuses is a failed start. A
// request may hold the command, readied, until the starter's go (see start_command). The
// rules most commands share may come ahead of the request, so that the spare builds them while it waits, at
// a lower priority: a command still running keeps the processor.
//
// It starts before every contained command, so it is plain C, linked statically against a small C library
// where the build has one: a large static program's own start costs several times what this one does.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "stat_line.h"

enum {
  kControlFd = 3,
  kReportFd = 4,
  // Where a request's passed descriptors wait, above the two pipes, until the command gets them from 3 on.
  kFirstPassedFd = 5,
  kCannotStart = 127,
  // Without a signalfd the command's end is looked for this often (in milliseconds).
  kReapTick = 50,
  // The niceness of the child that adds the rules given ahead.
  kBuilderNice = 10,
};

struct Command {
  pid_t pid;
  bool ended;
  // The wait status, once reaped.
  int status;
};

static void write_word(int fd, int word) {
  ssize_t written = write(fd, &word, sizeof word);
  (void)written;
}

static _Noreturn void cannot_start(int error) {
  write_word(kReportFd, error);
  _exit(kCannotStart);
}

// The kernel's signal set: a C library keeps its own signals out of a sigset_t, and here every signal the
// group may be sent must be blocked and read, or a command could end its supervisor with one of them.
// Words as the kernel numbers them: signal n is bit (n - 1) % w of word (n - 1) / w, on either byte order.
enum { kWordBits = 8 * sizeof(unsigned long) };
struct KernelSignals {
  unsigned long bits[(_NSIG - 1 + kWordBits - 1) / kWordBits];
};

static void fill_signals(struct KernelSignals* set, int only) {
  memset(set->bits, only == 0 ? 0xff : 0, sizeof set->bits);
  if (only > 0) set->bits[(only - 1) / kWordBits] = 1ul << ((only - 1) % kWordBits);
}

static long mask_signals(int how, const struct KernelSignals* set) {
  return syscall(SYS_rt_sigprocmask, how, set->bits, NULL, sizeof set->bits);
}

// --- Landlock, declared here: the small C library has no header for it ---

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

enum {
  kLandlockVersion = 1,
  kRulePathBeneath = 1,
  kScopeAbstractUnixSocket = 1,
  kScopeSignal = 2,
};

enum {
  kExecute = 1 << 0,
  kWriteFile = 1 << 1,
  kReadFile = 1 << 2,
  kReadDir = 1 << 3,
  kRefer = 1 << 13,
  kTruncate = 1 << 14,
  kIoctlDev = 1 << 15,
  // Connecting to a Unix socket that has a path: a session bus, a keyring, a container daemon.
  kResolveUnix = 1 << 16,
  // What a rule on a file that is not a folder may grant.
  kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev,
};

struct RulesetAttr {
  uint64_t handled_fs;
  uint64_t handled_net;
  uint64_t scoped;
};

struct PathBeneath {
  uint64_t allowed;
  int32_t parent_fd;
} __attribute__((packed));

static long landlock_restrict(int ruleset) { return syscall(SYS_landlock_restrict_self, ruleset, 0); }

// Every file access this kernel's Landlock can deny: what the domain does not grant is then refused.
static uint64_t handled_rights(long abi) {
  uint64_t rights = (1u << 13) - 1;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  if (abi >= 9) rights |= kResolveUnix;
  return rights;
}

// A rule's first letter: r reads and runs, l lists a folder only, w does everything (links and renames
// within included, and connecting to the Unix sockets beneath), d reads and writes existing files (devices)
// without making or removing any. In lower
// case the path is a folder, in upper case it is not (what a file can be granted).
static uint64_t rights_of(char letter, uint64_t handled) {
  if (letter >= 'A' && letter <= 'Z') return rights_of((char)(letter - 'A' + 'a'), handled) & kFileRights;
  switch (letter) {
    case 'r': return (kExecute | kReadFile | kReadDir) & handled;
    case 'l': return kReadDir & handled;
    case 'w': return handled;
    case 'd': return (kReadFile | kReadDir | kWriteFile | kTruncate | kIoctlDev) & handled;
    default: return 0;
  }
}

// Adds what the rule texts ("<letter><path>") grant to `ruleset`. A path that is not there, or not of the
// kind its letter says (the kernel refuses folder rights on a file), grants nothing; the rest is refused. The
// last step never follows a link: a rule on a link grants nothing on what it leads to. Three system calls a
// rule (the C library's open would add a fourth for O_CLOEXEC): these are most of a confined start's cost.
static void add_rule(int ruleset, const char* text, uint64_t handled) {
  const uint64_t allowed = rights_of(text[0], handled);
  if (allowed == 0) return;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, text + 1, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  const struct PathBeneath rule = {allowed, fd};
  syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0);
  close(fd);
}

static uint64_t handled_here(void) {
  return handled_rights(syscall(SYS_landlock_create_ruleset, NULL, 0, kLandlockVersion));
}

static void add_rules(int ruleset, char** rules, uint32_t count) {
  const uint64_t handled = handled_here();
  for (uint32_t i = 0; i < count; ++i) add_rule(ruleset, rules[i], handled);
}

// A Landlock ruleset granting what the rule texts say, or -1 with errno.
static int confine_rules(char** rules, uint32_t count) {
  const long abi = syscall(SYS_landlock_create_ruleset, NULL, 0, kLandlockVersion);
  if (abi < 2) {
    if (abi >= 0) errno = ENOSYS;
    return -1;
  }
  // Scoped: signals and abstract Unix sockets reach only processes of the command's own domain.
  const struct RulesetAttr attr = {handled_rights(abi), 0, abi >= 6 ? kScopeSignal | kScopeAbstractUnixSocket : 0};
  const int ruleset = (int)syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (ruleset < 0) return -1;
  add_rules(ruleset, rules, count);
  return ruleset;
}

// Starts the command (`argv[0]` is the path, the rest its argument vector, `env` its environment) and waits for its
// exec. When that fails, reports the errno and ends here. A vfork: nothing of this process is copied, and this one goes
// on only once the child has exec'd or ended, so the child's errno is simply left in shared memory.
// With `ruleset` not -1, the command enters that Landlock domain; `passed` descriptors from 5 on become 3 on.
// Held, everything is readied but the exec, which waits for a byte on the control pipe: the starter stores
// what it must before the command runs meanwhile. The pipe's end instead calls the start off (ECANCELED).
static pid_t start_command(char** argv, char** env, int ruleset, uint32_t passed, bool held) {
  const pid_t supervisor = getpid();
  volatile int exec_error = 0;
  const pid_t child = vfork();
  if (child == 0) {
    // Dies with the supervisor, should that one be killed: it has one thread, so the thread that made
    // this child lives exactly as long as the supervisor.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != supervisor) _exit(kCannotStart);
    if (ruleset >= 0 && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || landlock_restrict(ruleset) != 0)) {
      exec_error = errno;
      _exit(kCannotStart);
    }
    // Before the passed descriptors take the control pipe's place, with the group's signals still blocked.
    if (held) {
      char go = 0;
      ssize_t got = 0;
      do {
        got = read(kControlFd, &go, 1);
      } while (got < 0 && errno == EINTR);
      if (got != 1) {
        exec_error = ECANCELED;
        _exit(kCannotStart);
      }
    }
    // Upwards: each place taken was moved out of already.
    for (uint32_t i = 0; i < passed; ++i) {
      if (dup2((int)(kFirstPassedFd + i), (int)(3 + i)) < 0) {
        exec_error = errno;
        _exit(kCannotStart);
      }
    }
    const struct KernelSignals none = {{0}};
    mask_signals(SIG_SETMASK, &none);
    execve(argv[0], argv + 1, env);
    exec_error = errno;
    _exit(kCannotStart);
  }
  if (child < 0) cannot_start(errno);
  if (exec_error != 0) {
    waitpid(child, NULL, 0);
    cannot_start(exec_error);
  }
  write_word(kReportFd, 0);
  return child;
}

// --- a spare's request ---

// The request's head, in this machine's words, then `bytes` of NUL-ended texts: the working folder (empty
// for none), the program's path, `argc` arguments (argv[0] first), `envc` environment entries and `rulec`
// confinement rules (none, and no `base`: the command is not confined). `umask` is the starter's at the
// request, which the command gets, unless kKeepUmask is set; with kHeld set the command is held (see
// start_command). `passc` descriptors wait from 5 on for the command. With `base` not 0 the rules add to
// those the spare was given ahead under that number.
//
// Given ahead, while the spare waits: a head with `argc` 0, the number in `base` and `rulec` rules, the
// rules a later request may build on; the spare makes their ruleset at once.
enum { kKeepUmask = 1u << 31, kHeld = 1u << 30 };
struct RequestHead {
  uint32_t bytes;
  uint32_t argc;
  uint32_t envc;
  uint32_t umask;
  uint32_t rulec;
  uint32_t passc;
  uint32_t base;
};

struct Request {
  const char* cwd;
  uint32_t umask;
  // The program's path, then its arguments, then a null pointer, as start_command wants them.
  char** argv;
  char** env;
  char** rules;
  uint32_t rulec;
  uint32_t passc;
  uint32_t base;
};

// What the child that adds the rules given ahead shares with the spare: how many it added, and whether it
// is to stop.
struct BuildShare {
  uint32_t built;
  uint32_t stop;
};

// The ruleset of the rules given ahead, and their number; -1 and 0 without. Its rules are added by a child of
// lower priority, so that a command still running keeps the processor, and a request goes on from where that
// child got (`share`, none when no child was started).
struct Preloaded {
  int ruleset;
  uint32_t base;
  char* texts;
  char** rules;
  uint32_t rulec;
  struct BuildShare* share;
};

// Reads exactly `size` bytes; false at an end or failure of the pipe before that.
static bool read_all(int fd, void* into, size_t size) {
  for (size_t got = 0; got < size;) {
    const ssize_t n = read(fd, (char*)into + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += (size_t)n;
  }
  return true;
}

// Points `out[0..count)` at the next `count` texts of [*at, end) and ends the list with a null pointer.
static bool take_texts(char** at, const char* end, char** out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    char* text = *at;
    const char* nul = memchr(text, '\0', (size_t)(end - text));
    if (nul == NULL) return false;
    out[i] = text;
    *at = (char*)nul + 1;
  }
  out[count] = NULL;
  return true;
}

// Behind the command on a busy processor, yet not left waiting for an idle one: the request that needs the
// rules would then add them itself.
static void lower_priority(void) { setpriority(PRIO_PROCESS, 0, kBuilderNice); }

// Adds the rules given ahead in a child that shares the ruleset (a forked descriptor names the same one).
static void start_build(struct Preloaded* preloaded) {
  void* shared = mmap(NULL, sizeof *preloaded->share, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // Without a shared count the request adds them all itself.
  if (shared == MAP_FAILED) return;
  struct BuildShare* share = shared;
  const pid_t spare = getpid();
  const pid_t builder = fork();
  if (builder == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != spare) _exit(0);
    // Holding no end of the command's pipes, nor of the starter's, it keeps no end waiting for it.
    for (int fd = 0; fd <= kReportFd; ++fd) close(fd);
    lower_priority();
    const uint64_t handled = handled_here();
    for (uint32_t i = 0; i < preloaded->rulec && !__atomic_load_n(&share->stop, __ATOMIC_ACQUIRE); ++i) {
      add_rule(preloaded->ruleset, preloaded->rules[i], handled);
      __atomic_store_n(&share->built, i + 1, __ATOMIC_RELEASE);
    }
    _exit(0);
  }
  if (builder < 0) {
    munmap(shared, sizeof *share);
    return;
  }
  preloaded->share = share;
}

// Tells the child to stop and, with `complete`, adds the rules it did not get to here. Neither waits for that
// child, which at its priority could be long in going: it is reaped as any other child. The rule it may be
// adding meanwhile is added twice, which grants nothing more, and once the command's domain is made what
// reaches the ruleset is not the domain's.
static void finish_build(struct Preloaded* preloaded, bool complete) {
  uint32_t from = 0;
  if (preloaded->share != NULL) {
    __atomic_store_n(&preloaded->share->stop, 1, __ATOMIC_RELEASE);
    from = __atomic_load_n(&preloaded->share->built, __ATOMIC_ACQUIRE);
    munmap(preloaded->share, sizeof *preloaded->share);
    preloaded->share = NULL;
  }
  if (preloaded->rules == NULL) return;
  if (complete && preloaded->ruleset >= 0) {
    const uint64_t handled = handled_here();
    for (; from < preloaded->rulec; ++from) add_rule(preloaded->ruleset, preloaded->rules[from], handled);
  }
  free(preloaded->rules);
  free(preloaded->texts);
  preloaded->rules = NULL;
  preloaded->texts = NULL;
}

// Reads rules given ahead and starts making their ruleset; false when they did not come whole.
static bool read_preload(const struct RequestHead* head, struct Preloaded* preloaded) {
  char* texts = malloc((size_t)head->bytes + 1);
  char** rules = calloc((size_t)head->rulec + 1, sizeof *rules);
  if (texts == NULL || rules == NULL || !read_all(kControlFd, texts, head->bytes)) return false;
  texts[head->bytes] = '\0';
  char* at = texts;
  if (!take_texts(&at, texts + head->bytes, rules, head->rulec)) return false;
  finish_build(preloaded, false);
  if (preloaded->ruleset >= 0) close(preloaded->ruleset);
  // A ruleset that cannot be made leaves none: a request that builds on it fails.
  preloaded->ruleset = confine_rules(rules, 0);
  preloaded->base = head->base;
  preloaded->texts = texts;
  preloaded->rules = rules;
  preloaded->rulec = head->rulec;
  if (preloaded->ruleset >= 0) start_build(preloaded);
  return true;
}

// The command to run, as the starter sent it, after any rules given ahead; false when none came whole (the
// starter gave up or died).
static bool read_request(struct Request* request, struct Preloaded* preloaded) {
  struct RequestHead head;
  for (;;) {
    if (!read_all(kControlFd, &head, sizeof head)) return false;
    if (head.argc != 0) break;
    if (!read_preload(&head, preloaded)) return false;
  }
  char* texts = malloc((size_t)head.bytes + 1);
  // The path and argv (argc + 1 of them, then a null pointer), and the environment with its null pointer.
  char** argv = calloc((size_t)head.argc + 2, sizeof *argv);
  char** env = calloc((size_t)head.envc + 1, sizeof *env);
  char** rules = calloc((size_t)head.rulec + 1, sizeof *rules);
  if (texts == NULL || argv == NULL || env == NULL || rules == NULL) return false;
  if (head.passc > 64 || !read_all(kControlFd, texts, head.bytes)) return false;
  texts[head.bytes] = '\0';
  char* at = texts;
  const char* end = texts + head.bytes;
  char* cwd[2];
  if (!take_texts(&at, end, cwd, 1) || !take_texts(&at, end, argv, head.argc + 1)) return false;
  if (!take_texts(&at, end, env, head.envc) || !take_texts(&at, end, rules, head.rulec)) return false;
  *request = (struct Request){cwd[0], head.umask, argv, env, rules, head.rulec, head.passc, head.base};
  return true;
}

// The supervisor keeps no end of the command's pipes, so they close when the command's processes are gone.
static void release_stdio(void) {
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null < 0) {
      close(fd);
    } else if (null != fd) {
      dup2(null, fd);
    }
  }
  if (null > 2) close(null);
}

// Reaps every child that has ended; false once no child is left at all.
static bool reap_ended(struct Command* command) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      if (done == command->pid) *command = (struct Command){command->pid, true, status};
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    return done == 0;
  }
}

static void wait_one(struct Command* command) {
  int status = 0;
  pid_t done = 0;
  do {
    done = waitpid(-1, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done == command->pid) *command = (struct Command){command->pid, true, status};
}

// --- the processes of /proc ---

struct Process {
  pid_t pid;
  pid_t parent;
  pid_t group;
  uint64_t start_ticks;
  bool zombie;
  bool below;
};

struct ProcessList {
  struct Process* items;
  size_t count;
  size_t capacity;
};

static bool read_process(pid_t pid, struct Process* out) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Static, as every buffer here: a starter may leave this program a stack too small for it.
  static char buffer[1024];
  size_t size = 0;
  // The fields wanted end long before the buffer does.
  for (ssize_t got = 0; size < sizeof buffer && (got = read(fd, buffer + size, sizeof buffer - size)) > 0;)
    size += (size_t)got;
  close(fd);
  struct StatFields fields = {0, 0, 0, false};
  if (!stat_parse(buffer, size, &fields)) return false;
  *out = (struct Process){pid, (pid_t)fields.parent, (pid_t)fields.group, fields.start_ticks, fields.zombie, false};
  return true;
}

static void add_process(struct ProcessList* list, pid_t pid) {
  if (list->count == list->capacity) {
    const size_t wanted = list->capacity == 0 ? 64 : list->capacity * 2;
    struct Process* grown = realloc(list->items, wanted * sizeof *grown);
    if (grown == NULL) return;
    list->items = grown;
    list->capacity = wanted;
  }
  if (read_process(pid, &list->items[list->count])) ++list->count;
}

static int by_pid(const void* a, const void* b) {
  const pid_t left = ((const struct Process*)a)->pid;
  const pid_t right = ((const struct Process*)b)->pid;
  return (left > right) - (left < right);
}

// Every process that could be read, sorted by id so that a parent is found by a binary search.
static struct ProcessList list_processes(void) {
  struct ProcessList list = {NULL, 0, 0};
  DIR* dir = opendir("/proc");
  if (dir == NULL) return list;
  for (const struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    uint64_t pid = 0;
    if (stat_decimal(entry->d_name, entry->d_name + strlen(entry->d_name), &pid) && pid > 0 && pid <= INT32_MAX)
      add_process(&list, (pid_t)pid);
  }
  closedir(dir);
  if (list.count > 1) qsort(list.items, list.count, sizeof *list.items, by_pid);
  return list;
}

static bool parent_is_below(const struct ProcessList* list, pid_t parent) {
  const struct Process key = {.pid = parent};
  const struct Process* found = bsearch(&key, list->items, list->count, sizeof key, by_pid);
  return found != NULL && found->below;
}

// Marks the processes that descend from `root` (children, their children, ...), root excluded. A process
// whose parent ended belongs to whoever adopted it.
static void mark_below(struct ProcessList* list, pid_t root) {
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < list->count; ++i) {
      struct Process* process = &list->items[i];
      if (process->below || process->pid == root) continue;
      if (process->parent == root || parent_is_below(list, process->parent)) grew = process->below = true;
    }
  }
}

// Signals to send, in the order they came: as many as one read of the signalfd takes.
enum { kMostSignals = 32 };
struct SignalList {
  int numbers[kMostSignals];
  int count;
};

// Sends the signals, in order, to that very process: not when its id now names a process started at
// another time.
static void signal_process(const struct Process* process, const struct SignalList* signals) {
  if (process->zombie) return;
  // Held open, the pidfd keeps naming this process even if the id is taken again after the check.
  const int pidfd = (int)syscall(SYS_pidfd_open, process->pid, 0);
  struct Process now;
  if (read_process(process->pid, &now) && !now.zombie && now.start_ticks == process->start_ticks) {
    for (int i = 0; i < signals->count; ++i) {
      if (pidfd < 0) {
        kill(process->pid, signals->numbers[i]);
      } else {
        syscall(SYS_pidfd_send_signal, pidfd, signals->numbers[i], NULL, 0);
      }
    }
  }
  if (pidfd >= 0) close(pidfd);
}

// Signals every process below this one, or only those outside `outside_group` when it is not 0.
static void signal_below(const struct SignalList* signals, pid_t outside_group) {
  struct ProcessList all = list_processes();
  mark_below(&all, getpid());
  for (size_t i = 0; i < all.count; ++i) {
    const struct Process* process = &all.items[i];
    if (process->below && (outside_group == 0 || process->group != outside_group)) signal_process(process, signals);
  }
  free(all.items);
}

// Signals for the group, passed on to the processes that left it (the group itself already has them). One
// read of the signalfd at a time and one look through /proc for all it brings: a command that floods its
// group with queued signals keeps the supervisor no longer than that from the control pipe.
static void take_signals(int signals) {
  static struct signalfd_siginfo infos[kMostSignals];
  const ssize_t got = read(signals, infos, sizeof infos);
  if (got <= 0) return;
  struct SignalList list = {{0}, 0};
  for (size_t i = 0; i < (size_t)got / sizeof *infos; ++i) {
    if (infos[i].ssi_signo != SIGCHLD) list.numbers[list.count++] = (int)infos[i].ssi_signo;
  }
  if (list.count > 0) signal_below(&list, getpgrp());
}

// Until the command ends or the control pipe closes.
static void supervise(struct Command* command, int signals) {
  struct pollfd fds[2] = {{kControlFd, POLLIN, 0}, {signals, POLLIN, 0}};
  const nfds_t count = signals >= 0 ? 2 : 1;
  while (!command->ended) {
    if (poll(fds, count, signals >= 0 ? -1 : kReapTick) < 0 && errno != EINTR) return;
    // A stop goes before the signals still queued.
    if (fds[0].revents != 0) return;
    if (count == 2 && fds[1].revents != 0) take_signals(signals);
    reap_ended(command);
  }
}

// Kills everything below the supervisor until nothing is left: the children of a killed process are
// adopted here and killed in the next round.
static void end_all(struct Command* command) {
  const struct SignalList kill_all = {{SIGKILL}, 1};
  while (reap_ended(command)) {
    signal_below(&kill_all, 0);
    // Where /proc tells nothing, the command at least is reached.
    if (!command->ended) kill(command->pid, SIGKILL);
    wait_one(command);
  }
}

// Exits with the command's code, or dies of the signal that ended it (without a core file of its own).
static _Noreturn void end_like(int status) {
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  prctl(PR_SET_DUMPABLE, 0);
  struct sigaction fallback;
  memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, NULL);
  kill(getpid(), signal);
  struct KernelSignals only;
  fill_signals(&only, signal);
  mask_signals(SIG_UNBLOCK, &only);
  _exit(128 + signal);
}

extern char** environ;

int main(int argc, char** argv) {
  const bool spare = argc == 2 && strcmp(argv[1], "-") == 0;
  if (argc < 3 && !spare) return kCannotStart;
  fcntl(kControlFd, F_SETFD, FD_CLOEXEC);
  fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  // What it starts runs as the same user: not dumpable, its report pipe cannot be reached by them through
  // /proc/<pid>/fd to tell a false end. A command's exec makes the command dumpable again.
  prctl(PR_SET_DUMPABLE, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct KernelSignals all;
  fill_signals(&all, 0);
  mask_signals(SIG_BLOCK, &all);
  const int signals = (int)syscall(SYS_signalfd4, -1, all.bits, sizeof all.bits, SFD_CLOEXEC | SFD_NONBLOCK);
  struct Request request = {NULL, kKeepUmask, argv + 1, environ, NULL, 0, 0, 0};
  struct Preloaded preloaded = {-1, 0, NULL, NULL, 0, NULL};
  int ruleset = -1;
  if (spare) {
    if (!read_request(&request, &preloaded)) _exit(kCannotStart);
    finish_build(&preloaded, request.base != 0);
    if ((request.umask & kKeepUmask) == 0) umask((mode_t)(request.umask & 0777));
    if (request.cwd[0] != '\0' && chdir(request.cwd) != 0) cannot_start(-errno);
    if (request.base != 0) {
      // Built on what came ahead, which must be what the starter counted on: else nothing is started.
      if (preloaded.ruleset < 0 || preloaded.base != request.base) cannot_start(EINVAL);
      ruleset = preloaded.ruleset;
      add_rules(ruleset, request.rules, request.rulec);
    } else if (request.rulec > 0 && (ruleset = confine_rules(request.rules, request.rulec)) < 0) {
      cannot_start(errno);
    }
    if (preloaded.ruleset >= 0 && preloaded.ruleset != ruleset) close(preloaded.ruleset);
  }
  for (uint32_t i = 0; i < request.passc; ++i) fcntl((int)(kFirstPassedFd + i), F_SETFD, FD_CLOEXEC);
  const bool held = (request.umask & kHeld) != 0;
  struct Command command = {start_command(request.argv, request.env, ruleset, request.passc, held), false, 0};
  if (ruleset >= 0) close(ruleset);
  for (uint32_t i = 0; i < request.passc; ++i) close((int)(kFirstPassedFd + i));
  release_stdio();
  supervise(&command, signals);
  end_all(&command);
  const int status = command.ended ? command.status : SIGKILL;
  write_word(kReportFd, status);
  end_like(status);
}
