/*
 * Implements keyed containers of typed items: string, response header, count, array, integer,
 * fastcgi and config. Each init function fills in the item's copy, free, reset, insert_dup and
 * print pointers, and the array code reaches items only through these. An array keeps its items in
 * insertion order in `data`, plus a `sorted` index of data positions ordered by a caseless key
 * compare, which array_get_index binary-searches. array_insert_unique hands a duplicate key to the
 * existing item's insert_dup. Reset keeps items allocated past `used` so that
 * array_get_unused_element can reuse them. A small bitset follows at the end.
 */
#include "Web/httpd/array.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void *allocOrDie(size_t n)
{
    // calloc zeroes the block, and the init functions rely on this: used, size, data, is_weakref
    // and next all start at zero. On failure the error goes to log_failed_assert.
    void *p = calloc(1, n);
    if (p == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: ds");
    return p;
}

void *reallocOrDie(void *p, size_t n)
{
    // realloc keeps the old block when it fails, so the pointer is not overwritten before this
    // check.
    void *r = realloc(p, n);
    if (r == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: a->data");
    return r;
}

// ---- data_string / data_response ----

data_unset *stringCopy(const data_unset *s)
{
    const data_string *src = reinterpret_cast<const data_string *>(s);
    data_string *d = data_string_init();
    d->insert_dup = src->insert_dup;
    buffer_copy_string_buffer(d->key, src->key);
    buffer_copy_string_buffer(d->value, src->value);
    d->is_index_key = src->is_index_key;
    return reinterpret_cast<data_unset *>(d);
}

void stringFree(data_unset *d)
{
    data_string *ds = reinterpret_cast<data_string *>(d);
    buffer_free(ds->key);
    buffer_free(ds->value);
    free(d);
}

void stringReset(data_unset *d)
{
    data_string *ds = reinterpret_cast<data_string *>(d);
    buffer_reset(ds->key);
    buffer_reset(ds->value);
}

int stringInsertDup(data_unset *dst, data_unset *src)
{
    data_string *ds_dst = reinterpret_cast<data_string *>(dst);
    data_string *ds_src = reinterpret_cast<data_string *>(src);
    // A buffer's used count includes the terminator, so more than 1 means the value already holds
    // text. Example: merging "b" into "a" gives "a, b"; merging into an empty value just copies
    // "b".
    if (ds_dst->value->used > 1) {
        buffer_append_string_len(ds_dst->value, CONST_STR_LEN(", "));
        buffer_append_string_buffer(ds_dst->value, ds_src->value);
    } else {
        buffer_copy_string_buffer(ds_dst->value, ds_src->value);
    }
    // Every insert_dup takes ownership of src and frees it, so the caller must not touch src
    // afterwards.
    src->free(src);
    return 0;
}

// A repeated response header becomes a second header line.
int responseInsertDup(data_unset *dst, data_unset *src)
{
    data_string *ds_dst = reinterpret_cast<data_string *>(dst);
    data_string *ds_src = reinterpret_cast<data_string *>(src);
    // Example: an existing value "x" under key "Set-Cookie" that meets a new "y" becomes
    // "x\r\nSet-Cookie: y", so the key is repeated on a separate line.
    if (ds_dst->value->used > 1) {
        buffer_append_string_len(ds_dst->value, CONST_STR_LEN("\r\n"));
        buffer_append_string_buffer(ds_dst->value, ds_dst->key);
        buffer_append_string_len(ds_dst->value, CONST_STR_LEN(": "));
        buffer_append_string_buffer(ds_dst->value, ds_src->value);
    } else {
        buffer_copy_string_buffer(ds_dst->value, ds_src->value);
    }
    src->free(src);
    return 0;
}

void printQuoted(const buffer *b)
{
    putchar('"');
    // Stops before the terminator. Only double quotes are escaped.
    for (size_t i = 0; i + 1 < b->used; ++i) {
        if (b->ptr[i] == '"') putchar('\\');
        putchar(b->ptr[i]);
    }
    putchar('"');
}

void stringPrint(const data_unset *d, int depth)
{
    (void)depth;
    printQuoted(reinterpret_cast<const data_string *>(d)->value);
}

// ---- data_count ----

data_unset *countCopy(const data_unset *s)
{
    const data_count *src = reinterpret_cast<const data_count *>(s);
    data_count *d = data_count_init();
    buffer_copy_string_buffer(d->key, src->key);
    d->count = src->count;
    d->is_index_key = src->is_index_key;
    return reinterpret_cast<data_unset *>(d);
}

void countFree(data_unset *d)
{
    buffer_free(d->key);
    free(d);
}

void countReset(data_unset *d)
{
    buffer_reset(d->key);
    reinterpret_cast<data_count *>(d)->count = 0;
}

int countInsertDup(data_unset *dst, data_unset *src)
{
    // data_count_init starts each count at 1, so inserting the same key three times leaves a count
    // of 3.
    reinterpret_cast<data_count *>(dst)->count += reinterpret_cast<data_count *>(src)->count;
    src->free(src);
    return 0;
}

void countPrint(const data_unset *d, int depth)
{
    (void)depth;
    printf("count(%d)", reinterpret_cast<const data_count *>(d)->count);
}

// ---- data_array ----

data_unset *arrayCopy(const data_unset *s)
{
    const data_array *src = reinterpret_cast<const data_array *>(s);
    data_array *d = data_array_init();
    buffer_copy_string_buffer(d->key, src->key);
    // Frees the empty array that data_array_init made before putting the deep copy in its place.
    array_free(d->value);
    d->value = array_init_array(src->value);
    d->is_index_key = src->is_index_key;
    return reinterpret_cast<data_unset *>(d);
}

void arrayFree(data_unset *d)
{
    data_array *da = reinterpret_cast<data_array *>(d);
    buffer_free(da->key);
    array_free(da->value);
    free(d);
}

void arrayReset(data_unset *d)
{
    data_array *da = reinterpret_cast<data_array *>(d);
    buffer_reset(da->key);
    array_reset(da->value);
}

// Items whose merge keeps the old value: the new one is discarded.
int keepOldInsertDup(data_unset *dst, data_unset *src)
{
    (void)dst;
    // The first value for a key wins, and the later one is freed.
    src->free(src);
    return 0;
}

void arrayPrint(const data_unset *d, int depth)
{
    array_print(reinterpret_cast<const data_array *>(d)->value, depth);
}

// ---- data_integer ----

data_unset *integerCopy(const data_unset *s)
{
    const data_integer *src = reinterpret_cast<const data_integer *>(s);
    data_integer *d = data_integer_init();
    buffer_copy_string_buffer(d->key, src->key);
    d->value = src->value;
    d->is_index_key = src->is_index_key;
    return reinterpret_cast<data_unset *>(d);
}

void integerFree(data_unset *d)
{
    buffer_free(d->key);
    free(d);
}

void integerReset(data_unset *d)
{
    buffer_reset(d->key);
    reinterpret_cast<data_integer *>(d)->value = 0;
}

void integerPrint(const data_unset *d, int depth)
{
    (void)depth;
    printf("%d", reinterpret_cast<const data_integer *>(d)->value);
}

// ---- data_fastcgi ----

data_unset *fastcgiCopy(const data_unset *s)
{
    const data_fastcgi *src = reinterpret_cast<const data_fastcgi *>(s);
    data_fastcgi *d = data_fastcgi_init();
    buffer_copy_string_buffer(d->key, src->key);
    buffer_copy_string_buffer(d->host, src->host);
    d->port = src->port;
    d->is_index_key = src->is_index_key;
    return reinterpret_cast<data_unset *>(d);
}

void fastcgiFree(data_unset *d)
{
    data_fastcgi *df = reinterpret_cast<data_fastcgi *>(d);
    buffer_free(df->key);
    buffer_free(df->host);
    free(d);
}

void fastcgiReset(data_unset *d)
{
    data_fastcgi *df = reinterpret_cast<data_fastcgi *>(d);
    buffer_reset(df->key);
    buffer_reset(df->host);
}

void fastcgiPrint(const data_unset *d, int depth)
{
    (void)depth;
    const data_fastcgi *df = reinterpret_cast<const data_fastcgi *>(d);
    printf("fastcgi(%s)", df->host->used ? df->host->ptr : "");
}

// ---- data_config ----

data_unset *configCopy(const data_unset *s)
{
    const data_config *src = reinterpret_cast<const data_config *>(s);
    data_config *d = data_config_init();
    buffer_copy_string_buffer(d->key, src->key);
    buffer_copy_string_buffer(d->comp_key, src->comp_key);
    buffer_copy_string_buffer(d->op, src->op);
    buffer_copy_string_buffer(d->string, src->string);
    array_free(d->value);
    d->value = array_init_array(src->value);
    d->comp = src->comp;
    d->cond = src->cond;
    d->context_ndx = src->context_ndx;
    d->is_index_key = src->is_index_key;
    return reinterpret_cast<data_unset *>(d);
}

void configFree(data_unset *d)
{
    data_config *dc = reinterpret_cast<data_config *>(d);
    buffer_free(dc->key);
    buffer_free(dc->op);
    buffer_free(dc->comp_key);
    buffer_free(dc->string);
    array_free(dc->value);
    // childs is a weak reference (see data_config_init), so array_free releases only its slot
    // arrays and not the child items.
    array_free(dc->childs);
    free(d);
}

void configReset(data_unset *d)
{
    data_config *dc = reinterpret_cast<data_config *>(d);
    buffer_reset(dc->key);
    // Clears only the key and the value array; comp_key, op, string and childs are left as they
    // are.
    array_reset(dc->value);
}

void configPrint(const data_unset *d, int depth)
{
    const data_config *dc = reinterpret_cast<const data_config *>(d);
    // Context 0 prints as a plain "config" block. Other contexts print their condition as
    // $comp_key op "string", and an else chain follows through `next`.
    if (dc->context_ndx == 0) {
        printf("config {\n");
    } else {
        printf("$%s %s \"%s\" {\n", dc->comp_key->used ? dc->comp_key->ptr : "",
               dc->op->used ? dc->op->ptr : "", dc->string->used ? dc->string->ptr : "");
    }
    array_print(dc->value, depth + 1);
    for (size_t i = 0; i < dc->childs->used; ++i) {
        array_print_indent(depth + 1);
        dc->childs->data[i]->print(dc->childs->data[i], depth + 1);
        putchar('\n');
    }
    array_print_indent(depth);
    putchar('}');
    if (dc->next != nullptr) {
        printf(" else ");
        dc->next->print(reinterpret_cast<const data_unset *>(dc->next), depth);
    }
}

template <typename T>
T *makeItem(data_type_t type)
{
    // Only type and key are set here; every other field is zero from calloc until the caller fills
    // it in.
    T *d = static_cast<T *>(allocOrDie(sizeof(T)));
    d->type = type;
    d->key = buffer_init();
    return d;
}

}  // namespace

extern "C" {

data_string *data_string_init(void)
{
    data_string *ds = makeItem<data_string>(TYPE_STRING);
    ds->value = buffer_init();
    ds->copy = stringCopy;
    ds->free = stringFree;
    ds->reset = stringReset;
    ds->insert_dup = stringInsertDup;
    ds->print = stringPrint;
    return ds;
}

data_string *data_response_init(void)
{
    data_string *ds = data_string_init();
    // The same as a string item, except that a duplicate key becomes an extra header line instead
    // of a comma list.
    ds->insert_dup = responseInsertDup;
    return ds;
}

data_count *data_count_init(void)
{
    data_count *d = makeItem<data_count>(TYPE_COUNT);
    d->count = 1;
    d->copy = countCopy;
    d->free = countFree;
    d->reset = countReset;
    d->insert_dup = countInsertDup;
    d->print = countPrint;
    return d;
}

data_array *data_array_init(void)
{
    data_array *d = makeItem<data_array>(TYPE_ARRAY);
    d->value = array_init();
    d->copy = arrayCopy;
    d->free = arrayFree;
    d->reset = arrayReset;
    d->insert_dup = keepOldInsertDup;
    d->print = arrayPrint;
    return d;
}

data_integer *data_integer_init(void)
{
    data_integer *d = makeItem<data_integer>(TYPE_INTEGER);
    d->copy = integerCopy;
    d->free = integerFree;
    d->reset = integerReset;
    d->insert_dup = keepOldInsertDup;
    d->print = integerPrint;
    return d;
}

data_fastcgi *data_fastcgi_init(void)
{
    data_fastcgi *d = makeItem<data_fastcgi>(TYPE_FASTCGI);
    d->host = buffer_init();
    d->copy = fastcgiCopy;
    d->free = fastcgiFree;
    d->reset = fastcgiReset;
    d->insert_dup = keepOldInsertDup;
    d->print = fastcgiPrint;
    return d;
}

data_config *data_config_init(void)
{
    data_config *d = makeItem<data_config>(TYPE_CONFIG);
    d->value = array_init();
    d->comp_key = buffer_init();
    d->op = buffer_init();
    d->string = buffer_init();
    d->childs = array_init();
    // Marks childs as not owning its items, so array_free and array_reset leave the child configs
    // alive.
    d->childs->is_weakref = 1;
    d->copy = configCopy;
    d->free = configFree;
    d->reset = configReset;
    d->insert_dup = keepOldInsertDup;
    d->print = configPrint;
    return d;
}

array *array_init(void)
{
    array *a = static_cast<array *>(allocOrDie(sizeof(array)));
    // Holds the smallest power of two that is not below `used`; appendAt keeps it that way.
    a->next_power_of_2 = 1;
    return a;
}

array *array_init_array(const array *src)
{
    array *a = array_init();
    a->used = src->used;
    a->size = src->size;
    a->next_power_of_2 = src->next_power_of_2;
    a->unique_ndx = src->unique_ndx;
    // A source with size 0 leaves data and sorted null, and the loop below does not run.
    if (src->size > 0) {
        a->data = static_cast<data_unset **>(allocOrDie(sizeof(*a->data) * src->size));
        a->sorted = static_cast<size_t *>(allocOrDie(sizeof(*a->sorted) * src->size));
    }
    for (size_t i = 0; i < src->size; ++i) {
        // Each item in use is deep-copied through its own copy function. Spare slots past `used`
        // become null, so the copy has no reusable spares, while `sorted` is copied as it stands.
        a->data[i] = (i < src->used && src->data[i] != nullptr) ? src->data[i]->copy(src->data[i]) : nullptr;
        a->sorted[i] = src->sorted[i];
    }
    return a;
}

void array_free(array *a)
{
    if (a == nullptr) return;
    // A weak array does not own its items. An owning array frees every slot up to size, which
    // includes spares past `used`.
    if (!a->is_weakref) {
        for (size_t i = 0; i < a->size; ++i)
            if (a->data[i] != nullptr) a->data[i]->free(a->data[i]);
    }
    free(a->data);
    free(a->sorted);
    free(a);
}

void array_reset(array *a)
{
    if (a == nullptr) return;
    if (!a->is_weakref) {
        // Items are reset rather than freed, so they stay in their slots past the new `used`,
        // ready for array_get_unused_element.
        for (size_t i = 0; i < a->used; ++i) a->data[i]->reset(a->data[i]);
    }
    a->used = 0;
    a->unique_ndx = 0;
    a->next_power_of_2 = 1;
}

data_unset *array_pop(array *a)
{
    // Takes the last item in insertion order; the caller then owns it.
    force_assert(a->used != 0);
    a->used--;
    data_unset *du = a->data[a->used];
    // Keep `sorted` consistent: drop the index that pointed at the popped slot.
    for (size_t i = 0; i <= a->used; ++i) {
        if (a->sorted[i] == a->used) {
            memmove(a->sorted + i, a->sorted + i + 1, (a->used - i) * sizeof(*a->sorted));
            break;
        }
    }
    a->data[a->used] = nullptr;
    return du;
}

// Binary search over the sorted index. Returns the data index or -1 and, in
// *rndx, the position in `sorted` where the key belongs.
int array_get_index(const array *a, const char *key, size_t keylen, int *rndx)
{
    if (key == nullptr) return -1;
    // keylen counts the terminator, as buffer used does; 0 is treated as an empty key.
    size_t klen = keylen > 0 ? keylen - 1 : 0;
    size_t lo = 0;
    size_t hi = a->used;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const data_unset *du = a->data[a->sorted[mid]];
        // The compare ignores case, so "Host" and "host" find the same item.
        int cmp = buffer_caseless_compare(key, klen, du->key->ptr, du->key->used ? du->key->used - 1 : 0);
        if (cmp == 0) {
            if (rndx) *rndx = static_cast<int>(mid);
            return static_cast<int>(a->sorted[mid]);
        }
        if (cmp < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    // On a miss, lo is where the key belongs. Example: sorted keys "a","c","e" and a search for
    // "d" give rndx 2 and a return of -1.
    if (rndx) *rndx = static_cast<int>(lo);
    return -1;
}

data_unset *array_get_element(const array *a, const char *key)
{
    if (a == nullptr || key == nullptr) return nullptr;
    // Adds 1 to follow the convention that a length counts the terminator.
    int ndx = array_get_index(a, key, strlen(key) + 1, nullptr);
    return ndx >= 0 ? a->data[ndx] : nullptr;
}

data_unset *array_get_unused_element(array *a, data_type_t t)
{
    if (a->size == 0) return nullptr;
    if (a->used == a->size) return nullptr;
    // Looks past `used` for a spare item of type t. It moves whatever sat at data[used] into the
    // spare's slot and nulls data[used], so appendAt stores the reused item there without freeing
    // anything. Example: used 2, with a string spare at data[4], leaves data[4] holding the old
    // data[2] and data[2] null.
    for (size_t i = a->used; i < a->size; ++i) {
        data_unset *ds = a->data[i];
        if (ds != nullptr && ds->type == t) {
            a->data[i] = a->data[a->used];
            a->data[a->used] = nullptr;
            return ds;
        }
    }
    return nullptr;
}

int array_set_key_value(array *a, const char *key, size_t key_len, const char *value, size_t val_len)
{
    // key_len excludes the terminator, hence the added 1.
    int ndx = array_get_index(a, key, key_len + 1, nullptr);
    if (ndx >= 0) {
        data_string *ds = reinterpret_cast<data_string *>(a->data[ndx]);
        // An existing item of another type is left unchanged, and 0 is still returned.
        if (ds->type == TYPE_STRING) buffer_copy_string_len(ds->value, value, val_len);
        return 0;
    }
    data_string *ds = reinterpret_cast<data_string *>(array_get_unused_element(a, TYPE_STRING));
    if (ds == nullptr) ds = data_string_init();
    buffer_copy_string_len(ds->key, key, key_len);
    buffer_copy_string_len(ds->value, value, val_len);
    array_insert_unique(a, reinterpret_cast<data_unset *>(ds));
    return 0;
}

data_unset *array_replace(array *a, data_unset *du)
{
    force_assert(du != nullptr);
    int ndx = array_get_index(a, du->key->ptr, du->key->used, nullptr);
    // A new key returns null. Otherwise the old item is returned for the caller to free, and the
    // array keeps du.
    if (ndx == -1) {
        array_insert_unique(a, du);
        return nullptr;
    }
    data_unset *old = a->data[ndx];
    a->data[ndx] = du;
    return old;
}

namespace {

// Stores `str` in the next slot and its index at `pos` of the sorted order.
void appendAt(array *a, data_unset *str, size_t pos)
{
    // Growth is in steps of 16 slots. realloc does not zero memory, so the new slots are nulled by
    // hand to mark them free of spares.
    if (a->size == 0) {
        a->size = 16;
        a->data = static_cast<data_unset **>(allocOrDie(sizeof(*a->data) * a->size));
        a->sorted = static_cast<size_t *>(allocOrDie(sizeof(*a->sorted) * a->size));
    } else if (a->size == a->used) {
        size_t n = a->size + 16;
        a->data = static_cast<data_unset **>(reallocOrDie(a->data, sizeof(*a->data) * n));
        a->sorted = static_cast<size_t *>(reallocOrDie(a->sorted, sizeof(*a->sorted) * n));
        for (size_t i = a->size; i < n; ++i) a->data[i] = nullptr;
        a->size = n;
    }
    size_t ndx = a->used;
    // An owning array frees a spare still sitting in the target slot, so it does not leak when
    // overwritten.
    if (a->data[ndx] != nullptr && !a->is_weakref) a->data[ndx]->free(a->data[ndx]);
    a->data[ndx] = str;
    // Example: going from used 2 to 3 doubles the value from 2 to 4, and going from 3 to 4 leaves
    // it at 4.
    if (a->used + 1 > a->next_power_of_2 || a->used == a->next_power_of_2) a->next_power_of_2 <<= 1;
    a->used++;
    // Shifts sorted entries from pos up by one. Example: [2,0,1] with pos 1 and new position 3
    // becomes [2,3,0,1].
    memmove(a->sorted + pos + 1, a->sorted + pos, (a->used - 1 - pos) * sizeof(*a->sorted));
    a->sorted[pos] = ndx;
}

}  // namespace

int array_insert_unique(array *a, data_unset *str)
{
    // Items without a key, and index keys coming in from another array, get the next unique_ndx as
    // a decimal key, so list-style arrays hold "0","1","2". Those sort as strings ("10" before
    // "2"), while `data` keeps insertion order.
    if (str->key->used == 0 || str->is_index_key) {
        buffer_copy_long(str->key, static_cast<long>(a->unique_ndx));
        str->is_index_key = 1;
        a->unique_ndx++;
    }
    int pos = 0;
    int ndx = array_get_index(a, str->key->ptr, str->key->used, &pos);
    if (ndx != -1) {
        data_unset *old = a->data[ndx];
        // A duplicate key with a different item type deliberately stops the process.
        if (old->type != str->type) SEGFAULT();
        // The existing item keeps its place and absorbs or frees str, so str is no longer the
        // caller's.
        old->insert_dup(old, str);
        return 0;
    }
    appendAt(a, str, static_cast<size_t>(pos));
    return 0;
}

void array_push(array *a, data_unset *str)
{
    // Only for weak arrays. No duplicate check is made, so the same key can appear twice; the new
    // item goes where the search would place it.
    force_assert(a->is_weakref);
    int pos = 0;
    array_get_index(a, str->key->ptr, str->key->used, &pos);
    appendAt(a, str, static_cast<size_t>(pos));
}

void array_print_indent(int depth)
{
    for (int i = 0; i < depth; ++i) printf("    ");
}

int array_print(const array *a, int depth)
{
    bool allIndex = true;
    // Keys are printed only when at least one item has a real key; pure lists print values alone.
    for (size_t i = 0; i < a->used; ++i)
        if (!a->data[i]->is_index_key) allIndex = false;
    if (a->used == 0) {
        printf("()");
        return 0;
    }
    printf("(\n");
    // Walks `data`, so the output follows insertion order rather than key order.
    for (size_t i = 0; i < a->used; ++i) {
        data_unset *du = a->data[i];
        array_print_indent(depth + 1);
        if (!allIndex) {
            printQuoted(du->key);
            printf(" => ");
        }
        du->print(du, depth + 1);
        printf(",\n");
    }
    array_print_indent(depth);
    printf(")");
    return 0;
}

bitset *bitset_init(size_t nbits)
{
    bitset *set = static_cast<bitset *>(allocOrDie(sizeof(bitset)));
    // Rounds up to whole 32-bit words. Example: 33 bits take 2 words, and bit 32 is bit 0 of word
    // 1. At least one word is allocated even for 0 bits.
    size_t words = (nbits + 31) / 32;
    set->bits = static_cast<uint32_t *>(allocOrDie((words ? words : 1) * sizeof(uint32_t)));
    set->nbits = nbits;
    return set;
}

void bitset_reset(bitset *set)
{
    // Clears the rounded-up word count, which for 0 bits is nothing.
    memset(set->bits, 0, ((set->nbits + 31) / 32) * sizeof(uint32_t));
}

void bitset_free(bitset *set)
{
    if (set == nullptr) return;
    free(set->bits);
    free(set);
}

void bitset_clear_bit(bitset *set, size_t pos)
{
    force_assert(pos < set->nbits);
    // pos / 32 picks the word and pos % 32 the bit. Example: pos 40 is bit 8 of word 1.
    set->bits[pos / 32] &= ~(1u << (pos % 32));
}

void bitset_set_bit(bitset *set, size_t pos)
{
    force_assert(pos < set->nbits);
    set->bits[pos / 32] |= 1u << (pos % 32);
}

int bitset_test_bit(bitset *set, size_t pos)
{
    force_assert(pos < set->nbits);
    return (set->bits[pos / 32] >> (pos % 32)) & 1u;
}

}  // extern "C"
