// File status cache (a splay tree keyed by a hash of the path, entries kept
// for a second), entity tags and the splay tree itself.
#pragma once

#include <sys/stat.h>

#include "Web/httpd/base.h"

extern "C" {

typedef struct tree_node {
    struct tree_node *left, *right;
    int key;
    int size;
    void *data;
} splay_tree;

splay_tree *splaytree_splay(splay_tree *t, int key);
splay_tree *splaytree_insert(splay_tree *t, int key, void *data);
splay_tree *splaytree_delete(splay_tree *t, int key);
int splaytree_size(const splay_tree *t);

typedef enum { ETAG_USE_INODE = 1, ETAG_USE_MTIME = 2, ETAG_USE_SIZE = 4 } etag_flags_t;

int etag_is_equal(buffer *etag, const char *matches);
int etag_create(buffer *etag, struct stat *st, etag_flags_t flags);
int etag_mutate(buffer *mut, buffer *etag);

typedef struct {
    buffer *name;
    buffer *etag;
    struct stat st;
    time_t stat_ts;
    char is_symlink;
    buffer *content_type;
    // The error of a failed look-up, kept for the entry's lifetime like a
    // status; 0 for a file that exists.
    int lookup_errno;
    // A regular file stays open (read-only) while its entry is current, so
    // that a small file is read without opening it again; -1 otherwise.
    int fd;
} stat_cache_entry;

typedef struct stat_cache {
    splay_tree *files;
    buffer *dir_name;
    buffer *hash_key;
} stat_cache;

stat_cache *stat_cache_init(void);
void stat_cache_free(stat_cache *sc);
handler_t stat_cache_get_entry(server *srv, connection *con, buffer *name, stat_cache_entry **sce);
int stat_cache_trigger_cleanup(server *srv);
// The open descriptor of a regular file whose entry is current (looked up in
// this second), or -1. It stays owned by the cache.
int stat_cache_get_fd(server *srv, const buffer *name);

}  // extern "C"
