/* The floor for whole runs: reads each named file whole into one reused
 * buffer and counts its "@" bytes with memchr. Nothing a harvester does can
 * cost less than this, so addrsieve's time is measured against it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  char *buffer = NULL;
  size_t capacity = 0;
  unsigned long long at_signs = 0;
  for (int i = 1; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
      perror(argv[i]);
      return 2;
    }
    size_t size = (size_t)info.st_size;
    if (size > capacity) {
      free(buffer);
      buffer = malloc(size);
      if (buffer == NULL) {
        fputs("out of memory\n", stderr);
        return 2;
      }
      capacity = size;
    }
    size_t got = 0;
    while (got < size) {
      ssize_t n = read(fd, buffer + got, size - got);
      if (n <= 0) break;
      got += (size_t)n;
    }
    close(fd);
    const char *p = buffer, *end = buffer + got;
    while ((p = memchr(p, '@', (size_t)(end - p))) != NULL) {
      ++at_signs;
      ++p;
    }
  }
  printf("%llu\n", at_signs);
  free(buffer);
  return 0;
}
