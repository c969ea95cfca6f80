// Keyed collections of data items: configuration values, header lists and
// the conditional blocks of the configuration.
#pragma once

#include <stdint.h>

#include "Web/httpd/buffer.h"

extern "C" {

// Tag of a data item: it says which of the structs below a data_unset pointer really points to.
typedef enum {
    TYPE_UNSET,
    TYPE_STRING,
    TYPE_COUNT,
    TYPE_ARRAY,
    TYPE_INTEGER,
    TYPE_FASTCGI,
    TYPE_CONFIG
} data_type_t;

struct data_unset;

// Common header that every item struct starts with, so any item can be handled as a data_unset and
// reached through its own copy, free, reset, insert_dup and print functions.
#define DATA_UNSET                                                  \
    data_type_t type;                                               \
    buffer *key;                                                    \
    int is_index_key;                                               \
    struct data_unset *(*copy)(const struct data_unset *src);       \
    void (*free)(struct data_unset *p);                             \
    void (*reset)(struct data_unset *p);                            \
    int (*insert_dup)(struct data_unset *dst, struct data_unset *src); \
    void (*print)(const struct data_unset *p, int depth)

typedef struct data_unset {
    DATA_UNSET;
} data_unset;

// Keyed collection of items: data holds the item pointers, of which used out of size slots are
// filled.
typedef struct {
    data_unset **data;
    size_t *sorted;
    size_t used;
    size_t size;
    size_t unique_ndx;
    size_t next_power_of_2;
    // Non-zero for an array that only refers to items it does not own, such as the stack that
    // array_push fills.
    int is_weakref;
} array;

typedef struct {
    DATA_UNSET;
    buffer *value;
} data_string;

typedef struct {
    DATA_UNSET;
    int count;
} data_count;

typedef struct {
    DATA_UNSET;
    array *value;
} data_array;

typedef struct {
    DATA_UNSET;
    int value;
} data_integer;

typedef struct {
    DATA_UNSET;
    buffer *host;
    unsigned short port;
    time_t disable_ts;
    int is_disabled;
    size_t balance;
    int usage;
    int last_used_ndx;
} data_fastcgi;

// The request field or socket that a condition tests. COMP_LAST_ELEMENT is the count of the others
// and sizes connection.conditional_is_valid.
typedef enum {
    COMP_UNSET,
    COMP_SERVER_SOCKET,
    COMP_HTTP_URL,
    COMP_HTTP_HOST,
    COMP_HTTP_REFERER,
    COMP_HTTP_USER_AGENT,
    COMP_HTTP_LANGUAGE,
    COMP_HTTP_COOKIE,
    COMP_HTTP_REMOTE_IP,
    COMP_HTTP_QUERY_STRING,
    COMP_HTTP_SCHEME,
    COMP_HTTP_REQUEST_METHOD,
    COMP_LAST_ELEMENT
} comp_key_t;

// How a condition compares: equal, match, and the negation of each.
typedef enum {
    CONFIG_COND_UNSET,
    CONFIG_COND_EQ,
    CONFIG_COND_MATCH,
    CONFIG_COND_NE,
    CONFIG_COND_NOMATCH
} config_cond_t;

typedef enum {
    COND_RESULT_UNSET,
    COND_RESULT_FALSE,
    COND_RESULT_TRUE
} cond_result_t;

// One conditional block of the configuration: comp names the field it tests, and cond names the
// kind of comparison.
typedef struct data_config {
    DATA_UNSET;
    array *value;
    buffer *comp_key;
    comp_key_t comp;
    config_cond_t cond;
    buffer *op;
    int context_ndx;
    array *childs;
    struct data_config *parent;
    struct data_config *prev;
    struct data_config *next;
    buffer *string;
} data_config;

// Per-condition state that a connection keeps through connection.cond_cache; result is unset,
// false or true.
typedef struct {
    cond_result_t result;
    int patterncount;
    int matches[3 * 10];
    buffer *comp_value;
    comp_key_t comp_type;
} cond_cache_t;

data_string *data_string_init(void);
data_string *data_response_init(void);
data_count *data_count_init(void);
data_array *data_array_init(void);
data_integer *data_integer_init(void);
data_fastcgi *data_fastcgi_init(void);
data_config *data_config_init(void);

array *array_init(void);
array *array_init_array(const array *src);
void array_free(array *a);
void array_reset(array *a);
int array_insert_unique(array *a, data_unset *entry);
// Appends to a weak array used as a stack, whatever its key: the same item
// may stand in it twice (a block opened inside itself), and nothing is freed.
void array_push(array *a, data_unset *entry);
data_unset *array_pop(array *a);
int array_print(const array *a, int depth);
data_unset *array_get_unused_element(array *a, data_type_t t);
data_unset *array_get_element(const array *a, const char *key);
data_unset *array_replace(array *a, data_unset *du);
int array_set_key_value(array *a, const char *key, size_t key_len, const char *value, size_t val_len);
int array_get_index(const array *a, const char *key, size_t keylen, int *rndx);

// Prints the indentation of a configuration dump.
void array_print_indent(int depth);

// A set of nbits bits, stored in the 32-bit words of bits.
typedef struct {
    uint32_t *bits;
    size_t nbits;
} bitset;

bitset *bitset_init(size_t nbits);
void bitset_reset(bitset *set);
void bitset_free(bitset *set);
void bitset_clear_bit(bitset *set, size_t pos);
void bitset_set_bit(bitset *set, size_t pos);
int bitset_test_bit(bitset *set, size_t pos);

}  // extern "C"
