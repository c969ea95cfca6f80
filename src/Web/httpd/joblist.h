// Small pieces shared by the loop and the state machine: the job list, the
// queue of connections waiting for a descriptor, status counters, read-only
// file streams and the text form of a peer address.
#pragma once

#include "Web/httpd/base.h"

extern "C" {

int joblist_append(server *srv, connection *con);
void joblist_free(server *srv, connections *joblist);

int fdwaitqueue_append(server *srv, connection *con);
void fdwaitqueue_free(server *srv, connections *fdwaitqueue);
connection *fdwaitqueue_unshift(server *srv, connections *fdwaitqueue);

data_integer *status_counter_get_counter(server *srv, const char *s, size_t len);
int status_counter_inc(server *srv, const char *s, size_t len);
int status_counter_dec(server *srv, const char *s, size_t len);
int status_counter_set(server *srv, const char *s, size_t len, int val);

typedef struct {
    char *start;
    off_t size;
} stream;

// Reads the whole file into memory (start, size); -1 when it cannot be read.
int stream_open(stream *f, buffer *fn);
int stream_close(stream *f);

const char *inet_ntop_cache_get_ip(server *srv, sock_addr *addr);

}  // extern "C"
