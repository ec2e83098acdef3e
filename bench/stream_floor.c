/* The streaming floor: reads each named file ("-": standard input) in
 * blocks of 1 MiB into one reused buffer and counts its "@" bytes with
 * memchr. A harvester that reads in blocks cannot cost less; for a pipe on
 * standard input it is the floor of reading through that pipe (whose buffer
 * it enlarges as addrsieve does). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { block = 1 << 20 };

int main(int argc, char **argv) {
  static char buffer[block];
  unsigned long long at_signs = 0;
  for (int i = 1; i < argc; ++i) {
    const int from_input = strcmp(argv[i], "-") == 0;
    const int fd = from_input ? STDIN_FILENO : open(argv[i], O_RDONLY);
    if (fd < 0) {
      perror(argv[i]);
      return 2;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) (void)fcntl(fd, F_SETPIPE_SZ, block);
    for (;;) {
      const ssize_t got = read(fd, buffer, block);
      if (got < 0) {
        perror(argv[i]);
        return 2;
      }
      if (got == 0) break;
      for (const char *at = buffer, *end = buffer + got;
           (at = memchr(at, '@', (size_t)(end - at))) != NULL; ++at) {
        ++at_signs;
      }
    }
    if (!from_input) close(fd);
  }
  printf("%llu\n", at_signs);
  return 0;
}
