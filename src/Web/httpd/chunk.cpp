/*
 * Keeps the data of a connection as a singly linked queue of chunks. A chunk holds text in mem or
 * names a range of a file, and its offset counts the bytes already consumed. Producers append or
 * prepend chunks: copied text, borrowed buffers, file ranges or new spool files. Consumers advance
 * the offsets, and chunkqueue_remove_finished_chunks drops fully consumed chunks from the front. A
 * dropped chunk is reset, which closes its fd, unmaps it and deletes a spool file made here. Up to
 * kMaxUnusedChunks dropped chunks wait on the unused list, and getUnused hands them out before
 * allocating new ones.
 */
#include "Web/httpd/chunk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "OS/zk_platform.h"

extern "C" {
// Has static storage, so it starts zero-filled and reads as an empty path until something writes
// it.
char g_arcUpgradeFiledir[512];
}

namespace {

// At most this many finished chunks are kept for reuse by a queue.
const size_t kMaxUnusedChunks = 5;

// calloc leaves type at UNUSED_CHUNK and offsets and is_temp at 0. The fd of -1 and the MAP_FAILED
// start are the "nothing open" markers that chunkReset tests. A failed allocation aborts instead
// of returning null.
chunk *chunkInit()
{
    chunk *c = static_cast<chunk *>(calloc(1, sizeof(chunk)));
    if (c == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: c");
    c->mem = buffer_init();
    c->file.name = buffer_init();
    c->file.fd = -1;
    c->file.mmap.start = reinterpret_cast<char *>(MAP_FAILED);
    return c;
}

// Empties a chunk for reuse. A spool file the server made for an upload is
// removed here: the hook has run (or the request failed), and nobody else
// knows the file.
void chunkReset(chunk *c)
{
    if (c == nullptr) return;
    buffer_reset(c->mem);
    if (c->file.fd != -1) {
        close(c->file.fd);
        c->file.fd = -1;
    }
    // The mapping is released through its recorded length, then marked empty again so a second
    // reset does not unmap twice.
    if (c->file.mmap.start != reinterpret_cast<char *>(MAP_FAILED)) {
        munmap(c->file.mmap.start, c->file.mmap.length);
        c->file.mmap.start = reinterpret_cast<char *>(MAP_FAILED);
    }
    // The unlink must come before the name buffer is reset below, because it needs the path.
    // is_temp is set only by chunkqueue_get_append_tempfile, so files named by
    // chunkqueue_append_file are never removed.
    if (c->file.is_temp && c->file.name->used > 1) unlink(c->file.name->ptr);
    c->file.is_temp = 0;
    buffer_reset(c->file.name);
    c->file.start = c->file.length = 0;
    c->offset = 0;
    c->next = nullptr;
    c->type = chunk::UNUSED_CHUNK;
}

void chunkFree(chunk *c)
{
    if (c == nullptr) return;
    chunkReset(c);
    buffer_free(c->mem);
    buffer_free(c->file.name);
    free(c);
}

// Reuses the most recently parked chunk if there is one; otherwise allocates. The popped chunk is
// detached so that appendChunk can rely on its next being null.
chunk *getUnused(chunkqueue *cq)
{
    if (cq->unused == nullptr) return chunkInit();
    chunk *c = cq->unused;
    cq->unused = c->next;
    c->next = nullptr;
    cq->unused_chunks--;
    return c;
}

void appendChunk(chunkqueue *cq, chunk *c)
{
    // The new chunk becomes the tail; its next must already be null, which getUnused guarantees.
    if (cq->last) cq->last->next = c;
    cq->last = c;
    if (cq->first == nullptr) cq->first = c;
}

void prependChunk(chunkqueue *cq, chunk *c)
{
    c->next = cq->first;
    cq->first = c;
    if (cq->last == nullptr) cq->last = c;
}

// A memory chunk is done when offset reaches the text length (used - 1): "abc" has used 4 and is
// done at offset 3. A buffer never written (used 0) counts as done at once. UNUSED chunks are
// always done, so they never block the queue.
bool chunkFinished(const chunk *c)
{
    switch (c->type) {
    case chunk::MEM_CHUNK:
        return c->mem->used == 0 || c->offset == static_cast<off_t>(c->mem->used) - 1;
    case chunk::FILE_CHUNK:
        return c->offset == c->file.length;
    case chunk::UNUSED_CHUNK:
        return true;
    }
    return true;
}

}  // namespace

extern "C" {

chunkqueue *chunkqueue_init(void)
{
    chunkqueue *cq = static_cast<chunkqueue *>(calloc(1, sizeof(chunkqueue)));
    if (cq == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: cq");
    return cq;
}

// Frees both the live chunks and the parked ones. The tempdirs array is not freed here.
void chunkqueue_free(chunkqueue *cq)
{
    if (cq == nullptr) return;
    chunk *c = cq->first;
    while (c) {
        chunk *n = c->next;
        chunkFree(c);
        c = n;
    }
    c = cq->unused;
    while (c) {
        chunk *n = c->next;
        chunkFree(c);
        c = n;
    }
    free(cq);
}

// Only the pointer is stored, so the array must stay alive while tempfiles are requested from this
// queue.
int chunkqueue_set_tempdirs(chunkqueue *cq, array *tempdirs)
{
    if (cq == nullptr) return -1;
    cq->tempdirs = tempdirs;
    return 0;
}

// A zero-length range adds nothing. The file is not opened here: fd stays -1 and only the name and
// range are recorded.
int chunkqueue_append_file(chunkqueue *cq, buffer *fn, off_t offset, off_t len)
{
    if (cq == nullptr || fn == nullptr) return -1;
    if (len == 0) return 0;
    chunk *c = getUnused(cq);
    c->type = chunk::FILE_CHUNK;
    buffer_copy_string_buffer(c->file.name, fn);
    c->file.start = offset;
    c->file.length = len;
    c->offset = 0;
    appendChunk(cq, c);
    return 0;
}

// Copies the text, so the caller keeps its buffer. An empty or unwritten buffer (used <= 1) adds
// no chunk.
int chunkqueue_append_buffer(chunkqueue *cq, buffer *mem)
{
    if (cq == nullptr || mem == nullptr) return -1;
    if (mem->used <= 1) return 0;
    chunk *c = getUnused(cq);
    c->type = chunk::MEM_CHUNK;
    c->offset = 0;
    buffer_copy_string_len(c->mem, mem->ptr, mem->used - 1);
    appendChunk(cq, c);
    return 0;
}

// The queue takes mem itself rather than a copy, even when it is empty. Resetting or freeing the
// chunk later acts on mem, so the caller must not free it.
int chunkqueue_append_buffer_weak(chunkqueue *cq, buffer *mem)
{
    if (cq == nullptr || mem == nullptr) return -1;
    chunk *c = getUnused(cq);
    c->type = chunk::MEM_CHUNK;
    c->offset = 0;
    buffer_free(c->mem);
    c->mem = mem;
    appendChunk(cq, c);
    return 0;
}

int chunkqueue_prepend_buffer(chunkqueue *cq, buffer *mem)
{
    if (cq == nullptr || mem == nullptr) return -1;
    if (mem->used <= 1) return 0;
    chunk *c = getUnused(cq);
    c->type = chunk::MEM_CHUNK;
    c->offset = 0;
    buffer_copy_string_len(c->mem, mem->ptr, mem->used - 1);
    prependChunk(cq, c);
    return 0;
}

int chunkqueue_append_mem(chunkqueue *cq, const char *mem, size_t len)
{
    if (cq == nullptr || mem == nullptr) return -1;
    if (len == 0) return 0;
    chunk *c = getUnused(cq);
    c->type = chunk::MEM_CHUNK;
    c->offset = 0;
    buffer_copy_string_len(c->mem, mem, len - 1);
    appendChunk(cq, c);
    return 0;
}

// Returns the emptied buffer of a chunk that is already at the front of the queue, for the caller
// to fill in place.
buffer *chunkqueue_get_prepend_buffer(chunkqueue *cq)
{
    chunk *c = getUnused(cq);
    c->type = chunk::MEM_CHUNK;
    c->offset = 0;
    buffer_reset(c->mem);
    prependChunk(cq, c);
    return c->mem;
}

buffer *chunkqueue_get_append_buffer(chunkqueue *cq)
{
    chunk *c = getUnused(cq);
    c->type = chunk::MEM_CHUNK;
    c->offset = 0;
    buffer_reset(c->mem);
    appendChunk(cq, c);
    return c->mem;
}

// Each configured directory is tried in order until mkostemp succeeds: "/tmp" becomes
// "/tmp/httpd-upload-XXXXXX", and the slash is not doubled for "/tmp/". mkostemp rewrites the
// XXXXXX in place, so file.name ends up holding the real path. If every attempt fails, the chunk
// is still appended with fd -1 and is_temp 0, so callers must check fd.
chunk *chunkqueue_get_append_tempfile(chunkqueue *cq)
{
    chunk *c = getUnused(cq);
    c->type = chunk::FILE_CHUNK;
    c->offset = 0;
    buffer *template_ = c->file.name;
    if (cq->tempdirs != nullptr && cq->tempdirs->used > 0) {
        for (size_t i = 0; i < cq->tempdirs->used; ++i) {
            data_string *ds = reinterpret_cast<data_string *>(cq->tempdirs->data[i]);
            buffer_copy_string_buffer(template_, ds->value);
            if (template_->used < 2 || template_->ptr[template_->used - 2] != '/')
                buffer_append_string_len(template_, CONST_STR_LEN("/"));
            buffer_append_string_len(template_, CONST_STR_LEN("httpd-upload-XXXXXX"));
            c->file.fd = mkostemp(template_->ptr, O_CLOEXEC);
            if (c->file.fd != -1) break;
        }
    } else {
        std::string t = ZK_Path("/var/tmp/httpd-upload-XXXXXX");
        buffer_copy_string_len(template_, t.data(), t.size());
        c->file.fd = mkostemp(template_->ptr, O_CLOEXEC);
    }
    // Marking the file as temporary only on success means chunkReset deletes only files this code
    // created.
    if (c->file.fd != -1) c->file.is_temp = 1;
    c->file.start = 0;
    c->file.length = 0;
    appendChunk(cq, c);
    return c;
}

// Sums full sizes, whatever has been consumed. Subtracting chunkqueue_written gives what is left
// to send or read.
off_t chunkqueue_length(chunkqueue *cq)
{
    off_t len = 0;
    for (chunk *c = cq->first; c; c = c->next) {
        if (c->type == chunk::MEM_CHUNK)
            len += c->mem->used ? static_cast<off_t>(c->mem->used) - 1 : 0;
        else if (c->type == chunk::FILE_CHUNK)
            len += c->file.length;
    }
    return len;
}

off_t chunkqueue_written(chunkqueue *cq)
{
    off_t len = 0;
    for (chunk *c = cq->first; c; c = c->next)
        if (c->type == chunk::MEM_CHUNK || c->type == chunk::FILE_CHUNK) len += c->offset;
    return len;
}

int chunkqueue_is_empty(chunkqueue *cq)
{
    return cq->first == nullptr;
}

// Stops at the first unfinished chunk, so the queue keeps its order. Once the pool holds
// kMaxUnusedChunks chunks, further finished chunks are freed instead of parked.
int chunkqueue_remove_finished_chunks(chunkqueue *cq)
{
    chunk *c;
    for (c = cq->first; c; c = cq->first) {
        if (!chunkFinished(c)) break;
        cq->first = c->next;
        if (c == cq->last) cq->last = nullptr;
        chunkReset(c);
        if (cq->unused_chunks >= kMaxUnusedChunks) {
            chunkFree(c);
        } else {
            c->next = cq->unused;
            cq->unused = c;
            cq->unused_chunks++;
        }
    }
    return 0;
}

// Every chunk's offset is pushed to its end so all of them count as finished, and the removal
// below then empties the whole queue while parking what the pool allows.
void chunkqueue_reset(chunkqueue *cq)
{
    for (chunk *c = cq->first; c; c = c->next) {
        switch (c->type) {
        case chunk::MEM_CHUNK:
            c->offset = c->mem->used ? static_cast<off_t>(c->mem->used) - 1 : 0;
            break;
        case chunk::FILE_CHUNK:
            c->offset = c->file.length;
            break;
        case chunk::UNUSED_CHUNK:
            break;
        }
    }
    chunkqueue_remove_finished_chunks(cq);
    cq->bytes_in = 0;
    cq->bytes_out = 0;
}

}  // extern "C"
