/*
 * Builds and writes the server's error log lines to one of four places: a file, a command that
 * reads them through a pipe, the process's standard error, or syslog. log_error_open picks the
 * place from the server configuration and may also point standard error at a breakage log.
 * log_error_write and log_error_write_multiline_buffer build each line in the shared
 * srv->errorlog_buf: prepareLine writes the prefix, appendArgs adds the arguments, and writeLine
 * sends the line. log_error_cycle reopens a log file in place, and log_error_close closes the
 * descriptor and waits for any log commands. The formatted time is cached across calls in
 * srv->ts_debug_str and srv->last_generated_debug_ts.
 */
#include "Web/httpd/errorlog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "OS/zk_platform.h"

namespace {

// The line prefix: local time (formatted again only when the second moves on),
// then the source position.
void prepareLine(server *srv, const char *filename, unsigned int line)
{
    buffer *b = srv->errorlog_buf;
    // Syslog stamps each message itself, so its prefix is only the source position in parentheses.
    if (srv->errorlog_mode == ERRORLOG_SYSLOG) {
        buffer_copy_string_len(b, CONST_STR_LEN("("));
    } else {
        time_t now = time(nullptr);
        // The check on used == 0 covers the first call, when the cache holds no text even if
        // last_generated_debug_ts happens to equal now.
        if (now != srv->last_generated_debug_ts || srv->ts_debug_str->used == 0) {
            struct tm tm;
            localtime_r(&now, &tm);
            char text[32];
            // The fixed format gives 19 characters, well inside 32, so n is the full length rather
            // than the 0 strftime returns on overflow.
            size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
            buffer_copy_string_len(srv->ts_debug_str, text, n);
            srv->last_generated_debug_ts = now;
        }
        buffer_copy_string_buffer(b, srv->ts_debug_str);
        buffer_append_string_len(b, CONST_STR_LEN(": ("));
    }
    buffer_append_string(b, filename);
    buffer_append_string_len(b, CONST_STR_LEN("."));
    buffer_append_long(b, static_cast<long>(line));
    buffer_append_string_len(b, CONST_STR_LEN(") "));
}

// Walks fmt one character at a time and takes one variadic argument for each recognised letter.
// Space and ( ) , < > are copied as they are, and any other character is skipped without taking an
// argument, so fmt must list exactly the arguments passed.
void appendArgs(buffer *b, const char *fmt, va_list ap)
{
    for (const char *p = fmt; *p; ++p) {
        switch (*p) {
        case 's':
        case 'S': {
            const char *s = va_arg(ap, const char *);
            buffer_append_string(b, s ? s : "(null)");
            break;
        }
        case 'b':
        case 'B': {
            const buffer *bv = va_arg(ap, const buffer *);
            // strnlen bounded by used - 1 stops at the first NUL inside the buffer, and a buffer
            // with used == 1 adds nothing.
            if (bv && bv->used > 0) buffer_append_string_len(b, bv->ptr, strnlen(bv->ptr, bv->used - 1));
            break;
        }
        case 'd':
        case 'D':
            buffer_append_long(b, va_arg(ap, int));
            break;
        case 'o':
        case 'O':
            buffer_append_long(b, static_cast<long>(va_arg(ap, off_t)));
            break;
        case 'x':
        case 'X':
            buffer_append_string_len(b, CONST_STR_LEN("0x"));
            // The int is read as unsigned, so a negative value is printed as the hex of its
            // unsigned bit pattern.
            buffer_append_long_hex(b, static_cast<unsigned int>(va_arg(ap, int)));
            break;
        case ' ':
        case '(':
        case ')':
        case ',':
        case '<':
        case '>':
            buffer_append_string_len(b, p, 1);
            // Continue skips the space step below, so punctuation is never followed by an added
            // space.
            continue;
        default:
            continue;
        }
        // Only lowercase letters add a space, so "sd" with "x" and 3 appends "x 3 " while "SD"
        // appends "x3".
        if (*p >= 'a' && *p <= 'z') buffer_append_string_len(b, CONST_STR_LEN(" "));
    }
}

// Sends the finished line, which is always newline-terminated. For a descriptor the bytes before
// the terminating NUL (used - 1) are written; a descriptor below 0 means the line is dropped.
// Syslog gets the text through "%s", so a percent sign in a message is not read as a format.
void writeLine(server *srv)
{
    buffer *b = srv->errorlog_buf;
    switch (srv->errorlog_mode) {
    case ERRORLOG_PIPE:
    case ERRORLOG_FILE:
    case ERRORLOG_FD:
        if (srv->errorlog_fd < 0) return;
        buffer_append_string_len(b, CONST_STR_LEN("\n"));
        {
            // The line goes out in one write, and a short write is not retried.
            ssize_t r = write(srv->errorlog_fd, b->ptr, b->used - 1);
            (void)r;  // a log that cannot be written is not worth failing for
        }
        break;
    case ERRORLOG_SYSLOG:
        syslog(LOG_ERR, "%s", b->ptr);
        break;
    }
}

// A log file opened for appending, or, for a name that starts with "|", the
// rest started as a command that reads the log on its standard input; `pid`
// receives that command's process. The descriptor is close-on-exec.
int openLog(server *srv, const char *logfile, pid_t *pid)
{
    *pid = -1;
    // For "|cmd args" the text after the bar, "cmd args", is what gets started.
    if (logfile[0] == '|') {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            log_error_write(srv, __FILE__, __LINE__, "SS", "pipe failed: ", strerror(errno));
            return -1;
        }
        // Standard output stays this process's; the command's complaints go nowhere.
        *pid = ZK_ShellStart(logfile + 1, fds[0], STDOUT_FILENO, -1);
        // The command now holds the read end; closing this process's copy lets the command see end
        // of input once fds[1] is closed.
        close(fds[0]);
        if (*pid < 0) {
            log_error_write(srv, __FILE__, __LINE__, "SS", "fork failed: ", strerror(errno));
            close(fds[1]);
            return -1;
        }
        return fds[1];
    }
    // O_APPEND places each write at the current end of the file even when another process also
    // writes to it; 0644 applies only if the file is created.
    int fd = open(logfile, O_APPEND | O_WRONLY | O_CREAT | O_LARGEFILE | O_CLOEXEC, 0644);
    if (fd == -1) {
        log_error_write(srv, __FILE__, __LINE__, "SSSS", "opening errorlog '", logfile, "' failed: ", strerror(errno));
        return -1;
    }
    return fd;
}

// A log command whose input has closed: it ends by itself once it has
// written what it read; one that does not is ended.
void endLogCommand(pid_t *pid)
{
    // A pid of -1 (never started) or 0 needs no waiting.
    if (*pid <= 0) return;
    // Gives the command up to 500 × 10 ms, five seconds, to finish its output and exit before it
    // is stopped.
    for (int i = 0; i < 500 && ZK_SpawnAlive(*pid); ++i) OS_SleepMs(10);
    ZK_SpawnStop(*pid, 500);
    *pid = -1;
}

}  // namespace

extern "C" {

// The command's pid is discarded here, so endLogCommand never waits for a command started this
// way; the caller owns and must close the returned descriptor.
int open_logfile_or_pipe(server *srv, const char *logfile)
{
    pid_t pid = -1;
    return openLog(srv, logfile, &pid);
}

int log_error_open(server *srv)
{
    // Standard error is the default destination until the configuration below chooses otherwise.
    srv->errorlog_mode = ERRORLOG_FD;
    srv->errorlog_fd = STDERR_FILENO;

    if (srv->srvconf.errorlog_use_syslog) {
        srv->errorlog_mode = ERRORLOG_SYSLOG;
    } else if (!buffer_is_empty(srv->srvconf.errorlog_file) && srv->srvconf.errorlog_file->used > 1) {
        const char *name = srv->srvconf.errorlog_file->ptr;
        int fd = openLog(srv, name, &srv->errorlog_pid);
        if (fd == -1) return -1;
        srv->errorlog_fd = fd;
        // Pipe and file are kept apart because log_error_cycle reopens only files.
        srv->errorlog_mode = name[0] == '|' ? ERRORLOG_PIPE : ERRORLOG_FILE;
    }

    // Logged before the step below, so a server that runs in the foreground, with FD mode still
    // on, shows this line on standard error.
    log_error_write(srv, __FILE__, __LINE__, "s", "server started");

    // Once the server is daemonized, standard error is no longer the error log; fd -1 makes
    // log_error_write return at once.
    if (srv->errorlog_mode == ERRORLOG_FD && !srv->srvconf.dont_daemonize) srv->errorlog_fd = -1;

    if (!buffer_is_empty(srv->srvconf.breakagelog_file) && srv->srvconf.breakagelog_file->used > 1) {
        const char *name = srv->srvconf.breakagelog_file->ptr;
        pid_t pid = -1;
        int fd = openLog(srv, name, &pid);
        if (fd == -1) return -1;
        if (!ZK_IsHostBuild() && fd != STDERR_FILENO) {
            if (srv->errorlog_mode == ERRORLOG_FD) {
                // Duplicates the current standard error before dup2 replaces descriptor 2, so an
                // FD-mode error log keeps writing where standard error pointed.
                srv->errorlog_fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
            }
            // A breakage log command reads the process's standard error from
            // now on, for as long as the process runs.
            dup2(fd, STDERR_FILENO);
        } else {
            // Standard error stays where it is: a breakage log command has
            // nothing to read and ends with the server's log.
            srv->breakagelog_pid = pid;
        }
        // Descriptor 2 or the stored pid now carries the breakage log, so this descriptor is no
        // longer needed.
        close(fd);
    } else if (!srv->srvconf.dont_daemonize && !ZK_IsHostBuild()) {
        // On the card nothing reads standard error once the server runs.
        int fd = open(ZK_Path("/dev/null").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd != -1) {
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
    }
    return 0;
}

int log_error_cycle(server *srv)
{
    // Only a log file is reopened; pipes, syslog and standard error are left as they are, and the
    // call returns 0.
    if (srv->errorlog_mode != ERRORLOG_FILE) return 0;
    const char *name = srv->srvconf.errorlog_file->ptr;
    // The new file is opened before the old descriptor is closed, so a failure can still be
    // reported to the old file before log_error_close stops logging.
    int new_fd = open(name, O_APPEND | O_WRONLY | O_CREAT | O_LARGEFILE | O_CLOEXEC, 0644);
    if (new_fd == -1) {
        log_error_write(srv, __FILE__, __LINE__, "SSSS", "cycling errorlog '", name, "' failed: ", strerror(errno));
        log_error_close(srv);
        return -1;
    }
    close(srv->errorlog_fd);
    srv->errorlog_fd = new_fd;
    return 0;
}

int log_error_close(server *srv)
{
    switch (srv->errorlog_mode) {
    case ERRORLOG_PIPE:
    case ERRORLOG_FILE:
    case ERRORLOG_FD:
        // Descriptors 0 to 2 are never closed here, so standard input, output and error stay open.
        if (srv->errorlog_fd > STDERR_FILENO) close(srv->errorlog_fd);
        break;
    case ERRORLOG_SYSLOG:
        break;
    }
    srv->errorlog_fd = -1;
    // A pipe command ends only once its input is closed, so the waits come after the descriptor is
    // closed.
    endLogCommand(&srv->errorlog_pid);
    endLogCommand(&srv->breakagelog_pid);
    return 0;
}

int log_error_write(server *srv, const char *filename, unsigned int line, const char *fmt, ...)
{
    // With no descriptor and no syslog there is nowhere to write, so no line is built; the result
    // is always 0.
    if (srv->errorlog_mode != ERRORLOG_SYSLOG && srv->errorlog_fd < 0) return 0;
    prepareLine(srv, filename, line);
    va_list ap;
    va_start(ap, fmt);
    appendArgs(srv->errorlog_buf, fmt, ap);
    va_end(ap);
    writeLine(srv);
    return 0;
}

int log_error_write_multiline_buffer(server *srv, const char *filename, unsigned int line, buffer *multiline,
                                     const char *fmt, ...)
{
    // A null or empty buffer logs nothing, not even the prefix.
    if (multiline == nullptr || multiline->used <= 1) return 0;
    if (srv->errorlog_mode != ERRORLOG_SYSLOG && srv->errorlog_fd < 0) return 0;
    prepareLine(srv, filename, line);
    va_list ap;
    va_start(ap, fmt);
    appendArgs(srv->errorlog_buf, fmt, ap);
    va_end(ap);
    // writeLine adds a newline to errorlog_buf, so the prefix and formatted arguments are copied
    // once here and each output line starts again from that copy.
    buffer *prefix = buffer_init_buffer(srv->errorlog_buf);
    const char *p = multiline->ptr;
    const char *end = multiline->ptr + multiline->used - 1;
    while (p < end) {
        const char *q = p;
        while (q < end && *q != '\n' && *q != '\r' && *q != '\0') ++q;
        if (q > p) {
            buffer_copy_string_buffer(srv->errorlog_buf, prefix);
            buffer_append_string_len(srv->errorlog_buf, p, static_cast<size_t>(q - p));
            writeLine(srv);
        }
        // When q reached end, p moves past end and the loop stops.
        p = q + 1;
    }
    buffer_free(prefix);
    return 0;
}

}  // extern "C"
