/* Test-only interposer, preloaded into the real binary, that provokes what
 * no user input can: TOLVANIX_TEST_FAULT=segv makes the write of
 * " Files to modify ..." fault with a null-pointer store; =oom makes the
 * allocation of a 32760-byte file buffer fail as a full memory would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* fault_kind(void) {
  const char* kind = getenv("TOLVANIX_TEST_FAULT");
  return kind != NULL ? kind : "";
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static ssize_t (*next_write)(int, const void*, size_t) = NULL;
  if (next_write == NULL) next_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (fd == 1 && strcmp(fault_kind(), "segv") == 0 && count >= 15 &&
      memmem(buffer, count, "Files to modify", 15) != NULL) {
    volatile int* nowhere = NULL;
    *nowhere = 1;
  }
  return next_write(fd, buffer, count);
}

/* operator new[](size_t): a file buffer is allocated with it. */
extern void _ZSt17__throw_bad_allocv(void) __attribute__((noreturn));

void* _Znam(size_t size) {
  static void* (*next_new)(size_t) = NULL;
  if (size == 32760 && strcmp(fault_kind(), "oom") == 0) _ZSt17__throw_bad_allocv();
  if (next_new == NULL) next_new = (void* (*)(size_t))dlsym(RTLD_NEXT, "_Znam");
  return next_new(size);
}
