// Chunk queues: the raw input of a connection, its request body and its
// response (header, memory parts and file parts).
#pragma once

#include <sys/types.h>

#include "Web/httpd/array.h"
#include "Web/httpd/buffer.h"

extern "C" {

typedef struct chunk {
    enum { UNUSED_CHUNK, MEM_CHUNK, FILE_CHUNK } type;
    buffer *mem;
    struct {
        buffer *name;
        off_t start;
        off_t length;
        int fd;
        struct {
            char *start;
            size_t length;
            off_t offset;
        } mmap;
        int is_temp;
    } file;
    off_t offset;
    struct chunk *next;
} chunk;

typedef struct {
    chunk *first;
    chunk *last;
    chunk *unused;
    size_t unused_chunks;
    array *tempdirs;
    off_t bytes_in;
    off_t bytes_out;
} chunkqueue;

chunkqueue *chunkqueue_init(void);
void chunkqueue_free(chunkqueue *cq);
int chunkqueue_set_tempdirs(chunkqueue *cq, array *tempdirs);
int chunkqueue_append_file(chunkqueue *cq, buffer *fn, off_t offset, off_t len);
int chunkqueue_append_mem(chunkqueue *cq, const char *mem, size_t len);
int chunkqueue_append_buffer(chunkqueue *cq, buffer *mem);
int chunkqueue_append_buffer_weak(chunkqueue *cq, buffer *mem);
int chunkqueue_prepend_buffer(chunkqueue *cq, buffer *mem);
buffer *chunkqueue_get_append_buffer(chunkqueue *cq);
buffer *chunkqueue_get_prepend_buffer(chunkqueue *cq);
chunk *chunkqueue_get_append_tempfile(chunkqueue *cq);
int chunkqueue_remove_finished_chunks(chunkqueue *cq);
off_t chunkqueue_length(chunkqueue *cq);
off_t chunkqueue_written(chunkqueue *cq);
void chunkqueue_reset(chunkqueue *cq);
int chunkqueue_is_empty(chunkqueue *cq);

// The path of the upload spool file of the request now handed to the web
// application's hook (empty when its body was not spooled).
extern char g_arcUpgradeFiledir[512];

}  // extern "C"
