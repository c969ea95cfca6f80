// The server's growable byte string and its helpers.
//
// A text buffer counts its terminating NUL in `used`: an empty text held in an
// allocated buffer has used 1, a buffer never written has used 0. Raw memory
// (buffer_copy_memory, buffer_append_memory) counts bytes only.
#pragma once

#include <stddef.h>
#include <sys/types.h>

extern "C" {

// Growable byte string: ptr holds the bytes, used counts the filled ones (the NUL included for
// text), and size is the space allocated behind ptr.
typedef struct {
    char *ptr;
    size_t used;
    size_t size;
} buffer;

// Growable list of buffer pointers: the first used slots of ptr are filled, out of size slots
// allocated.
typedef struct {
    buffer **ptr;
    size_t used;
    size_t size;
} buffer_array;

// Selects the escaping that buffer_append_string_encoded applies to the bytes it appends.
typedef enum {
    ENCODING_UNSET,
    ENCODING_REL_URI,
    ENCODING_REL_URI_PART,
    ENCODING_HTML,
    ENCODING_MINIMAL_XML,
    ENCODING_HEX,
    ENCODING_HTTP_HEADER
} buffer_encoding_t;

buffer *buffer_init(void);
buffer *buffer_init_string(const char *str);
buffer *buffer_init_buffer(const buffer *src);
void buffer_free(buffer *b);
void buffer_reset(buffer *b);

int buffer_prepare_copy(buffer *b, size_t size);
int buffer_prepare_append(buffer *b, size_t size);

int buffer_copy_string(buffer *b, const char *s);
int buffer_copy_string_len(buffer *b, const char *s, size_t s_len);
int buffer_copy_string_buffer(buffer *b, const buffer *src);
int buffer_copy_string_hex(buffer *b, const char *in, size_t in_len);
int buffer_copy_long(buffer *b, long val);
int buffer_copy_memory(buffer *b, const char *s, size_t s_len);

int buffer_append_string(buffer *b, const char *s);
int buffer_append_string_len(buffer *b, const char *s, size_t s_len);
int buffer_append_string_buffer(buffer *b, const buffer *src);
int buffer_append_string_rfill(buffer *b, const char *s, size_t maxlen);
int buffer_append_long(buffer *b, long val);
int buffer_append_long_hex(buffer *b, unsigned long val);
int buffer_append_memory(buffer *b, const char *s, size_t s_len);
int buffer_append_string_encoded(buffer *b, const char *s, size_t s_len, buffer_encoding_t encoding);

int buffer_urldecode_path(buffer *b);
int buffer_urldecode_query(buffer *b);
int buffer_path_simplify(buffer *dest, buffer *src);

char *buffer_search_string_len(buffer *b, const char *needle, size_t len);

int buffer_is_empty(const buffer *b);
int buffer_is_equal(const buffer *a, const buffer *b);
int buffer_is_equal_string(const buffer *a, const char *s, size_t b_len);
int buffer_is_equal_caseless_string(const buffer *a, const char *s, size_t b_len);
int buffer_caseless_compare(const char *a, size_t a_len, const char *b, size_t b_len);
int buffer_is_equal_right_len(const buffer *a, const buffer *b, size_t len);
int buffer_to_lower(buffer *b);
int buffer_to_upper(buffer *b);

char int2hex(char c);
char hex2int(unsigned char c);
int light_isdigit(int c);
int light_isxdigit(int c);
int light_isalpha(int c);
int light_isalnum(int c);
int LI_ltostr(char *buf, long val);

buffer_array *buffer_array_init(void);
void buffer_array_reset(buffer_array *b);
void buffer_array_free(buffer_array *b);
buffer *buffer_array_append_get_buffer(buffer_array *b);

// A broken invariant: writes "file.line: message" to standard error and aborts.
void log_failed_assert(const char *filename, unsigned int line, const char *msg) __attribute__((noreturn));

}  // extern "C"

#define BUFFER_MAX_REUSE_SIZE 4096
// Expands to two arguments, the pointer and its length without the NUL, so it is meant for string
// literals and char arrays. On a plain pointer, sizeof would give the pointer's size. Example:
// CONST_STR_LEN("/") passes "/", 1.
#define CONST_STR_LEN(x) x, (x) ? sizeof(x) - 1 : 0
// Passes a buffer's text and its length without the NUL. A buffer never written (used 0) gives
// length 0, and used 4 gives 3.
#define CONST_BUF_LEN(x) (x)->ptr, (x)->used ? (x)->used - 1 : 0

// Reports "aborted" with the current file and line through log_failed_assert, which does not
// return.
#define SEGFAULT() log_failed_assert(__FILE__, __LINE__, "aborted")
// Unlike assert, this check does not depend on NDEBUG. The failing expression is quoted into the
// message: force_assert(c) reports "assertion failed: c".
#define force_assert(x)                                                            \
    do {                                                                           \
        if (!(x)) log_failed_assert(__FILE__, __LINE__, "assertion failed: " #x); \
    } while (0)

// Length of the text of a buffer (without its NUL).
static inline size_t buffer_string_length(const buffer *b)
{
    // A null buffer and one never written both give 0, as does an empty text (used 1). A buffer
    // holding "hello" (used 6) gives 5.
    return (b != nullptr && b->used > 0) ? b->used - 1 : 0;
}
