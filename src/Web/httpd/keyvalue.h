// Fixed tables of HTTP versions, methods and status texts, small key/value
// lists, commands run with pipes and two checksums.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "Web/httpd/buffer.h"

extern "C" {

typedef struct {
    int key;
    const char *value;
} keyvalue;

typedef struct {
    char *key;
    char *value;
} s_keyvalue;

typedef struct {
    char *key;
    char *realm;
    int type;
} httpauth_keyvalue;

typedef struct {
    keyvalue **kv;
    size_t used;
    size_t size;
} keyvalue_buffer;

typedef struct {
    s_keyvalue **kv;
    size_t used;
    size_t size;
} s_keyvalue_buffer;

typedef struct {
    httpauth_keyvalue **kv;
    size_t used;
    size_t size;
} httpauth_keyvalue_buffer;

typedef struct {
    size_t used;
    size_t size;
} pcre_keyvalue_buffer;

const char *get_http_version_name(int i);
int get_http_version_key(const char *s);
const char *get_http_method_name(int i);
int get_http_method_key(const char *s);
const char *get_http_status_name(int i);
const char *get_http_status_body_name(int i);
const char *keyvalue_get_value(const keyvalue *kv, int k);
int keyvalue_get_key(const keyvalue *kv, const char *s);

keyvalue_buffer *keyvalue_buffer_init(void);
int keyvalue_buffer_append(keyvalue_buffer *kvb, int key, const char *value);
void keyvalue_buffer_free(keyvalue_buffer *kvb);

s_keyvalue_buffer *s_keyvalue_buffer_init(void);
int s_keyvalue_buffer_append(s_keyvalue_buffer *kvb, const char *key, const char *value);
void s_keyvalue_buffer_free(s_keyvalue_buffer *kvb);

httpauth_keyvalue_buffer *httpauth_keyvalue_buffer_init(void);
int httpauth_keyvalue_buffer_append(httpauth_keyvalue_buffer *kvb, const char *key, const char *realm, int type);
void httpauth_keyvalue_buffer_free(httpauth_keyvalue_buffer *kvb);

pcre_keyvalue_buffer *pcre_keyvalue_buffer_init(void);
int pcre_keyvalue_buffer_append(void *srv, pcre_keyvalue_buffer *kvb, const char *key, const char *value);
void pcre_keyvalue_buffer_free(pcre_keyvalue_buffer *kvb);

// One pipe to a child: `parent` is this side's end, `child` the child's
// (-1 once closed); `fd` is the standard descriptor (0, 1 or 2) it serves.
typedef struct {
    int parent;
    int child;
    int fd;
} pipe_t;

typedef struct {
    pipe_t in;
    pipe_t out;
    pipe_t err;
    pid_t child;
} proc_handler_t;

// Starts `command` through the card's shell runner with three pipes as its
// standard input, output and error; this side writes `in.parent` and reads
// `out.parent` and `err.parent`. 0, or -1 when no pipe or process could be made.
int proc_open(proc_handler_t *proc, const char *command);
// Closes this side's pipe ends and waits for the child: its exit status, or -1.
int proc_close(proc_handler_t *proc);
// Runs `command`, feeds it `in` (when given) and collects its standard output
// into `out` and its standard error into `err` (or, without `err`, copies it
// to standard error). 0, or -1 when it could not be run or fed.
int proc_open_buffer(const char *command, buffer *in, buffer *out, buffer *err);

uint32_t generate_crc32c(const char *string, size_t length);

typedef struct {
    uint32_t state[4];
    uint32_t count[2];
    unsigned char buffer[64];
} li_MD5_CTX;

void li_MD5_Init(li_MD5_CTX *context);
void li_MD5_Update(li_MD5_CTX *context, const void *input, unsigned int inputLen);
void li_MD5_Final(unsigned char digest[16], li_MD5_CTX *context);

}  // extern "C"
