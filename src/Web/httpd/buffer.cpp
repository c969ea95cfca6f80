/*
 * Growable byte and text buffers. A text buffer counts its terminating NUL in used, so an empty
 * text has used 1, while a buffer never written has used 0 and no storage. Copies go through
 * buffer_prepare_copy, which may drop the old contents; appends go through buffer_prepare_append,
 * which keeps them and grows in 64-byte steps. Any failed allocation ends the process through
 * log_failed_assert, so no caller sees a null pointer. Built on these are number and hex
 * formatting, table-driven encoding for URIs, HTML, XML and header values, in-place URL decoding,
 * path simplification, comparisons and a growable array of reusable buffers.
 */
#include "Web/httpd/buffer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>


namespace {

const char kHexChars[] = "0123456789abcdef";

// Allocations come in whole 64-byte pieces with at least one spare byte, so
// that appending a terminator never needs another allocation.
size_t roundedSize(size_t n)
{
    // Examples: 0 gives 64, 63 gives 64 (one spare byte), 64 gives 128 and 100 gives 128.
    return (n / 64) * 64 + 64;
}

void *checkedRealloc(void *p, size_t n)
{
    void *r = realloc(p, n);
    // log_failed_assert aborts, so a failed realloc never returns here.
    if (r == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: b->ptr");
    return r;
}

// Text buffers keep their terminator; a buffer never written counts an empty text first.
void countEmptyText(buffer *b)
{
    // From here on ptr[used - 1] is the terminator position that an append writes over first.
    if (b->used == 0) b->used = 1;
}

}  // namespace

extern "C" {

void log_failed_assert(const char *filename, unsigned int line, const char *msg)
{
    // The message has the form "file.line: msg" and is flushed before abort so it reaches the
    // stream.
    fprintf(stderr, "%s.%u: %s\n", filename, line, msg);
    fflush(stderr);
    abort();
}

buffer *buffer_init(void)
{
    // calloc leaves ptr null and used and size zero: the buffer holds nothing and owns no storage.
    buffer *b = static_cast<buffer *>(calloc(1, sizeof(buffer)));
    if (b == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: b");
    return b;
}

buffer *buffer_init_string(const char *str)
{
    buffer *b = buffer_init();
    buffer_copy_string(b, str);
    return b;
}

buffer *buffer_init_buffer(const buffer *src)
{
    buffer *b = buffer_init();
    buffer_copy_string_buffer(b, src);
    return b;
}

void buffer_free(buffer *b)
{
    if (b == nullptr) return;
    free(b->ptr);
    free(b);
}

void buffer_reset(buffer *b)
{
    if (b == nullptr) return;
    // Storage above the reuse limit is given back; smaller storage is kept and only emptied, so
    // the next write can reuse it.
    if (b->size > BUFFER_MAX_REUSE_SIZE) {
        free(b->ptr);
        b->ptr = nullptr;
        b->size = 0;
    } else if (b->size > 0) {
        b->ptr[0] = '\0';
    }
    b->used = 0;
}

int buffer_prepare_copy(buffer *b, size_t size)
{
    if (b == nullptr) return -1;
    // The old contents are not kept: storage that is too small is freed before the new block is
    // taken. A buffer with no storage gets 64 bytes even when size is 0.
    if (b->size == 0 || b->size < size) {
        free(b->ptr);
        b->size = roundedSize(size);
        b->ptr = static_cast<char *>(malloc(b->size));
        if (b->ptr == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: b->ptr");
    }
    b->used = 0;
    return 0;
}

int buffer_prepare_append(buffer *b, size_t size)
{
    if (b == nullptr) return -1;
    if (b->size == 0) {
        // A buffer never written may already count the terminator of an empty text.
        b->size = roundedSize(b->used + size);
        b->ptr = static_cast<char *>(malloc(b->size));
        if (b->ptr == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: b->ptr");
        if (b->used > 0) b->ptr[0] = '\0';
    } else if (b->size < b->used + size) {
        // Growth is counted from the current size, not from used. For example, size 64, used 60
        // and 10 more bytes gives roundedSize(74) = 128.
        b->size = roundedSize(b->size + size);
        b->ptr = static_cast<char *>(checkedRealloc(b->ptr, b->size));
    }
    return 0;
}

int buffer_copy_string_len(buffer *b, const char *s, size_t s_len)
{
    if (b == nullptr || s == nullptr) return -1;
    buffer_prepare_copy(b, s_len + 1);
    if (s_len > 0) memmove(b->ptr, s, s_len);
    b->ptr[s_len] = '\0';
    // used includes the terminator, so "abc" gives used 4.
    b->used = s_len + 1;
    return 0;
}

int buffer_copy_string(buffer *b, const char *s)
{
    if (s == nullptr) return -1;
    return buffer_copy_string_len(b, s, strlen(s));
}

int buffer_copy_string_buffer(buffer *b, const buffer *src)
{
    if (b == nullptr || src == nullptr) return -1;
    // An empty source (used 0) leaves b empty as well, rather than holding "".
    if (src->used == 0) {
        buffer_reset(b);
        return 0;
    }
    return buffer_copy_string_len(b, src->ptr, src->used - 1);
}

int buffer_copy_memory(buffer *b, const char *s, size_t s_len)
{
    if (b == nullptr || s == nullptr) return -1;
    // Raw bytes: no terminator is added, and used counts only the copied bytes.
    b->used = 0;
    return buffer_append_memory(b, s, s_len);
}

int buffer_append_memory(buffer *b, const char *s, size_t s_len)
{
    if (b == nullptr || s == nullptr) return -1;
    if (s_len == 0) return 0;
    buffer_prepare_append(b, s_len);
    memcpy(b->ptr + b->used, s, s_len);
    b->used += s_len;
    return 0;
}

int buffer_append_string_len(buffer *b, const char *s, size_t s_len)
{
    if (b == nullptr || s == nullptr) return -1;
    if (s_len == 0) return 0;
    countEmptyText(b);
    buffer_prepare_append(b, s_len);
    // The copy starts at the old terminator and a new one follows it. For example, "ab" (used 3)
    // plus "cd" writes from index 2, gives used 5 and puts '\0' at ptr[4].
    memcpy(b->ptr + b->used - 1, s, s_len);
    b->used += s_len;
    b->ptr[b->used - 1] = '\0';
    return 0;
}

int buffer_append_string(buffer *b, const char *s)
{
    if (s == nullptr) return -1;
    return buffer_append_string_len(b, s, strlen(s));
}

int buffer_append_string_buffer(buffer *b, const buffer *src)
{
    if (b == nullptr || src == nullptr) return -1;
    if (src->used == 0) return 0;
    return buffer_append_string_len(b, src->ptr, src->used - 1);
}

int buffer_append_string_rfill(buffer *b, const char *s, size_t maxlen)
{
    if (b == nullptr || s == nullptr) return -1;
    size_t len = strlen(s);
    // Text longer than maxlen is cut, and shorter text is padded with spaces: "ab" with maxlen 5
    // appends "ab   ".
    if (len > maxlen) len = maxlen;
    countEmptyText(b);
    buffer_prepare_append(b, maxlen);
    memcpy(b->ptr + b->used - 1, s, len);
    if (maxlen > len) memset(b->ptr + b->used - 1 + len, ' ', maxlen - len);
    b->used += maxlen;
    b->ptr[b->used - 1] = '\0';
    return 0;
}

int LI_ltostr(char *buf, long val)
{
    char tmp[32];
    // The magnitude is taken in unsigned arithmetic, so the most negative long still fits. Digits
    // are collected lowest first and then reversed: -42 gives "-42" and returns 3.
    unsigned long u = val < 0 ? 0UL - static_cast<unsigned long>(val) : static_cast<unsigned long>(val);
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    int len = 0;
    if (val < 0) buf[len++] = '-';
    while (n > 0) buf[len++] = tmp[--n];
    buf[len] = '\0';
    return len;
}

int buffer_append_long(buffer *b, long val)
{
    if (b == nullptr) return -1;
    char tmp[32];
    countEmptyText(b);
    buffer_prepare_append(b, 32);
    int len = LI_ltostr(tmp, val);
    return buffer_append_string_len(b, tmp, static_cast<size_t>(len));
}

int buffer_copy_long(buffer *b, long val)
{
    if (b == nullptr) return -1;
    // Setting used to 0 makes the append start a new text in place of the old one.
    b->used = 0;
    return buffer_append_long(b, val);
}

int buffer_append_long_hex(buffer *b, unsigned long val)
{
    if (b == nullptr) return -1;
    char tmp[2 * sizeof(unsigned long) + 2];
    int n = 0;
    unsigned long v = val;
    do {
        tmp[n++] = kHexChars[v & 0xF];
        v >>= 4;
    } while (v != 0);
    // An odd digit count gets a leading '0', so the output always has whole bytes: 0xABC gives
    // "0abc" and 0 gives "00".
    if (n % 2 != 0) tmp[n++] = '0';
    char out[sizeof tmp];
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return buffer_append_string_len(b, out, static_cast<size_t>(n));
}

int buffer_copy_string_hex(buffer *b, const char *in, size_t in_len)
{
    if (b == nullptr || in == nullptr) return -1;
    // Each byte becomes two lowercase hex digits, so "\x1f" gives "1f"; used is twice the input
    // length plus the terminator.
    buffer_prepare_copy(b, in_len * 2 + 1);
    for (size_t i = 0; i < in_len; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        b->ptr[2 * i] = kHexChars[c >> 4];
        b->ptr[2 * i + 1] = kHexChars[c & 0xF];
    }
    b->ptr[in_len * 2] = '\0';
    b->used = in_len * 2 + 1;
    return 0;
}

char int2hex(char c)
{
    // Only the low four bits count: 0x3A gives 'a'.
    return kHexChars[c & 0x0F];
}

char hex2int(unsigned char c)
{
    if (c >= '0' && c <= '9') return static_cast<char>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<char>(c - 'A' + 10);
    // 0xFF marks a byte that is not a hex digit; the decoder compares against it.
    return static_cast<char>(0xFF);
}

int light_isdigit(int c) { return c >= '0' && c <= '9'; }
int light_isxdigit(int c) { return light_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int light_isalpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int light_isalnum(int c) { return light_isdigit(c) || light_isalpha(c); }

}  // extern "C"

namespace {

// One table per encoding: non-zero marks a byte that is encoded.
struct EncodingMaps {
    char relUri[256];
    char relUriPart[256];
    char html[256];
    char minimalXml[256];
    char http_header[256];
    EncodingMaps()
    {
        memset(this, 0, sizeof *this);
        const char *uriSpecial = "\"#$%&'+,:;<=>?@[\\]^`{|}~";
        for (int c = 0; c < 256; ++c) {
            bool ctlOrHigh = c <= 0x20 || c >= 0x7F;
            // The c != 0 test is needed because strchr also finds the string's own terminator when
            // searching for 0.
            relUri[c] = (ctlOrHigh || (c != 0 && strchr(uriSpecial, c) != nullptr)) ? 1 : 0;
            // Same bytes as relUri, plus '/'.
            relUriPart[c] = (relUri[c] || c == '/') ? 1 : 0;
            bool markup = c == '&' || c == '<' || c == '>';
            // Control bytes below space, the three markup characters and every byte from 0x7F up
            // are encoded; space and quotes pass unchanged.
            html[c] = (c < 0x20 || markup || c >= 0x7F) ? 1 : 0;
            // Unlike html, bytes above 0x7F pass unchanged; only the markup characters, control
            // bytes and 0x7F are encoded.
            minimalXml[c] = (c < 0x20 || markup || c == 0x7F) ? 1 : 0;
            // Only newline is marked; the encoder puts a tab after it.
            http_header[c] = c == '\n' ? 1 : 0;
        }
    }
};

const EncodingMaps &maps()
{
    // Built on the first call only; C++ runs the initialization of a function-local static once,
    // even with several threads.
    static const EncodingMaps m;
    return m;
}

}  // namespace

extern "C" {

int buffer_append_string_encoded(buffer *b, const char *s, size_t s_len, buffer_encoding_t encoding)
{
    if (b == nullptr || s == nullptr) return -1;
    const char *map = nullptr;
    switch (encoding) {
    case ENCODING_REL_URI: map = maps().relUri; break;
    case ENCODING_REL_URI_PART: map = maps().relUriPart; break;
    case ENCODING_HTML: map = maps().html; break;
    case ENCODING_MINIMAL_XML: map = maps().minimalXml; break;
    case ENCODING_HEX: map = nullptr; break;
    case ENCODING_HTTP_HEADER: map = maps().http_header; break;
    case ENCODING_UNSET: break;
    }
    if (encoding == ENCODING_UNSET) log_failed_assert(__FILE__, __LINE__, "assertion failed: map != NULL");
    // The target must be never written or end in its terminator, because output starts at ptr[used
    // - 1].
    if (b->used > 0 && b->ptr[b->used - 1] != '\0')
        log_failed_assert(__FILE__, __LINE__, "assertion failed: b->ptr[b->used - 1] == '\\0'");
    if (s_len == 0) return 0;

    // Room for the longest form of every byte (&#xHH;), written in place.
    if (b->used == 0) buffer_copy_string_len(b, "", 0);
    // The longest form of a byte is six characters (&#xHH;), so this one reservation covers any
    // input and output is written straight into place.
    buffer_prepare_append(b, s_len * 6);
    char *out = b->ptr + b->used - 1;
    for (size_t i = 0; i < s_len; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Hex encoding marks every byte and does not consult a table.
        bool marked = encoding == ENCODING_HEX || map[c] != 0;
        if (!marked) {
            *out++ = static_cast<char>(c);
            continue;
        }
        switch (encoding) {
        case ENCODING_REL_URI:
        case ENCODING_REL_URI_PART:
            *out++ = '%';
            *out++ = kHexChars[c >> 4];
            *out++ = kHexChars[c & 0xF];
            break;
        case ENCODING_HTML:
        case ENCODING_MINIMAL_XML:
            *out++ = '&';
            *out++ = '#';
            *out++ = 'x';
            *out++ = kHexChars[c >> 4];
            *out++ = kHexChars[c & 0xF];
            *out++ = ';';
            break;
        case ENCODING_HEX:
            *out++ = kHexChars[c >> 4];
            *out++ = kHexChars[c & 0xF];
            break;
        case ENCODING_HTTP_HEADER:
            *out++ = static_cast<char>(c);
            *out++ = '\t';
            break;
        case ENCODING_UNSET:
            break;
        }
    }
    *out = '\0';
    // used is recomputed from the write position, counting the terminator placed just before.
    b->used = static_cast<size_t>(out - b->ptr) + 1;
    return 0;
}

}  // extern "C"

namespace {

int urldecodeInternal(buffer *b, bool isQuery)
{
    if (b == nullptr) return -1;
    if (b->used == 0 || b->ptr == nullptr) return 0;
    char *src = b->ptr;
    char *dst = b->ptr;
    char *end = b->ptr + b->used;
    // Decoding stops at the first NUL, and the result is written over the input.
    while (src < end && *src != '\0') {
        // Only the query form turns '+' into a space; paths keep '+'.
        if (isQuery && *src == '+') {
            *dst = ' ';
        } else if (*src == '%' && src + 2 < end && hex2int(static_cast<unsigned char>(src[1])) != static_cast<char>(0xFF) &&
                   hex2int(static_cast<unsigned char>(src[2])) != static_cast<char>(0xFF)) {
            int hi = hex2int(static_cast<unsigned char>(src[1]));
            int lo = hex2int(static_cast<unsigned char>(src[2]));
            // "%41" gives 'A'; "%0a" gives '_' because of the next line.
            int v = (hi << 4) | lo;
            // Control bytes never reach file names or the log.
            *dst = (v < 32 || v == 127) ? '_' : static_cast<char>(v);
            // Three input bytes give one output byte, so dst never passes src and the work can
            // stay in place.
            src += 2;
        } else {
            *dst = *src;
        }
        ++src;
        ++dst;
    }
    *dst = '\0';
    b->used = static_cast<size_t>(dst - b->ptr) + 1;
    return 0;
}

}  // namespace

extern "C" {

int buffer_urldecode_path(buffer *b) { return urldecodeInternal(b, false); }
int buffer_urldecode_query(buffer *b) { return urldecodeInternal(b, true); }

int buffer_path_simplify(buffer *dest, buffer *src)
{
    if (dest == nullptr || src == nullptr) return -1;
    const char *in = src->ptr;
    // The length stops at the first NUL inside the used bytes. Leading spaces are skipped next.
    size_t n = (src->used > 0 && src->ptr != nullptr) ? strnlen(src->ptr, src->used - 1) : 0;
    size_t i = 0;
    while (i < n && in[i] == ' ') ++i;

    // The result is built segment by segment, each followed by '/': "." and
    // ".." never reach a file name and ".." never climbs above the root. A
    // simplification in place goes through the thread's scratch buffer.
    static thread_local buffer t_scratch;
    buffer *outBuf = dest == src ? &t_scratch : dest;
    buffer_prepare_copy(outBuf, n - i + 2);
    char *out = outBuf->ptr;
    size_t len = 0;
    // The result always starts with '/', even when the input does not: "a/b" gives "/a/b".
    out[len++] = '/';
    bool trailingSlash = false;
    // For example, "/a/./b/../c" builds "/a/", skips ".", adds "b/", and ".." removes it; "c/"
    // follows, and dropping the final '/' gives "/a/c". pos runs up to n so that a last segment
    // without a slash is handled.
    for (size_t pos = i; pos <= n;) {
        size_t next = pos;
        while (next < n && in[next] != '/') ++next;
        size_t segLen = next - pos;
        bool last = next >= n;
        // Empty segments from "//" are dropped; an empty last segment means the input ended in
        // '/'.
        if (segLen == 0) {
            if (last) trailingSlash = true;
        } else if (segLen == 1 && in[pos] == '.') {
            trailingSlash = last;
        } else if (segLen == 2 && in[pos] == '.' && in[pos + 1] == '.') {
            // At the root ".." does nothing, so "/../x" gives "/x".
            if (len > 1) {
                // This removes the '/' after the last kept segment and then backs up to the '/'
                // before it.
                len -= 1;
                while (len > 1 && out[len - 1] != '/') --len;
            }
            trailingSlash = last;
        } else {
            memcpy(out + len, in + pos, segLen);
            len += segLen;
            out[len++] = '/';
            trailingSlash = false;
        }
        pos = next + 1;
    }
    // A final '/' is kept only when the input ended in one: "/a/" stays "/a/", "/a" drops the
    // appended slash, and "/" stays "/".
    if (len > 1 && !trailingSlash) --len;
    out[len] = '\0';
    outBuf->used = len + 1;
    // For an in-place call the result built in the scratch buffer is copied back into the source
    // buffer.
    if (outBuf != dest) {
        buffer_copy_string_len(dest, out, len);
        buffer_free(outBuf);
    }
    return 0;
}

char *buffer_search_string_len(buffer *b, const char *needle, size_t len)
{
    if (b == nullptr || needle == nullptr || b->used == 0 || len == 0) return nullptr;
    if (b->used < len) return nullptr;
    // The search covers all used bytes, including the terminator.
    void *p = memmem(b->ptr, b->used, needle, len);
    return static_cast<char *>(p);
}

int buffer_is_empty(const buffer *b)
{
    // A null pointer counts as empty. A buffer holding "" (used 1) does not.
    return b == nullptr || b->used == 0;
}

int buffer_is_equal(const buffer *a, const buffer *b)
{
    // used is compared first, and then every used byte including the terminator; two never-written
    // buffers are equal.
    if (a->used != b->used) return 0;
    if (a->used == 0) return 1;
    return memcmp(a->ptr, b->ptr, a->used) == 0;
}

int buffer_is_equal_string(const buffer *a, const char *s, size_t b_len)
{
    // A text of b_len bytes has used b_len + 1, so a different length fails before any byte is
    // read.
    if (a->used != b_len + 1) return 0;
    return memcmp(a->ptr, s, b_len) == 0;
}

int buffer_is_equal_caseless_string(const buffer *a, const char *s, size_t b_len)
{
    if (a->used != b_len + 1) return 0;
    return buffer_caseless_compare(a->ptr, b_len, s, b_len) == 0;
}

int buffer_caseless_compare(const char *a, size_t a_len, const char *b, size_t b_len)
{
    // Only ASCII letters are folded. A shorter text that is a prefix of the longer one sorts
    // first: "ab" against "abc" gives -1.
    size_t n = a_len < b_len ? a_len : b_len;
    for (size_t i = 0; i < n; ++i) {
        int ca = static_cast<unsigned char>(a[i]);
        int cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca |= 0x20;
        if (cb >= 'A' && cb <= 'Z') cb |= 0x20;
        if (ca != cb) return ca - cb;
    }
    return static_cast<int>(a_len) - static_cast<int>(b_len);
}

int buffer_is_equal_right_len(const buffer *a, const buffer *b, size_t len)
{
    // This compares the last len bytes before each terminator: "index.html" and "a.html" with len
    // 5 are equal. A zero len always matches.
    if (len == 0) return 1;
    if (a->used == 0 || b->used == 0) return 0;
    // Either text shorter than len fails.
    if (a->used - 1 < len || b->used - 1 < len) return 0;
    return memcmp(a->ptr + a->used - 1 - len, b->ptr + b->used - 1 - len, len) == 0;
}

int buffer_to_lower(buffer *b)
{
    if (b == nullptr) return -1;
    for (size_t i = 0; i < b->used; ++i)
        if (b->ptr[i] >= 'A' && b->ptr[i] <= 'Z') b->ptr[i] |= 0x20;
    return 0;
}

int buffer_to_upper(buffer *b)
{
    if (b == nullptr) return -1;
    for (size_t i = 0; i < b->used; ++i)
        if (b->ptr[i] >= 'a' && b->ptr[i] <= 'z') b->ptr[i] &= ~0x20;
    return 0;
}

buffer_array *buffer_array_init(void)
{
    buffer_array *b = static_cast<buffer_array *>(calloc(1, sizeof(buffer_array)));
    if (b == nullptr) log_failed_assert(__FILE__, __LINE__, "assertion failed: b");
    return b;
}

void buffer_array_reset(buffer_array *b)
{
    if (b == nullptr) return;
    // The buffers are emptied but kept in their slots for the next append_get.
    for (size_t i = 0; i < b->used; ++i) buffer_reset(b->ptr[i]);
    b->used = 0;
}

void buffer_array_free(buffer_array *b)
{
    if (b == nullptr) return;
    // The walk covers the whole capacity, because slots past used can hold buffers kept for reuse.
    for (size_t i = 0; i < b->size; ++i)
        if (b->ptr[i] != nullptr) buffer_free(b->ptr[i]);
    free(b->ptr);
    free(b);
}

buffer *buffer_array_append_get_buffer(buffer_array *b)
{
    // Capacity grows by 16 slots, and new slots start null so the next line can tell which ones
    // still need a buffer.
    if (b->used == b->size) {
        size_t n = b->size + 16;
        b->ptr = static_cast<buffer **>(checkedRealloc(b->ptr, n * sizeof(buffer *)));
        for (size_t i = b->size; i < n; ++i) b->ptr[i] = nullptr;
        b->size = n;
    }
    // A slot that already holds a buffer is reused; buffer_reset empties it before it is returned.
    if (b->ptr[b->used] == nullptr) b->ptr[b->used] = buffer_init();
    buffer *r = b->ptr[b->used++];
    buffer_reset(r);
    return r;
}

}  // extern "C"
