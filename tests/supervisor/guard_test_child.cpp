// A stand-in for hostapp under guard_app: appends "<pid> <argv0> <argv1>
// <argc>" to the file $GUARD_TEST_RECORD; the first $GUARD_TEST_EXITS starts
// (counted by the lines already there) then end with status 1, later ones
// stay until they are killed. It dies with its supervisor.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

static int countLines(const char *path)
{
    FILE *f = fopen(path, "re");
    if (f == nullptr) return 0;
    int lines = 0;
    for (int c; (c = fgetc(f)) != EOF;)
        if (c == '\n') ++lines;
    fclose(f);
    return lines;
}

int main(int argc, char *argv[])
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 3;
    const char *record = getenv("GUARD_TEST_RECORD");
    const char *exits = getenv("GUARD_TEST_EXITS");
    if (record == nullptr) return 2;
    int before = countLines(record);

    char line[512];
    snprintf(line, sizeof line, "%d %s %s %d\n", (int)getpid(), argc > 0 ? argv[0] : "-",
             argc > 1 ? argv[1] : "-", argc);
    int fd = open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 2;
    if (write(fd, line, strlen(line)) != (ssize_t)strlen(line)) return 2;
    close(fd);

    if (exits != nullptr && before < atoi(exits)) return 1;
    for (;;) pause();
}
