/*
 * Caches file status per path for the current second in a size-counting top-down splay tree keyed
 * by a 31-bit hash of the path, and builds entity tags. stat_cache_get_entry splays the hash to
 * the root and answers from an entry stamped with srv->cur_ts. Otherwise it stats the path, opens
 * regular files and refreshes or inserts the entry, failures included. stat_cache_get_fd reads the
 * held descriptor of such a current entry, and stat_cache_trigger_cleanup drops entries more than
 * two seconds old. Every tree operation returns the new root, which callers store back into
 * sc->files.
 */
#include "Web/httpd/stat_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "Web/httpd/errorlog.h"

namespace {

int nodeSize(const splay_tree *t)
{
    return t ? t->size : 0;
}

// 31-bit hash of a path (start 5381, times 33 plus the byte).
int hashKey(const char *str, size_t len)
{
    // For example "a" hashes to 5381*33+97 = 177670; the mask keeps the key non-negative, and
    // different paths can share a key.
    uint32_t h = 5381;
    for (size_t i = 0; i < len; ++i) h = h * 33 + static_cast<unsigned char>(str[i]);
    return static_cast<int>(h & 0x7FFFFFFF);
}

stat_cache_entry *entryInit()
{
    stat_cache_entry *sce = static_cast<stat_cache_entry *>(calloc(1, sizeof(stat_cache_entry)));
    if (sce == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: sce");
    sce->name = buffer_init();
    sce->etag = buffer_init();
    sce->content_type = buffer_init();
    sce->fd = -1;
    return sce;
}

void entryFree(void *data)
{
    stat_cache_entry *sce = static_cast<stat_cache_entry *>(data);
    if (sce == nullptr) return;
    if (sce->fd != -1) close(sce->fd);
    buffer_free(sce->name);
    buffer_free(sce->etag);
    buffer_free(sce->content_type);
    free(sce);
}

// Whether the path or one of its parent directories is a symbolic link.
// `scratch` holds the prefixes looked at.
int checkSymlink(server *srv, const buffer *path, buffer *scratch)
{
    buffer_copy_string_buffer(scratch, path);
    // used counts the NUL, so len is the path length; the loop checks the whole path, then each
    // parent, and stops before the root: for "/a/b/c" it lstats "/a/b/c", "/a/b" and "/a".
    size_t len = scratch->used - 1;
    while (len > 1) {
        scratch->ptr[len] = '\0';
        struct stat st;
        // Any lstat failure, such as a missing component, ends the walk with -1, which
        // stat_cache_get_entry treats as not a link.
        if (lstat(scratch->ptr, &st) == -1) {
            log_error_write(srv, __FILE__, __LINE__, "sss", "lstat failed for:", scratch->ptr, strerror(errno));
            return -1;
        }
        if (S_ISLNK(st.st_mode)) return 1;
        size_t slash = len;
        while (slash > 0 && scratch->ptr[slash - 1] != '/') --slash;
        if (slash <= 1) break;
        len = slash - 1;
    }
    return 0;
}

// Walks the tree without recursion: a splay tree can be as deep as it is large.
void collectKeys(splay_tree *root, std::vector<int> &keys, time_t now)
{
    std::vector<splay_tree *> todo;
    if (root) todo.push_back(root);
    while (!todo.empty()) {
        splay_tree *t = todo.back();
        todo.pop_back();
        const stat_cache_entry *sce = static_cast<const stat_cache_entry *>(t->data);
        // Entries stamped more than two seconds before now are due; keys are collected first
        // because deleting reshapes the tree mid-walk.
        if (now - sce->stat_ts > 2) keys.push_back(t->key);
        if (t->left) todo.push_back(t->left);
        if (t->right) todo.push_back(t->right);
    }
}

}  // namespace

extern "C" {

int splaytree_size(const splay_tree *t)
{
    return nodeSize(t);
}

// Top-down splay: brings the node with `key`, or its neighbour, to the root.
splay_tree *splaytree_splay(splay_tree *t, int key)
{
    if (t == nullptr) return t;
    // N is a local header: its right collects the left tree (keys below key) and its left the
    // right tree, both built downward through l and r.
    splay_tree N, *l, *r, *y;
    N.left = N.right = nullptr;
    l = r = &N;
    int l_size = 0, r_size = 0;
    for (;;) {
        if (key < t->key) {
            if (t->left == nullptr) break;
            // Two steps left in a row: rotate right first, recomputing t's size now that y's right
            // subtree replaced its left.
            if (key < t->left->key) {
                y = t->left;
                t->left = y->right;
                y->right = t;
                t->size = nodeSize(t->left) + nodeSize(t->right) + 1;
                t = y;
                if (t->left == nullptr) break;
            }
            r->left = t;
            r = t;
            t = t->left;
            r_size += 1 + nodeSize(r->right);
        } else if (key > t->key) {
            if (t->right == nullptr) break;
            if (key > t->right->key) {
                y = t->right;
                t->right = y->left;
                y->left = t;
                t->size = nodeSize(t->left) + nodeSize(t->right) + 1;
                t = y;
                if (t->right == nullptr) break;
            }
            l->right = t;
            l = t;
            t = t->right;
            l_size += 1 + nodeSize(l->left);
        } else {
            break;
        }
    }
    // The final root's own children join the left and right trees, so t's size becomes the whole
    // tree's.
    l_size += nodeSize(t->left);
    r_size += nodeSize(t->right);
    t->size = l_size + r_size + 1;
    l->right = r->left = nullptr;
    // Fix the sizes along the right spine of the left tree and the left spine of the right tree.
    for (y = N.right; y != nullptr; y = y->right) {
        // Down the right spine of the left tree, each node's size is what remains after the nodes
        // above it and their left subtrees: with l_size 5 and a first node with 2 on its left, the
        // next node gets 2.
        y->size = l_size;
        l_size -= 1 + nodeSize(y->left);
    }
    for (y = N.left; y != nullptr; y = y->left) {
        y->size = r_size;
        r_size -= 1 + nodeSize(y->right);
    }
    l->right = t->left;
    r->left = t->right;
    t->left = N.right;
    t->right = N.left;
    return t;
}

splay_tree *splaytree_insert(splay_tree *t, int key, void *data)
{
    if (t != nullptr) {
        t = splaytree_splay(t, key);
        // A duplicate key leaves the tree as is and does not take `data`, so the caller still owns
        // it.
        if (key == t->key) return t;
    }
    splay_tree *n = static_cast<splay_tree *>(malloc(sizeof(splay_tree)));
    if (n == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: new");
    n->key = key;
    n->data = data;
    if (t == nullptr) {
        n->left = n->right = nullptr;
    } else if (key < t->key) {
        n->left = t->left;
        n->right = t;
        t->left = nullptr;
        t->size = 1 + nodeSize(t->right);
    } else {
        n->right = t->right;
        n->left = t;
        t->right = nullptr;
        t->size = 1 + nodeSize(t->left);
    }
    n->size = 1 + nodeSize(n->left) + nodeSize(n->right);
    return n;
}

splay_tree *splaytree_delete(splay_tree *t, int key)
{
    if (t == nullptr) return nullptr;
    int tsize = t->size;
    t = splaytree_splay(t, key);
    if (key != t->key) return t;
    splay_tree *x;
    if (t->left == nullptr) {
        x = t->right;
    } else {
        // Splaying the left subtree by a key above all its keys brings its maximum up, whose right
        // is empty, so the old right subtree hangs there.
        x = splaytree_splay(t->left, key);
        x->right = t->right;
    }
    free(t);
    // tsize was read before splaying; splaying keeps the root's size, so the new root holds one
    // node fewer.
    if (x != nullptr) x->size = tsize - 1;
    return x;
}

int etag_is_equal(buffer *etag, const char *matches)
{
    // An empty tag never matches, and the comparison is exact, byte for byte.
    if (etag == nullptr || etag->used <= 1 || matches == nullptr) return 0;
    return strcmp(etag->ptr, matches) == 0;
}

int etag_create(buffer *etag, struct stat *st, etag_flags_t flags)
{
    if (flags == 0) return 0;
    buffer_reset(etag);
    // Parts go in inode, size, mtime order, each but mtime followed by '-': inode 12, size 34 and
    // mtime 56 give 12-34-56.
    if (flags & ETAG_USE_INODE) {
        buffer_append_long(etag, static_cast<long>(st->st_ino));
        buffer_append_string_len(etag, CONST_STR_LEN("-"));
    }
    if (flags & ETAG_USE_SIZE) {
        buffer_append_long(etag, static_cast<long>(st->st_size));
        buffer_append_string_len(etag, CONST_STR_LEN("-"));
    }
    if (flags & ETAG_USE_MTIME) buffer_append_long(etag, static_cast<long>(st->st_mtime));
    return 0;
}

int etag_mutate(buffer *mut, buffer *etag)
{
    uint32_t h = 0;
    // Each byte is XORed into h after rotating it left by 5 bits; for the tag 1, h is 0x31 = 49
    // and the result is 49 in double quotes, h printed as a signed 32-bit number.
    for (size_t i = 0; i + 1 < etag->used; ++i)
        h = ((h << 5) | (h >> 27)) ^ static_cast<unsigned char>(etag->ptr[i]);
    buffer_reset(mut);
    buffer_copy_string_len(mut, CONST_STR_LEN("\""));
    buffer_append_long(mut, static_cast<long>(static_cast<int32_t>(h)));
    buffer_append_string_len(mut, CONST_STR_LEN("\""));
    return 0;
}

stat_cache *stat_cache_init(void)
{
    stat_cache *sc = static_cast<stat_cache *>(calloc(1, sizeof(stat_cache)));
    if (sc == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: sc");
    sc->dir_name = buffer_init();
    sc->hash_key = buffer_init();
    return sc;
}

void stat_cache_free(stat_cache *sc)
{
    if (sc == nullptr) return;
    // Each pass removes the current root, so one entry is freed per pass and the assert checks the
    // count fell by exactly one.
    while (sc->files) {
        int osize = splaytree_size(sc->files);
        splay_tree *node = sc->files;
        entryFree(node->data);
        sc->files = splaytree_delete(sc->files, node->key);
        force_assert(osize - 1 == splaytree_size(sc->files));
    }
    buffer_free(sc->dir_name);
    buffer_free(sc->hash_key);
    free(sc);
}

handler_t stat_cache_get_entry(server *srv, connection *con, buffer *name, stat_cache_entry **ret)
{
    stat_cache *sc = srv->stat_cache;
    *ret = nullptr;
    if (name == nullptr || name->used <= 1) {
        errno = ENOENT;
        return HANDLER_ERROR;
    }
    int key = hashKey(name->ptr, name->used - 1);
    stat_cache_entry *sce = nullptr;
    // The cache is consulted unless the configured engine is "disable"; a found entry is still
    // refreshed below when it is off.
    bool useCache = sc != nullptr && !buffer_is_equal_string(con->conf.stat_cache_engine, CONST_STR_LEN("disable"));
    if (sc != nullptr && sc->files != nullptr) {
        sc->files = splaytree_splay(sc->files, key);
        // A key match alone is not a hit: the name must match as well, since paths can share a
        // hash, and the entry must be stamped this second.
        if (sc->files->key == key) {
            sce = static_cast<stat_cache_entry *>(sc->files->data);
            if (useCache && sce->lookup_errno == 0 && buffer_is_equal(name, sce->name) &&
                sce->stat_ts == srv->cur_ts) {
                *ret = sce;
                return HANDLER_GO_ON;
            }
        }
    }

    if (sce != nullptr && useCache && sce->lookup_errno != 0 && buffer_is_equal(name, sce->name) &&
        sce->stat_ts == srv->cur_ts) {
        // A path that failed this second fails again without asking the kernel.
        errno = sce->lookup_errno;
        return HANDLER_ERROR;
    }

    struct stat st;
    int failure = 0;
    int fd = -1;
    if (stat(name->ptr, &st) == -1) {
        failure = errno;
    } else if (S_ISREG(st.st_mode)) {
        // A regular file named with a trailing slash fails with ENOTDIR; name->used - 2 indexes
        // the last character.
        if (name->ptr[name->used - 2] == '/') {
            failure = ENOTDIR;
        } else {
            fd = open(name->ptr, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd == -1) failure = errno;
        }
    }
    // Any descriptor the reused entry held is closed before refreshing, and the server's
    // descriptor count drops with it.
    if (sce != nullptr && sce->fd != -1) {
        close(sce->fd);
        sce->fd = -1;
        srv->cur_fds--;
    }
    if (failure != 0) {
        if (sc != nullptr && useCache) {
            // A failure is cached as a negative entry stamped this second; a new key is inserted,
            // while an entry found under the same key, even for another path, is taken over.
            if (sce == nullptr) {
                sce = entryInit();
                sc->files = splaytree_insert(sc->files, key, sce);
            }
            buffer_copy_string_buffer(sce->name, name);
            memset(&sce->st, 0, sizeof sce->st);
            sce->stat_ts = srv->cur_ts;
            sce->is_symlink = 0;
            sce->lookup_errno = failure;
            buffer_reset(sce->etag);
            buffer_reset(sce->content_type);
        }
        errno = failure;
        return HANDLER_ERROR;
    }

    if (sce == nullptr) {
        sce = entryInit();
        if (sc != nullptr) {
            sc->files = splaytree_insert(sc->files, key, sce);
        }
    }
    buffer_copy_string_buffer(sce->name, name);
    sce->st = st;
    sce->stat_ts = srv->cur_ts;
    sce->is_symlink = 0;
    sce->lookup_errno = 0;
    if (sc != nullptr && useCache) {
        // Held open, the descriptor counts among those in use.
        sce->fd = fd;
        if (fd != -1) srv->cur_fds++;
    } else if (fd != -1) {
        close(fd);
    }
    buffer_reset(sce->etag);
    buffer_reset(sce->content_type);

    if (!con->conf.follow_symlink) {
        // The symlink walk writes its prefixes into the cache's buffer, or the server's when there
        // is no cache.
        buffer *scratch = sc != nullptr ? sc->dir_name : srv->tmp_buf;
        if (checkSymlink(srv, name, scratch) == 1) sce->is_symlink = 1;
    }

    etag_flags_t flags = static_cast<etag_flags_t>((con->conf.etag_use_inode ? ETAG_USE_INODE : 0) |
                                                   (con->conf.etag_use_mtime ? ETAG_USE_MTIME : 0) |
                                                   (con->conf.etag_use_size ? ETAG_USE_SIZE : 0));
    if (S_ISREG(st.st_mode)) {
        array *types = con->conf.mimetypes;
        for (size_t k = 0; types != nullptr && k < types->used; ++k) {
            data_string *ds = reinterpret_cast<data_string *>(types->data[k]);
            // A caseless suffix match against each mime-type key in array order, the first
            // winning: for the key ".html" (klen 5) the last five bytes of the name are compared,
            // and keys longer than the name are skipped.
            size_t klen = ds->key->used ? ds->key->used - 1 : 0;
            if (klen == 0 || klen > name->used - 1) continue;
            if (buffer_caseless_compare(name->ptr + name->used - 1 - klen, klen, ds->key->ptr, klen) == 0) {
                buffer_copy_string_buffer(sce->content_type, ds->value);
                break;
            }
        }
        etag_create(sce->etag, &sce->st, flags);
    } else if (S_ISDIR(st.st_mode)) {
        etag_create(sce->etag, &sce->st, flags);
    }

    if (sc == nullptr) {
        // Without a cache the entry lives in the connection's scratch: keep one.
        static thread_local stat_cache_entry *t_scratch = nullptr;
        if (t_scratch != nullptr && t_scratch != sce) entryFree(t_scratch);
        t_scratch = sce;
    }
    *ret = sce;
    return HANDLER_GO_ON;
}

int stat_cache_get_fd(server *srv, const buffer *name)
{
    stat_cache *sc = srv->stat_cache;
    if (sc == nullptr || sc->files == nullptr || name == nullptr || name->used <= 1) return -1;
    int key = hashKey(name->ptr, name->used - 1);
    sc->files = splaytree_splay(sc->files, key);
    if (sc->files->key != key) return -1;
    const stat_cache_entry *sce = static_cast<const stat_cache_entry *>(sc->files->data);
    if (sce->lookup_errno != 0 || sce->stat_ts != srv->cur_ts || !buffer_is_equal(name, sce->name)) return -1;
    return sce->fd;
}

int stat_cache_trigger_cleanup(server *srv)
{
    stat_cache *sc = srv->stat_cache;
    if (sc == nullptr || sc->files == nullptr) return 0;
    std::vector<int> keys;
    collectKeys(sc->files, keys, srv->cur_ts);
    for (int k : keys) {
        sc->files = splaytree_splay(sc->files, k);
        if (sc->files == nullptr || sc->files->key != k) continue;
        // entryFree closes a held descriptor, so the server's count drops first.
        if (static_cast<stat_cache_entry *>(sc->files->data)->fd != -1) srv->cur_fds--;
        entryFree(sc->files->data);
        sc->files = splaytree_delete(sc->files, k);
    }
    return 0;
}

}  // extern "C"
