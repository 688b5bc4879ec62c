/* Launcher of the benchmark's timed runs: starts a command, waits for it and
 * reports its wall time and resources. It is small and linked statically so
 * that the peak memory the kernel reports for the command (which includes
 * the launcher's own pages at the fork) is the command's.
 *
 *   launch REPORT COMMAND [ARGUMENT ...]
 *
 * Starts COMMAND in a new session (no controlling terminal), waits for it
 * and writes one line to REPORT: the wall time in nanoseconds, the user and
 * system CPU time in microseconds, the peak resident memory in KiB (wait4's
 * ru_maxrss: for a pipeline, its largest process) and the exit code
 * (128 + signal number for a signal). Exit code 0, or 127 when COMMAND
 * cannot be started.
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: launch REPORT COMMAND [ARGUMENT ...]\n");
    return 127;
  }
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) {
    perror(argv[1]);
    return 127;
  }
  (void)setsid();
  struct timespec begin, end;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return 127;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  long long wall = (long long)(end.tv_sec - begin.tv_sec) * 1000000000LL + (end.tv_nsec - begin.tv_nsec);
  long long user = (long long)usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec;
  long long system = (long long)usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(report, "%lld %lld %lld %ld %d\n", wall, user, system, usage.ru_maxrss, code);
  return fclose(report) == 0 ? 0 : 127;
}
