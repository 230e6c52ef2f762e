// Kills an install at its N-th file-changing call, for the kill tests.
//
// Preloaded (LD_PRELOAD) into the install driver and so into every program its script starts,
// it counts the calls that change files in a counter that all those processes share through
// the file named by KV_KILL_COUNTER (eight bytes, zero at start). When the count reaches
// KV_KILL_AT, it kills the driver's process group and its own (the install script runs in a
// group of its own) before the call is made, as a session that ends or a power cut would stop
// the install. With KV_KILL_LOG set, every counted call appends
// "<count> <call> <path>" to that file, so that a test can see where each point falls.
//
// Plain C and no sanitizer, so that it loads into /bin/sh and the tools as well.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

static uint64_t* counter;
static uint64_t killAt;
static int logFd = -1;
static pid_t driverGroup;

__attribute__((constructor)) static void setUp(void) {
  const char* counterPath = getenv("KV_KILL_COUNTER");
  if (counterPath == NULL)
    return;
  // Raw system calls: the shim's own files must not be counted.
  int fd = (int)syscall(SYS_openat, AT_FDCWD, counterPath, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return;
  void* mapped = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  syscall(SYS_close, fd);
  if (mapped == MAP_FAILED)
    return;
  counter = mapped;
  // The first process (the driver) names its group for every process it starts.
  const char* group = getenv("KV_KILL_GROUP");
  if (group != NULL) {
    driverGroup = (pid_t)strtol(group, NULL, 10);
  } else {
    char text[32];
    driverGroup = getpgrp();
    snprintf(text, sizeof text, "%ld", (long)driverGroup);
    setenv("KV_KILL_GROUP", text, 1);
  }
  const char* at = getenv("KV_KILL_AT");
  if (at != NULL)
    killAt = strtoull(at, NULL, 10);
  const char* logPath = getenv("KV_KILL_LOG");
  if (logPath != NULL)
    logFd = (int)syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

static void countPath(const char* call, const char* path) {
  if (counter == NULL)
    return;
  int saved = errno;
  uint64_t count = __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
  if (logFd >= 0) {
    char line[4200];
    int length = snprintf(line, sizeof line, "%llu %s %s\n", (unsigned long long)count, call,
                          path != NULL ? path : "");
    if (length > (int)sizeof line - 1)
      length = (int)sizeof line - 1;
    if (length > 0)
      syscall(SYS_write, logFd, line, (size_t)length);
  }
  if (killAt != 0 && count == killAt) {
    if (driverGroup > 0)
      kill(-driverGroup, SIGKILL);
    kill(0, SIGKILL);
    for (;;)
      pause();
  }
  errno = saved;
}

// Calls on descriptors count only for regular files (writes to the script's output pipe change
// nothing on disk), and flushes for folders too, so that a test can see when names reach the disk.
static void countDescriptor(const char* call, int fd, int folders) {
  if (counter == NULL)
    return;
  int saved = errno;
  struct stat info;
  if (syscall(SYS_fstat, fd, &info) != 0 || !(S_ISREG(info.st_mode) || (folders && S_ISDIR(info.st_mode)))) {
    errno = saved;
    return;
  }
  char link[64];
  char path[4096] = "";
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  long length = syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
  if (length > 0)
    path[length] = '\0';
  errno = saved;
  countPath(call, path);
}

static void countFd(const char* call, int fd) {
  countDescriptor(call, fd, 0);
}

static int opensForChange(int flags) {
  return (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) != 0;
}

#define REAL(name)                              \
  static __typeof__(name)* real = NULL;         \
  if (real == NULL)                             \
    real = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

#define MODE_ARGUMENT(flags)                     \
  mode_t mode = 0;                               \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {       \
    va_list arguments;                           \
    va_start(arguments, flags);                  \
    mode = va_arg(arguments, mode_t);            \
    va_end(arguments);                           \
  }

int open(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags);
  REAL(open);
  if (opensForChange(flags))
    countPath("open", path);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags);
  REAL(open64);
  if (opensForChange(flags))
    countPath("open", path);
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags);
  REAL(openat);
  if (opensForChange(flags))
    countPath("openat", path);
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags);
  REAL(openat64);
  if (opensForChange(flags))
    countPath("openat", path);
  return real(dir, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  REAL(creat);
  countPath("creat", path);
  return real(path, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  REAL(write);
  countFd("write", fd);
  return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  REAL(pwrite);
  countFd("pwrite", fd);
  return real(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
  REAL(pwrite64);
  countFd("pwrite", fd);
  return real(fd, data, size, at);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  REAL(writev);
  countFd("writev", fd);
  return real(fd, parts, count);
}

ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t size, unsigned flags) {
  REAL(copy_file_range);
  countFd("copy_file_range", out);
  return real(in, inAt, out, outAt, size, flags);
}

ssize_t sendfile(int out, int in, off_t* at, size_t size) {
  REAL(sendfile);
  countFd("sendfile", out);
  return real(out, in, at, size);
}

int ftruncate(int fd, off_t size) {
  REAL(ftruncate);
  countFd("ftruncate", fd);
  return real(fd, size);
}

int fallocate(int fd, int mode, off_t at, off_t size) {
  REAL(fallocate);
  countFd("fallocate", fd);
  return real(fd, mode, at, size);
}

int fsync(int fd) {
  REAL(fsync);
  countDescriptor("fsync", fd, 1);
  return real(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync);
  countDescriptor("fdatasync", fd, 1);
  return real(fd);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  countFd("fchmod", fd);
  return real(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  REAL(fchown);
  countFd("fchown", fd);
  return real(fd, owner, group);
}

int futimens(int fd, const struct timespec times[2]) {
  REAL(futimens);
  countFd("futimens", fd);
  return real(fd, times);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  countPath("rename", to);
  return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  REAL(renameat);
  countPath("renameat", to);
  return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  REAL(renameat2);
  countPath("renameat2", to);
  return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  REAL(unlink);
  countPath("unlink", path);
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  countPath("unlinkat", path);
  return real(dir, path, flags);
}

int rmdir(const char* path) {
  REAL(rmdir);
  countPath("rmdir", path);
  return real(path);
}

int remove(const char* path) {
  REAL(remove);
  countPath("remove", path);
  return real(path);
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  countPath("mkdir", path);
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  REAL(mkdirat);
  countPath("mkdirat", path);
  return real(dir, path, mode);
}

char* mkdtemp(char* pattern) {
  REAL(mkdtemp);
  countPath("mkdtemp", pattern);
  return real(pattern);
}

int mkstemp(char* pattern) {
  REAL(mkstemp);
  countPath("mkstemp", pattern);
  return real(pattern);
}

int mkostemp(char* pattern, int flags) {
  REAL(mkostemp);
  countPath("mkostemp", pattern);
  return real(pattern, flags);
}

int link(const char* from, const char* to) {
  REAL(link);
  countPath("link", to);
  return real(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  REAL(linkat);
  countPath("linkat", to);
  return real(fromDir, from, toDir, to, flags);
}

int symlink(const char* target, const char* path) {
  REAL(symlink);
  countPath("symlink", path);
  return real(target, path);
}

int symlinkat(const char* target, int dir, const char* path) {
  REAL(symlinkat);
  countPath("symlinkat", path);
  return real(target, dir, path);
}

int chmod(const char* path, mode_t mode) {
  REAL(chmod);
  countPath("chmod", path);
  return real(path, mode);
}

int fchmodat(int dir, const char* path, mode_t mode, int flags) {
  REAL(fchmodat);
  countPath("fchmodat", path);
  return real(dir, path, mode, flags);
}

int chown(const char* path, uid_t owner, gid_t group) {
  REAL(chown);
  countPath("chown", path);
  return real(path, owner, group);
}

int lchown(const char* path, uid_t owner, gid_t group) {
  REAL(lchown);
  countPath("lchown", path);
  return real(path, owner, group);
}

int fchownat(int dir, const char* path, uid_t owner, gid_t group, int flags) {
  REAL(fchownat);
  countPath("fchownat", path);
  return real(dir, path, owner, group, flags);
}

int utimensat(int dir, const char* path, const struct timespec times[2], int flags) {
  REAL(utimensat);
  countPath("utimensat", path);
  return real(dir, path, times, flags);
}

int utimes(const char* path, const struct timeval times[2]) {
  REAL(utimes);
  countPath("utimes", path);
  return real(path, times);
}
