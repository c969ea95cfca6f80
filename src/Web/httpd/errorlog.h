// The HTTP server's own error log, apart from the card's log module.
#pragma once

#include "Web/httpd/base.h"

extern "C" {

int log_error_open(server *srv);
int log_error_close(server *srv);
int log_error_cycle(server *srv);
// One log line. Each letter of `fmt` takes one argument: s text, b buffer,
// d int, o off_t, x int in hex; each followed by a space, the capitals without.
int log_error_write(server *srv, const char *filename, unsigned int line, const char *fmt, ...);
int log_error_write_multiline_buffer(server *srv, const char *filename, unsigned int line, buffer *multiline,
                                     const char *fmt, ...);
int open_logfile_or_pipe(server *srv, const char *logfile);

}  // extern "C"
