/* Test-only interposer, preloaded into the real binary, that provokes what
 * no user input can:
 * - TOLVANIX_TEST_FAULT=segv makes the write of " Files to modify ..."
 *   fault with a null-pointer store;
 * - TOLVANIX_TEST_FAULT=oom makes the allocation of a 32760-byte file
 *   buffer fail as a full memory would; =consoleoom that of the console
 *   library's model of a virtual screen of 80 x 25 cells, at its start;
 * - TOLVANIX_TEST_FAULT=nonoreplace makes every renameat2 with
 *   RENAME_NOREPLACE fail with EINVAL, and =nolinks also every linkat with
 *   ENOSYS, as FUSE file systems without such a rename (and without hard
 *   links) answer.
 *   A target that exists is refused with EEXIST first, as the kernel does
 *   before it asks the file system.
 * - Faults of link then unlink, each given beside nonoreplace, comma-separated
 *   (TOLVANIX_TEST_FAULT=nonoreplace,linkint): =linkint sends the process
 *   SIGINT right after a hard link is made, =linkswap puts a new file
 *   (content "saved meanwhile") in place of the old name right after the
 *   link, as an editor saving the file would, =linkperm refuses every
 *   linkat with EPERM (protected hard links), =nounlink refuses the
 *   removal of every name that begins with FOUND with EACCES.
 * - Faults of the host's own names ("$$move." ...) that a move by link
 *   then unlink moves the old name to: =owngone removes such a name and then answers its
 *   removal with ENOENT, as when another process removed it first;
 *   =ownstays refuses its removal with EACCES; =ownrefused refuses the
 *   rename to it with EACCES; =putbacktaken puts a new file (content "saved
 *   again") at the old name right before a link back from an own name, so
 *   that the old name is taken again when the file would go back.
 * - Timing and signals of link then unlink: =linkslow:MS sleeps MS
 *   milliseconds in every linkat; =linksignal:SIGNAL:N sends the process
 *   SIGNAL (a number) right after its Nth linkat, made or refused.
 * TOLVANIX_TEST_LINKS=FILE appends a line to FILE at every linkat, made
 * or refused, so that a run ended by a signal still tells how many it made.
 * - TOLVANIX_TEST_FAULT=noflock refuses every flock with ENOLCK, as NFS
 *   without a lock daemon does.
 * - Faults of the scratch lists: =listeio makes every read of a list
 *   ($$prot$$.txt or $$read$$.txt) from file offset 32760 on (past the
 *   first transfer buffer) fail with EIO, as a failing disk does;
 *   =closefail makes the close of the protocol list opened for writing
 *   fail with ENOSPC after the descriptor is closed, as a file system that
 *   reports a full disk only at the close (NFS) does.
 * - TOLVANIX_TEST_FAULT=syncio fails the write-back of a directory (fsync
 *   of a directory, and every syncfs) with EIO, as a volume that no longer
 *   takes writes answers; =syncfull with ENOSPC.
 * TOLVANIX_TEST_CALLS=FILE counts the file-system calls below and, when the
 * process ends, writes one line per call to FILE: its name, the number of
 * calls, the number that failed, and the number refused as unsupported by
 * the file system (EINVAL, ENOSYS, EOPNOTSUPP, ENODATA). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <linux/msdos_fs.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static const char* fault_kind(void) {
  const char* kind = getenv("TOLVANIX_TEST_FAULT");
  return kind != NULL ? kind : "";
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

/* The number behind a fault given as NAME:NUMBER (and NAME:NUMBER:NUMBER),
 * or -1 when the list does not hold it. */
static long fault_number(const char* fault, int which) {
  const char* kind = fault_kind();
  const size_t length = strlen(fault);
  for (const char* at = kind; (at = strstr(at, fault)) != NULL; at += length) {
    if ((at == kind || at[-1] == ',') && at[length] == ':') {
      const char* number = at + length + 1;
      for (int skip = 0; skip < which && number != NULL; ++skip) {
        number = strchr(number, ':');
        if (number != NULL) ++number;
      }
      return number != NULL ? strtol(number, NULL, 10) : -1;
    }
  }
  return -1;
}

/* Whether the fault list holds this fault. */
static int has_fault(const char* fault) {
  const char* kind = fault_kind();
  const size_t length = strlen(fault);
  for (const char* at = kind; (at = strstr(at, fault)) != NULL; at += length) {
    if ((at == kind || at[-1] == ',') && (at[length] == '\0' || at[length] == ',')) return 1;
  }
  return 0;
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static ssize_t (*next_write)(int, const void*, size_t) = NULL;
  if (next_write == NULL) next_write = (ssize_t(*)(int, const void*, size_t))next("write");
  if (fd == 1 && has_fault("segv") && count >= 15 &&
      memmem(buffer, count, "Files to modify", 15) != NULL) {
    volatile int* nowhere = NULL;
    *nowhere = 1;
  }
  return next_write(fd, buffer, count);
}

/* The allocations that fail: the file buffer (32760 bytes) and the console
 * library's screen model. A program that carries its own C++ run-time gets
 * them from malloc, which is interposed here; one with the shared run-time
 * (the sanitizer builds, whose run-time allocates without malloc) from
 * operator new[](size_t) and operator new(size_t), interposed below. */
enum { FILE_BUFFER_BYTES = 32760 };
/* The console library's model of a virtual screen of 80 x 25 cells of three
 * bytes each, allocated at its start. */
enum { SCREEN_MODEL_BYTES = 80 * 25 * 3 };

extern void* __libc_malloc(size_t size);

void* malloc(size_t size) {
  static void* (*next_malloc)(size_t) = NULL;
  static int resolving = 0;
  if (size == FILE_BUFFER_BYTES && has_fault("oom")) {
    errno = ENOMEM;
    return NULL;
  }
  if (size == SCREEN_MODEL_BYTES && has_fault("consoleoom")) {
    errno = ENOMEM;
    return NULL;
  }
  if (next_malloc == NULL) {
    /* dlsym may allocate while it looks the name up. */
    if (resolving) return __libc_malloc(size);
    resolving = 1;
    next_malloc = (void* (*)(size_t))next("malloc");
    resolving = 0;
  }
  return next_malloc(size);
}

/* The shared run-time's thrower, looked up only when needed: a program with
 * its own run-time exports none, and never calls these operators new. */
static void throw_bad_alloc(void) {
  void (*thrower)(void) = (void (*)(void))dlsym(RTLD_DEFAULT, "_ZSt17__throw_bad_allocv");
  if (thrower != NULL) thrower();
  abort();
}

void* _Znam(size_t size) {
  static void* (*next_new)(size_t) = NULL;
  if (size == FILE_BUFFER_BYTES && has_fault("oom")) throw_bad_alloc();
  if (next_new == NULL) next_new = (void* (*)(size_t))next("_Znam");
  return next_new(size);
}

/* operator new(size_t): the console library's screen model. */
void* _Znwm(size_t size) {
  static void* (*next_new)(size_t) = NULL;
  if (size == SCREEN_MODEL_BYTES && has_fault("consoleoom")) throw_bad_alloc();
  if (next_new == NULL) next_new = (void* (*)(size_t))next("_Znwm");
  return next_new(size);
}

/* ------------------------------------------------------------ call counts */

enum {
  RENAMEAT2, LINKAT, UNLINKAT, RENAMEAT, RENAMEAT_OWN, FSTATAT, LGETXATTR, GETXATTR, FGETXATTR,
  FAT_REQUEST, COUNTED
};
static const char* const counted_names[COUNTED] = {
    "renameat2", "linkat",    "unlinkat", "renameat",  "renameat-own",
    "fstatat",   "lgetxattr", "getxattr", "fgetxattr", "fat-request"};

/* Whether the last component of a path is one of the host's own names. */
static int own_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return strncmp(slash != NULL ? slash + 1 : path, "$$move.", 7) == 0;
}
static unsigned long calls[COUNTED];
static unsigned long failures[COUNTED];
static unsigned long refusals[COUNTED];

static long counted(int which, long result) {
  ++calls[which];
  if (result < 0) {
    ++failures[which];
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENODATA) {
      ++refusals[which];
    }
  }
  return result;
}

static void write_counts(void) {
  const char* path = getenv("TOLVANIX_TEST_CALLS");
  if (path == NULL) return;
  FILE* out = fopen(path, "w");
  if (out == NULL) return;
  for (int i = 0; i < COUNTED; ++i) {
    fprintf(out, "%s %lu %lu %lu\n", counted_names[i], calls[i], failures[i], refusals[i]);
  }
  fclose(out);
}

/* The program ends with _Exit, which runs no destructor. */
void _Exit(int status) {
  write_counts();
  ((void (*)(int))next("_exit"))(status);
  __builtin_unreachable();
}

__attribute__((destructor)) static void counts_at_exit(void) { write_counts(); }

int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath, unsigned flags) {
  static int (*real)(int, const char*, int, const char*, unsigned) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, unsigned))next("renameat2");
  if ((flags & RENAME_NOREPLACE) != 0 && (has_fault("nonoreplace") || has_fault("nolinks"))) {
    static int (*real_fstatat)(int, const char*, struct stat*, int) = NULL;
    if (real_fstatat == NULL) real_fstatat = (int (*)(int, const char*, struct stat*, int))next("fstatat");
    struct stat target;
    errno = real_fstatat(newdir, newpath, &target, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : EINVAL;
    return (int)counted(RENAMEAT2, -1);
  }
  return (int)counted(RENAMEAT2, real(olddir, oldpath, newdir, newpath, flags));
}

/* A file of the given content put in place of a name, as an editor saves. */
static void save_over(int dir, const char* path, const char* content) {
  static int (*real_renameat)(int, const char*, int, const char*) = NULL;
  if (real_renameat == NULL) real_renameat = (int (*)(int, const char*, int, const char*))next("renameat");
  const int saved = errno;
  const int fd = openat(dir, "shim-saved", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    const ssize_t written = write(fd, content, strlen(content));
    (void)written;
    close(fd);
    real_renameat(dir, "shim-saved", dir, path);
  }
  errno = saved;
}

static void note_link(void) {
  const char* path = getenv("TOLVANIX_TEST_LINKS");
  if (path == NULL) return;
  const int saved = errno;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const ssize_t written = write(fd, "linkat\n", 7);
    (void)written;
    close(fd);
  }
  errno = saved;
}

/* After every linkat: the signal of =linksignal once its count is reached. */
static int after_link(int result) {
  static long links = 0;
  const int saved = errno;
  note_link();
  const long signal = fault_number("linksignal", 0);
  if (signal > 0 && ++links == fault_number("linksignal", 1)) kill(getpid(), (int)signal);
  errno = saved;
  return result;
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  static int (*real)(int, const char*, int, const char*, int) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, int))next("linkat");
  const long slow = fault_number("linkslow", 0);
  if (slow > 0) {
    const struct timespec pause = {slow / 1000, (slow % 1000) * 1000000};
    nanosleep(&pause, NULL);
  }
  if (has_fault("nolinks")) {
    errno = ENOSYS;
    return after_link((int)counted(LINKAT, -1));
  }
  if (has_fault("linkperm")) {
    errno = EPERM;
    return after_link((int)counted(LINKAT, -1));
  }
  if (has_fault("putbacktaken") && own_name(oldpath)) save_over(newdir, newpath, "saved again");
  const int result = (int)counted(LINKAT, real(olddir, oldpath, newdir, newpath, flags));
  if (result == 0 && has_fault("linkint")) kill(getpid(), SIGINT);
  if (result == 0 && has_fault("linkswap") && !own_name(oldpath)) {
    save_over(olddir, oldpath, "saved meanwhile");
  }
  return after_link(result);
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*real)(int, unsigned long, ...) = NULL;
  if (real == NULL) real = (int (*)(int, unsigned long, ...))next("ioctl");
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == FAT_IOCTL_GET_ATTRIBUTES) return (int)counted(FAT_REQUEST, real(fd, request, argument));
  return real(fd, request, argument);
}

int flock(int fd, int operation) {
  static int (*real)(int, int) = NULL;
  if (real == NULL) real = (int (*)(int, int))next("flock");
  if (has_fault("noflock")) {
    errno = ENOLCK;
    return -1;
  }
  return real(fd, operation);
}

int unlinkat(int dir, const char* path, int flags) {
  static int (*real)(int, const char*, int) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, int))next("unlinkat");
  if (has_fault("nounlink") && strncmp(path, "FOUND", 5) == 0) {
    errno = EACCES;
    return (int)counted(UNLINKAT, -1);
  }
  if (has_fault("ownstays") && own_name(path)) {
    errno = EACCES;
    return (int)counted(UNLINKAT, -1);
  }
  if (has_fault("owngone") && own_name(path)) {
    const int result = real(dir, path, flags);
    if (result == 0) errno = ENOENT;
    return (int)counted(UNLINKAT, -1);
  }
  return (int)counted(UNLINKAT, real(dir, path, flags));
}

int renameat(int olddir, const char* oldpath, int newdir, const char* newpath) {
  static int (*real)(int, const char*, int, const char*) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, int, const char*))next("renameat");
  if (own_name(newpath)) {
    if (has_fault("ownrefused")) {
      errno = EACCES;
      return (int)counted(RENAMEAT_OWN, -1);
    }
    return (int)counted(RENAMEAT_OWN, real(olddir, oldpath, newdir, newpath));
  }
  return (int)counted(RENAMEAT, real(olddir, oldpath, newdir, newpath));
}

int fstatat(int dir, const char* path, struct stat* status, int flags) {
  static int (*real)(int, const char*, struct stat*, int) = NULL;
  if (real == NULL) real = (int (*)(int, const char*, struct stat*, int))next("fstatat");
  return (int)counted(FSTATAT, real(dir, path, status, flags));
}

ssize_t lgetxattr(const char* path, const char* name, void* value, size_t size) {
  static ssize_t (*real)(const char*, const char*, void*, size_t) = NULL;
  if (real == NULL) real = (ssize_t(*)(const char*, const char*, void*, size_t))next("lgetxattr");
  return counted(LGETXATTR, real(path, name, value, size));
}

ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  static ssize_t (*real)(const char*, const char*, void*, size_t) = NULL;
  if (real == NULL) real = (ssize_t(*)(const char*, const char*, void*, size_t))next("getxattr");
  return counted(GETXATTR, real(path, name, value, size));
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  static ssize_t (*real)(int, const char*, void*, size_t) = NULL;
  if (real == NULL) real = (ssize_t(*)(int, const char*, void*, size_t))next("fgetxattr");
  return counted(FGETXATTR, real(fd, name, value, size));
}

/* ------------------------------------------------------ the scratch lists */

/* Whether the descriptor is open on one of the scratch lists (only the
 * protocol list with `protocol_only`), by the name /proc gives it. */
static int is_list(int fd, int protocol_only) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int saved = errno;
  const ssize_t length = readlink(link, target, sizeof target - 1);
  errno = saved;
  if (length <= 0) return 0;
  target[length] = '\0';
  const char* slash = strrchr(target, '/');
  if (slash == NULL) return 0;
  if (strcmp(slash, "/$$prot$$.txt") == 0) return 1;
  return !protocol_only && strcmp(slash, "/$$read$$.txt") == 0;
}

ssize_t read(int fd, void* buffer, size_t count) {
  static ssize_t (*real)(int, void*, size_t) = NULL;
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t))next("read");
  if (has_fault("listeio") && is_list(fd, 0) && lseek(fd, 0, SEEK_CUR) >= 32760) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, count);
}

int close(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))next("close");
  if (has_fault("closefail") && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY && is_list(fd, 1)) {
    real(fd);
    errno = ENOSPC;
    return -1;
  }
  return real(fd);
}

/* The errno a write-back of a directory fails with, or 0. */
static int sync_fault(void) {
  if (has_fault("syncio")) return EIO;
  if (has_fault("syncfull")) return ENOSPC;
  return 0;
}

int fsync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))next("fsync");
  struct stat status;
  if (sync_fault() != 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = sync_fault();
    return -1;
  }
  return real(fd);
}

int syncfs(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))next("syncfs");
  if (sync_fault() != 0) {
    errno = sync_fault();
    return -1;
  }
  return real(fd);
}
