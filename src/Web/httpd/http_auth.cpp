/*
 * Checks HTTP Basic and Digest credentials against a user file, and issues the nonces that Digest
 * requires. Both checks find the configured back-end in kBackends, read the whole user file on
 * each request and take the user's line. Basic then compares the sent password; Digest derives HA1
 * and rebuilds the expected response. On success the path's require rules are applied, then the
 * user name is copied to p->auth_user. Digest also requires a nonce that
 * http_auth_digest_generate_nonce issued and that is still fresh, kept in a bounded table shared
 * by both calls.
 */
#include "Web/httpd/http_auth.h"

#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "Web/httpd/errorlog.h"
#include "Web/httpd/joblist.h"
#include "Web/httpd/keyvalue.h"

namespace {

// ---- Small helpers ----

std::string str(const buffer *b)
{
    // A buffer's used count includes the trailing NUL, so null or used of 1 or less means empty;
    // for example, "abc" has used 4 and yields 3 bytes.
    return b != nullptr && b->used > 1 ? std::string(b->ptr, b->used - 1) : std::string();
}

// A text of the protected path's settings ("method", "realm", "require"), or null.
const buffer *reqValue(const array *req, const char *key)
{
    // Null when the path has no settings, the key is absent or its value is not a string.
    if (req == nullptr) return nullptr;
    const data_unset *du = array_get_element(req, key);
    if (du == nullptr || du->type != TYPE_STRING) return nullptr;
    return reinterpret_cast<const data_string *>(du)->value;
}

// Client-supplied text goes into the log with its control characters masked,
// so that a user name cannot forge log lines.
std::string logText(const std::string &s)
{
    // Bytes 0 to 31 and 127 become '?'; bytes above 127 pass through unchanged.
    std::string out(s);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return out;
}

const char *clientIp(server *srv, connection *con)
{
    // An empty text stands in for an unknown address, so the log calls never get null.
    const char *ip = con != nullptr ? inet_ntop_cache_get_ip(srv, &con->dst_addr) : nullptr;
    return ip != nullptr ? ip : "";
}

bool caselessEqual(const std::string &a, const char *b)
{
    size_t n = strlen(b);
    // Equal when buffer_caseless_compare reports 0 over a's bytes and all of b's, so "md5" does
    // not equal "md5-sess".
    return buffer_caseless_compare(a.data(), a.size(), b, n) == 0;
}

// Chainable wrapper over an li_MD5 context. digest finishes the hash, so each object serves one
// hash.
class Md5 {
public:
    Md5() { li_MD5_Init(&m_ctx); }
    Md5 &add(const void *data, size_t len)
    {
        const unsigned char *d = static_cast<const unsigned char *>(data);
        // The context counts in unsigned int pieces.
        while (len > 0) {
            // For example, an input of 0x18000000 bytes goes in as one piece of 0x10000000 and one
            // of 0x8000000.
            unsigned int n = len > 0x10000000u ? 0x10000000u : static_cast<unsigned int>(len);
            li_MD5_Update(&m_ctx, d, n);
            d += n;
            len -= n;
        }
        return *this;
    }
    Md5 &add(const std::string &s) { return add(s.data(), s.size()); }
    Md5 &add(const char *s) { return add(s, strlen(s)); }
    void digest(unsigned char out[16]) { li_MD5_Final(out, &m_ctx); }
    std::string hex()
    {
        unsigned char d[16];
        char h[33];
        digest(d);
        CvtHex(d, h);
        // CvtHex writes 32 lowercase hex digits and a NUL; only the digits are kept.
        return std::string(h, 32);
    }

private:
    li_MD5_CTX m_ctx;
};

// Hex MD5 of the parts joined by ":".
std::string md5Joined(std::initializer_list<const std::string *> parts)
{
    Md5 m;
    bool first = true;
    for (const std::string *s : parts) {
        // The separator goes before every part but the first, so parts a, b and c hash as "a:b:c".
        if (!first) m.add(":", 1);
        m.add(*s);
        first = false;
    }
    return m.hex();
}

bool equalTexts(const std::string &a, const std::string &b)
{
    // Lengths count too, so texts of different lengths never match.
    return http_auth_const_time_equal(a.data(), a.size(), b.data(), b.size()) == 1;
}

// ---- SHA-1 (FIPS 180-4), for the "{SHA}" hashes that htpasswd -s writes ----

class Sha1 {
public:
    void add(const unsigned char *d, size_t n)
    {
        // Bytes collect in a 64-byte block; each full block is compressed and the fill restarts at
        // 0.
        for (size_t i = 0; i < n; ++i) {
            m_block[m_fill++] = d[i];
            if (m_fill == 64) block();
        }
        m_bytes += n;
    }
    void digest(unsigned char out[20])
    {
        // The length is taken before padding, since padding adds to m_bytes too. The padding is
        // 0x80, then zeros until 56 bytes are in the block, spilling into a second block when
        // fewer than 9 bytes were free, then the bit length big-endian. For example, a 3-byte
        // message gets 52 zeros.
        uint64_t bits = m_bytes * 8;
        static const unsigned char one = 0x80, zero = 0;
        add(&one, 1);
        while (m_fill != 56) add(&zero, 1);
        unsigned char len[8];
        for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        add(len, 8);
        // The five state words are written big-endian. Nothing is reset afterwards, so an object
        // hashes one message.
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<unsigned char>(m_h[i] >> (24 - 8 * k));
    }

private:
    static uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
    void block()
    {
        uint32_t w[80];
        // Message words are read big-endian from the block, then expanded to 80 with the
        // standard's rotation rule.
        for (int i = 0; i < 16; ++i)
            w[i] = (static_cast<uint32_t>(m_block[4 * i]) << 24) | (static_cast<uint32_t>(m_block[4 * i + 1]) << 16) |
                   (static_cast<uint32_t>(m_block[4 * i + 2]) << 8) | m_block[4 * i + 3];
        for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            // Each of the four groups of 20 steps has its own mixing function and constant.
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            uint32_t t = rol(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = t;
        }
        m_h[0] += a;
        m_h[1] += b;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_fill = 0;
    }

    // Starts from the standard's initial hash values.
    uint32_t m_h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    unsigned char m_block[64] = {};
    size_t m_fill = 0;
    uint64_t m_bytes = 0;
};

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 3 input bytes become 4 characters, and a short last group is padded with '='. For example,
// 20 SHA-1 bytes give six full groups plus one of 2 bytes: 28 characters ending in a single '='.
std::string base64Encode(const unsigned char *d, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = static_cast<uint32_t>(d[i]) << 16;
        if (i + 1 < n) v |= static_cast<uint32_t>(d[i + 1]) << 8;
        if (i + 2 < n) v |= d[i + 2];
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < n ? kBase64[v & 63] : '=';
    }
    return out;
}

// ---- The user-file back-ends ----

struct Credentials {
    // The references bind to the caller's strings, which must outlive this object.
    const std::string &user;
    const std::string &realm;
    const std::string &stored;   // what the user file holds for the user
    // pw is null for Digest, where only user, realm and stored are read.
    const char *pw;              // the password the client sent (Basic)
    size_t pwLen;
};

bool comparePlain(const Credentials &c)
{
    // A plain file holds the password itself, compared byte for byte.
    return http_auth_const_time_equal(c.stored.data(), c.stored.size(), c.pw, c.pwLen) == 1;
}

bool compareHtdigest(const Credentials &c)
{
    std::string pw(c.pw, c.pwLen);
    // An htdigest file stores the hex MD5 of user:realm:password, so the same is computed from the
    // sent password.
    return equalTexts(c.stored, md5Joined({&c.user, &c.realm, &pw}));
}

bool compareHtpasswd(const Credentials &c)
{
    std::string pw(c.pw, c.pwLen);
    // The scheme is chosen by prefix: "$apr1$" uses apr_md5_encode, "{SHA}" a base64 SHA-1, and
    // anything else goes to crypt.
    if (c.stored.compare(0, 6, "$apr1$") == 0) {
        buffer *hash = buffer_init();
        // The stored hash doubles as the salt, because apr_md5_encode drops the prefix and stops
        // at the next '$'. The whole rebuilt text is then compared with the stored one.
        apr_md5_encode(pw.data(), pw.size(), c.stored.data(), c.stored.size(), hash);
        bool ok = equalTexts(c.stored, str(hash));
        buffer_free(hash);
        return ok;
    }
    if (c.stored.compare(0, 5, "{SHA}") == 0) {
        Sha1 sha;
        unsigned char d[20];
        sha.add(reinterpret_cast<const unsigned char *>(pw.data()), pw.size());
        sha.digest(d);
        // The comparison covers the prefix as well as the base64.
        return equalTexts(c.stored, "{SHA}" + base64Encode(d, sizeof d));
    }
    // DES, MD5, SHA-256, SHA-512, bcrypt and yescrypt hashes: the system's crypt.
    if (c.stored.size() < 13 || pw.find('\0') != std::string::npos) return false;
    // crypt_data is large, so it lives on the heap; if the allocation fails, the login is denied.
    std::unique_ptr<crypt_data> data(new (std::nothrow) crypt_data());
    if (!data) return false;
    // crypt_rn works in the given data and returns null on failure, which denies the login.
    const char *hash = crypt_rn(pw.c_str(), c.stored.c_str(), data.get(), sizeof(crypt_data));
    return hash != nullptr && equalTexts(c.stored, hash);
}

std::string ha1Plain(const Credentials &c)
{
    // A plain file holds the clear password, so HA1 is computed as MD5 of user:realm:password.
    return md5Joined({&c.user, &c.realm, &c.stored});
}

std::string ha1Htdigest(const Credentials &c)
{
    // An htdigest file already stores HA1.
    return c.stored;
}

// One back-end: where its users live, how a line reads, how a Basic password
// is checked and how Digest gets HA1 (null when it cannot).
struct AuthBackend {
    auth_backend_t type;
    // Points to the config member that names this back-end's file, read as p->conf.*userfile.
    buffer *mod_auth_plugin_config::*userfile;
    // True when lines carry a realm between the user and the hash.
    bool realmField;
    const char *openText;
    const char *lineForm;
    bool (*compare)(const Credentials &c);
    std::string (*digestHa1)(const Credentials &c);
};

// The htpasswd entry has a null digestHa1, so http_auth_digest_check rejects that back-end.
const AuthBackend kBackends[] = {
    {AUTH_BACKEND_PLAIN, &mod_auth_plugin_config::auth_plain_userfile, false, "opening plain-userfile",
     "expected 'username:hashed password'", comparePlain, ha1Plain},
    {AUTH_BACKEND_HTPASSWD, &mod_auth_plugin_config::auth_htpasswd_userfile, false, "opening plain-userfile",
     "expected 'username:hashed password'", compareHtpasswd, nullptr},
    {AUTH_BACKEND_HTDIGEST, &mod_auth_plugin_config::auth_htdigest_userfile, true, "opening digest-userfile",
     "expected 'username:realm:hashed password'", compareHtdigest, ha1Htdigest},
};

const AuthBackend *findBackend(const mod_auth_plugin_data *p)
{
    // Null when there is no data, or when the configured type is not in the table, as with unset.
    if (p == nullptr) return nullptr;
    for (const AuthBackend &b : kBackends)
        if (b.type == p->conf.auth_backend) return &b;
    return nullptr;
}

bool readWhole(server *srv, const AuthBackend &be, const buffer *fn, std::string &out)
{
    // O_CLOEXEC keeps the file from passing into programs started with exec.
    int fd = open(fn->ptr, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        log_error_write(srv, __FILE__, __LINE__, "sbss", be.openText, fn, "failed:", strerror(e));
        return false;
    }
    out.clear();
    char chunk[4096];
    for (;;) {
        // Reads 4096 bytes at a time until end of file. EINTR retries; any other error logs and
        // fails.
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            out.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            int e = errno;
            close(fd);
            log_error_write(srv, __FILE__, __LINE__, "sbss", be.openText, fn, "failed:", strerror(e));
            return false;
        }
    }
    close(fd);
    return true;
}

// The stored value of the first line of `user` (and `realm`): true when found.
// A line that lacks its separators ends the scan: the file is broken from there on.
bool findUser(server *srv, const AuthBackend &be, const buffer *fn, const std::string &text, const std::string &user,
              const std::string &realm, std::string &stored)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a newline.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        // Jumps past the newline; after the last line pos exceeds the size and the loop ends.
        pos = end + 1;
        // The user name ends at the first ":"; a plain password may hold ":" itself.
        size_t c1 = line.find(':');
        // The htdigest hash ends the line after the last ":"; the realm lies between.
        size_t c2 = be.realmField && c1 != std::string::npos ? line.rfind(':') : c1;
        // A line without ':' fails, and for htdigest so does a line with a single ':'. An empty
        // line has no ':', so a blank line also stops the scan.
        if (c1 == std::string::npos || (be.realmField && c2 == c1)) {
            log_error_write(srv, __FILE__, __LINE__, "sbs", "parsed error in", fn, be.lineForm);
            return false;
        }
        // Matches only when the whole name field equals user, case-sensitively.
        if (line.compare(0, c1, user) != 0) continue;
        if (be.realmField && line.compare(c1 + 1, c2 - c1 - 1, realm) != 0) continue;
        // Everything after the last separator used. For example, plain "bob:a:b" gives "a:b", and
        // htdigest "bob:r:h" gives "h" for realm "r".
        stored = line.substr(c2 + 1);
        return true;
    }
    return false;
}

// ---- Nonces ----

struct IssuedNonce {
    // 32 hex digits and a NUL, as CvtHex writes them.
    char text[33];
    time_t issued;
};

// Nonces handed out, oldest first. The server thread is the only caller in
// the card; the lock keeps the table sound for any other.
std::mutex s_nonceLock;
std::deque<IssuedNonce> s_nonces;

void rememberNonce(const char *text, time_t now)
{
    std::lock_guard<std::mutex> lock(s_nonceLock);
    // Once kAuthNonceMax entries are held, the oldest is dropped, so many newly issued nonces can
    // push out older unused ones.
    if (s_nonces.size() >= kAuthNonceMax) s_nonces.pop_front();
    IssuedNonce n;
    // Copies all 33 bytes, so text must be a 33-byte CvtHex result.
    memcpy(n.text, text, sizeof n.text);
    n.issued = now;
    s_nonces.push_back(n);
}

// True when `text` was handed out and is still young enough.
bool nonceIsFresh(const std::string &text, time_t now)
{
    // Only 32-character texts can match a stored nonce.
    if (text.size() != 32) return false;
    std::lock_guard<std::mutex> lock(s_nonceLock);
    // Searches newest first and the first match decides. A nonce is not removed when used, only
    // when it ages or is pushed out.
    for (auto it = s_nonces.rbegin(); it != s_nonces.rend(); ++it) {
        if (memcmp(it->text, text.data(), 32) != 0) continue;
        // Fresh when it was issued no later than now and at most kAuthNonceLifetime before it.
        return now >= it->issued && now - it->issued <= kAuthNonceLifetime;
    }
    return false;
}

// ---- The Digest header ----

struct DigestFields {
    std::string username, realm, nonce, uri, algorithm, qop, cnonce, nc, response;
    // Each has_ flag tells a field that was given, even if empty, from one that was absent.
    bool has_username = false, has_realm = false, has_nonce = false, has_uri = false, has_algorithm = false,
         has_qop = false, has_cnonce = false, has_nc = false, has_response = false;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isTokenChar(char c)
{
    // Field names may use letters, digits, '-' and '_'.
    return light_isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Reads the comma-separated name=value fields; false for anything that does
// not follow that form. Every read stays within [s, s + n).
bool parseDigest(const char *s, size_t n, DigestFields &f)
{
    // Maps each known field name to its value and its seen flag.
    struct Slot {
        const char *name;
        std::string *value;
        bool *seen;
    } slots[] = {
        {"username", &f.username, &f.has_username}, {"realm", &f.realm, &f.has_realm},
        {"nonce", &f.nonce, &f.has_nonce},          {"uri", &f.uri, &f.has_uri},
        {"algorithm", &f.algorithm, &f.has_algorithm}, {"qop", &f.qop, &f.has_qop},
        {"cnonce", &f.cnonce, &f.has_cnonce},       {"nc", &f.nc, &f.has_nc},
        {"response", &f.response, &f.has_response},
    };
    size_t i = 0;
    // Each pass first skips blanks and stray commas, so empty fields between commas are allowed;
    // reaching the end there is success.
    for (;;) {
        while (i < n && (isBlank(s[i]) || s[i] == ',')) ++i;
        if (i >= n) return true;
        size_t k0 = i;
        while (i < n && isTokenChar(s[i])) ++i;
        std::string key(s + k0, i - k0);
        // A name must start here; for example, "=x" fails.
        if (key.empty()) return false;
        while (i < n && isBlank(s[i])) ++i;
        if (i >= n || s[i] != '=') return false;
        ++i;
        while (i < n && isBlank(s[i])) ++i;
        std::string value;
        // A quoted value runs to the closing quote, and a backslash takes the next character
        // literally, so \" puts a quote inside. An unclosed quote or a trailing backslash fails.
        if (i < n && s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                char c = s[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i >= n) return false;
                    c = s[i++];
                }
                value += c;
            }
            if (!closed) return false;
        } else {
            // An unquoted value runs to the next comma with trailing blanks cut; a quote inside
            // one is refused.
            size_t v0 = i;
            while (i < n && s[i] != ',') ++i;
            size_t v1 = i;
            while (v1 > v0 && isBlank(s[v1 - 1])) --v1;
            value.assign(s + v0, v1 - v0);
            if (value.find('"') != std::string::npos) return false;
        }
        while (i < n && isBlank(s[i])) ++i;
        // Only a comma or the end may follow a value; for example, a="x"y fails.
        if (i < n && s[i] != ',') return false;
        // Names match case-insensitively; unknown names are read and then ignored.
        for (Slot &slot : slots) {
            if (!caselessEqual(key, slot.name)) continue;
            if (*slot.seen) return false;   // a field given twice is ambiguous
            *slot.seen = true;
            *slot.value = value;
        }
    }
}

}  // namespace

extern "C" {

int http_auth_const_time_equal(const char *a, size_t a_len, const char *b, size_t b_len)
{
    // Runs over the longer text so that the time never tells where they differ.
    size_t n = a_len > b_len ? a_len : b_len;
    // Unequal lengths start diff at 1, and bytes past the shorter text compare as 0. Being
    // volatile, diff is read and written on every step.
    volatile unsigned char diff = a_len != b_len ? 1 : 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a_len ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b_len ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    // 1 means equal, 0 means different.
    return diff == 0 ? 1 : 0;
}

void CvtHex(const unsigned char bin[16], char hex[33])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High nibble first, in lowercase; hex needs 33 bytes for the NUL.
        hex[2 * i] = digits[bin[i] >> 4];
        hex[2 * i + 1] = digits[bin[i] & 0xf];
    }
    hex[32] = '\0';
}

void to64(char *s, unsigned long v, int n)
{
    // Writes n characters, lowest 6 bits first, with no NUL; for example, v 0 with n 2 gives "..".
    static const char itoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    while (--n >= 0) {
        *s++ = itoa64[v & 0x3f];
        v >>= 6;
    }
}

int base64_decode(buffer *out, const char *in, size_t in_len)
{
    std::string res;
    uint32_t acc = 0;
    int bits = 0;
    size_t data = 0, pad = 0;
    for (size_t i = 0; i < in_len; ++i) {
        char c = in[i];
        if (c == '=') {
            if (++pad > 2) return -1;
            continue;
        }
        // strchr would match the alphabet's terminating NUL, so a NUL byte is refused separately.
        const char *at = c != '\0' ? strchr(kBase64, c) : nullptr;
        if (at == nullptr || pad > 0) return -1;   // a foreign character, or data after the padding
        // Each character adds 6 bits, and a byte is emitted whenever 8 have gathered. For example,
        // "TWE" gives 18 bits: two bytes, with 2 bits left unused.
        acc = (acc << 6) | static_cast<uint32_t>(at - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            res += static_cast<char>((acc >> bits) & 0xff);
        }
        ++data;
    }
    // A single leftover character holds only 6 bits, so 4k+1 data characters fail. With padding,
    // data plus '=' must fill whole groups of 4; without padding, a short last group is accepted.
    if (data % 4 == 1) return -1;
    if (pad > 0 && (data + pad) % 4 != 0) return -1;
    buffer_copy_string_len(out, res.data(), res.size());
    return 0;
}

void apr_md5_encode(const char *pw, size_t pw_len, const char *salt, size_t salt_len, buffer *out)
{
    static const char magic[] = "$apr1$";
    const size_t magicLen = sizeof magic - 1;
    // salt may be a whole stored hash. The prefix is dropped, and at most 8 characters before any
    // '$' or NUL are used.
    if (salt_len >= magicLen && memcmp(salt, magic, magicLen) == 0) {
        salt += magicLen;
        salt_len -= magicLen;
    }
    size_t sl = 0;
    while (sl < salt_len && sl < 8 && salt[sl] != '$' && salt[sl] != '\0') ++sl;

    unsigned char fin[16];
    // The alternate digest: MD5 of password, salt and password.
    Md5().add(pw, pw_len).add(salt, sl).add(pw, pw_len).digest(fin);

    Md5 ctx;
    ctx.add(pw, pw_len).add(magic, magicLen).add(salt, sl);
    // Adds the alternate digest once per 16 password bytes, the last piece cut to the remainder; a
    // 20-byte password adds 16 bytes, then 4.
    for (size_t left = pw_len; left > 0; left -= left > 16 ? 16 : left) ctx.add(fin, left > 16 ? 16 : left);
    // For each bit of the length, lowest first, a 1 adds a NUL byte and a 0 adds the first
    // password byte. For example, length 6 (binary 110) adds pw[0], NUL, NUL.
    for (size_t i = pw_len; i != 0; i >>= 1) {
        if (i & 1)
            ctx.add("\0", 1);
        else
            ctx.add(pw, pw_len > 0 ? 1 : 0);
    }
    ctx.digest(fin);

    // A thousand rounds to slow down guessing.
    for (int i = 0; i < 1000; ++i) {
        // Each round rehashes the previous result, mixed in an order set by i. Odd rounds start
        // with the password, rounds not divisible by 3 add the salt, and rounds not divisible by 7
        // add the password again.
        Md5 r;
        if (i & 1)
            r.add(pw, pw_len);
        else
            r.add(fin, 16);
        if (i % 3) r.add(salt, sl);
        if (i % 7) r.add(pw, pw_len);
        if (i & 1)
            r.add(fin, 16);
        else
            r.add(pw, pw_len);
        r.digest(fin);
    }

    char enc[22];
    // Three digest bytes at a time become 4 characters, in the scheme's fixed byte order; the last
    // byte alone gives 2, for 22 in all.
    to64(enc, (static_cast<unsigned long>(fin[0]) << 16) | (static_cast<unsigned long>(fin[6]) << 8) | fin[12], 4);
    to64(enc + 4, (static_cast<unsigned long>(fin[1]) << 16) | (static_cast<unsigned long>(fin[7]) << 8) | fin[13], 4);
    to64(enc + 8, (static_cast<unsigned long>(fin[2]) << 16) | (static_cast<unsigned long>(fin[8]) << 8) | fin[14], 4);
    to64(enc + 12, (static_cast<unsigned long>(fin[3]) << 16) | (static_cast<unsigned long>(fin[9]) << 8) | fin[15], 4);
    to64(enc + 16, (static_cast<unsigned long>(fin[4]) << 16) | (static_cast<unsigned long>(fin[10]) << 8) | fin[5], 4);
    to64(enc + 20, fin[11], 2);

    buffer_copy_string_len(out, magic, magicLen);
    buffer_append_string_len(out, salt, sl);
    buffer_append_string_len(out, "$", 1);
    // enc has no NUL, and all 22 bytes are appended.
    buffer_append_string_len(out, enc, sizeof enc);
}

int http_auth_get_password(server *srv, mod_auth_plugin_data *p, buffer *username, buffer *realm, buffer *password)
{
    // Returns -1 for an unknown back-end, an unset file name, an unreadable file or no matching
    // line; on 0, password holds the stored field.
    const AuthBackend *be = findBackend(p);
    if (be == nullptr) return -1;
    const buffer *fn = p->conf.*(be->userfile);
    if (fn == nullptr || fn->used <= 1) return -1;
    std::string text, stored;
    if (!readWhole(srv, *be, fn, text)) return -1;
    if (!findUser(srv, *be, fn, text, str(username), str(realm), stored)) return -1;
    buffer_copy_string_len(password, stored.data(), stored.size());
    return 0;
}

int http_auth_basic_password_compare(server *srv, mod_auth_plugin_data *p, buffer *username, buffer *realm,
                                     buffer *stored, const char *pw, size_t pw_len)
{
    (void)srv;
    // stored is the field returned by http_auth_get_password; 0 means the password matches.
    const AuthBackend *be = findBackend(p);
    if (be == nullptr) return -1;
    const std::string user = str(username), rlm = str(realm), st = str(stored);
    Credentials c{user, rlm, st, pw, pw_len};
    return be->compare(c) ? 0 : -1;
}

int http_auth_match_rules(server *srv, array *req, const char *username, const char *group, const char *host)
{
    (void)group;
    (void)host;
    // Rules are separated by '|', and each is either valid-user or key=value.
    const buffer *require = reqValue(req, "require");
    if (require == nullptr || username == nullptr) {
        log_error_write(srv, __FILE__, __LINE__, "s", "parsing the 'require' section in 'auth.require' failed: "
                                                      "no require rules");
        return -1;
    }
    const std::string text = str(require);
    auto trim = [](const std::string &s) {
        size_t a = 0, b = s.size();
        while (a < b && isBlank(s[a])) ++a;
        while (b > a && isBlank(s[b - 1])) --b;
        return s.substr(a, b - a);
    };
    // The whole text is checked before anyone is admitted: a rule that
    // cannot be read never lets a user in, wherever it stands.
    bool validUser = false, matched = false;
    // rules counts every piece between bars, empty ones included.
    size_t rules = 0, pos = 0;
    for (;;) {
        size_t bar = text.find('|', pos);
        std::string rule = trim(text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
        ++rules;
        if (rule == "valid-user") {
            validUser = true;
        } else {
            size_t eq = rule.find('=');
            if (eq == std::string::npos) {
                log_error_write(srv, __FILE__, __LINE__, "s",
                                "parsing the 'require' section in 'auth.require' failed: a = is missing");
                return -1;
            }
            std::string key = trim(rule.substr(0, eq)), value = trim(rule.substr(eq + 1));
            if (key == "user") {
                // An exact, case-sensitive comparison.
                if (value == username) matched = true;
            } else if (key == "group") {
                // group and host rules are logged and otherwise ignored: they neither admit nor
                // refuse.
                log_error_write(srv, __FILE__, __LINE__, "sss", "group", logText(value).c_str(), "(not implemented)");
            } else if (key == "host") {
                log_error_write(srv, __FILE__, __LINE__, "sss", "host", logText(value).c_str(), "(not implemented)");
            } else {
                log_error_write(srv, __FILE__, __LINE__, "ss", "unknown key", logText(key).c_str());
                return -1;
            }
        }
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    // For example, "valid-user|user=bob" is refused as a whole, while "valid-user" alone admits
    // any user who passed the password check.
    if (validUser && rules > 1) {
        log_error_write(srv, __FILE__, __LINE__, "s",
                        "parsing the 'require' section in 'auth.require' failed: valid-user cannot be combined with "
                        "other require rules");
        return -1;
    }
    // Reached, for example, by a text of user rules none of which names this user.
    if (validUser || matched) return 0;
    log_error_write(srv, __FILE__, __LINE__, "s", "nothing matched");
    return -1;
}

int http_auth_basic_check(server *srv, connection *con, mod_auth_plugin_data *p, array *req, const char *realm_str)
{
    // Returns 1 to admit and 0 otherwise. realm_str is decoded as base64 of "user:password".
    if (p == nullptr || realm_str == nullptr) return 0;
    buffer *decoded = buffer_init();
    if (base64_decode(decoded, realm_str, strlen(realm_str)) != 0) {
        log_error_write(srv, __FILE__, __LINE__, "s", "decodeing base64-string failed");
        buffer_free(decoded);
        return 0;
    }
    const std::string cred = str(decoded);
    buffer_free(decoded);
    // crypt and the user file work on C texts: a NUL would cut the password short.
    if (cred.find('\0') != std::string::npos) {
        log_error_write(srv, __FILE__, __LINE__, "s", "the credentials hold a NUL byte");
        return 0;
    }
    // The first ':' ends the user, so the password may hold ':'; for example, "bob:a:b" gives user
    // bob and password "a:b".
    size_t colon = cred.find(':');
    if (colon == std::string::npos) {
        log_error_write(srv, __FILE__, __LINE__, "ss", ": is missing in", logText(cred).c_str());
        return 0;
    }
    const std::string user = cred.substr(0, colon);
    // pw points into cred, which lives until this function returns.
    const char *pw = cred.data() + colon + 1;
    const size_t pwLen = cred.size() - colon - 1;

    if (p->conf.auth_backend == AUTH_BACKEND_UNSET) {
        log_error_write(srv, __FILE__, __LINE__, "s", "auth.backend is not set");
        return 0;
    }
    buffer *username = buffer_init_string(user.c_str());
    // The realm comes from the path's settings, not from the client, and is empty when unset.
    buffer *realm = buffer_init_string(str(reqValue(req, "realm")).c_str());
    buffer *stored = buffer_init();
    int ok = 0;
    // The steps run in order; the first failure logs and leaves ok at 0.
    if (http_auth_get_password(srv, p, username, realm, stored) != 0) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "get_password failed, IP:", clientIp(srv, con));
    } else if (http_auth_basic_password_compare(srv, p, username, realm, stored, pw, pwLen) != 0) {
        log_error_write(srv, __FILE__, __LINE__, "sbsSss", "password doesn't match for", con->uri.path,
                        "username:", logText(user).c_str(), ", IP:", clientIp(srv, con));
    } else if (http_auth_match_rules(srv, req, user.c_str(), nullptr, nullptr) != 0) {
        log_error_write(srv, __FILE__, __LINE__, "s", "rules didn't match");
    } else {
        // The user is recorded only when every step has passed.
        buffer_copy_string_len(p->auth_user, user.data(), user.size());
        ok = 1;
    }
    buffer_free(username);
    buffer_free(realm);
    buffer_free(stored);
    return ok;
}

int http_auth_digest_check(server *srv, connection *con, mod_auth_plugin_data *p, array *req, const char *realm_str)
{
    // Returns 1 to admit, 0 for a wrong realm, nonce, user or password or failed rules, and -1 for
    // a request that cannot be checked at all.
    if (p == nullptr || realm_str == nullptr) return -1;
    const AuthBackend *be = findBackend(p);
    if (be == nullptr || be->digestHa1 == nullptr) {
        log_error_write(srv, __FILE__, __LINE__, "s", "digest: unsupported backend (only htdigest or plain)");
        return -1;
    }
    DigestFields f;
    if (!parseDigest(realm_str, strlen(realm_str), f)) {
        log_error_write(srv, __FILE__, __LINE__, "s", "digest: malformed header");
        return -1;
    }
    if (!f.has_username || !f.has_realm || !f.has_nonce || !f.has_uri || !f.has_response) {
        log_error_write(srv, __FILE__, __LINE__, "s", "digest: missing field");
        return -1;
    }
    // Any algorithm value other than md5-sess is treated as plain MD5.
    const bool sess = f.has_algorithm && caselessEqual(f.algorithm, "md5-sess");
    if (sess && (f.nonce.empty() || !f.has_cnonce)) {
        log_error_write(srv, __FILE__, __LINE__, "s", "digest: (md5-sess: missing field");
        return -1;
    }
    if (f.has_qop && caselessEqual(f.qop, "auth-int")) {
        log_error_write(srv, __FILE__, __LINE__, "s", "digest: qop=auth-int not supported");
        return -1;
    }
    // With a qop the response covers the client's nonce and count: both must be there.
    if (f.has_qop && (!f.has_cnonce || !f.has_nc)) {
        log_error_write(srv, __FILE__, __LINE__, "s", "digest: missing field");
        return -1;
    }
    // The response must be for this very request, not one seen on another URI.
    if (con == nullptr || !equalTexts(f.uri, str(con->request.orig_uri))) {
        log_error_write(srv, __FILE__, __LINE__, "s", "digest: uri does not match the request");
        return -1;
    }
    // Only the protected path's realm decides whose passwords count.
    const std::string realm = str(reqValue(req, "realm"));
    // An exact comparison with the configured realm.
    if (f.realm != realm) {
        log_error_write(srv, __FILE__, __LINE__, "SSss", "digest: auth failed for ", logText(f.username).c_str(),
                        ": wrong realm, IP:", clientIp(srv, con));
        return 0;
    }
    // srv->cur_ts is the same clock that stamped the nonce when it was issued.
    if (!nonceIsFresh(f.nonce, srv->cur_ts)) {
        log_error_write(srv, __FILE__, __LINE__, "SSss", "digest: auth failed for ", logText(f.username).c_str(),
                        ": stale or unknown nonce, IP:", clientIp(srv, con));
        return 0;
    }

    buffer *username = buffer_init_string(f.username.c_str());
    buffer *realmBuf = buffer_init_string(realm.c_str());
    buffer *stored = buffer_init();
    int got = http_auth_get_password(srv, p, username, realmBuf, stored);
    // Copied out before the buffers are freed.
    const std::string st = str(stored);
    buffer_free(username);
    buffer_free(realmBuf);
    buffer_free(stored);
    if (got != 0) {
        log_error_write(srv, __FILE__, __LINE__, "ss", "get_password failed, IP:", clientIp(srv, con));
        return 0;
    }

    Credentials c{f.username, realm, st, nullptr, 0};
    std::string ha1 = be->digestHa1(c);
    // For md5-sess, HA1 becomes MD5 of HA1:nonce:cnonce.
    if (sess) ha1 = md5Joined({&ha1, &f.nonce, &f.cnonce});
    const char *methodName = get_http_method_name(con->request.http_method);
    const std::string method = methodName ? methodName : "";
    // HA2 is MD5 of method:uri; an unknown method hashes as an empty name.
    const std::string ha2 = md5Joined({&method, &f.uri});
    // With a qop the response is MD5 of HA1:nonce:nc:cnonce:qop:HA2, otherwise MD5 of
    // HA1:nonce:HA2. CvtHex writes lowercase, so the client's hex must be lowercase to match.
    const std::string expected = f.has_qop ? md5Joined({&ha1, &f.nonce, &f.nc, &f.cnonce, &f.qop, &ha2})
                                           : md5Joined({&ha1, &f.nonce, &ha2});
    if (!equalTexts(expected, f.response)) {
        if (p->conf.auth_debug) log_error_write(srv, __FILE__, __LINE__, "s", "digest: digest mismatch");
        log_error_write(srv, __FILE__, __LINE__, "SSss", "digest: auth failed for ", logText(f.username).c_str(),
                        ": wrong password, IP:", clientIp(srv, con));
        return 0;
    }
    // The password is checked before the rules, so the rules never run for a wrong password.
    if (http_auth_match_rules(srv, req, f.username.c_str(), nullptr, nullptr) != 0) {
        log_error_write(srv, __FILE__, __LINE__, "s", "rules didn't match");
        return 0;
    }
    buffer_copy_string_len(p->auth_user, f.username.data(), f.username.size());
    if (p->conf.auth_debug) log_error_write(srv, __FILE__, __LINE__, "s", "digest: auth ok");
    return 1;
}

int http_auth_digest_generate_nonce(server *srv, mod_auth_plugin_data *p, buffer *fn, char out[33])
{
    (void)p;
    uint32_t rnd = 0;
    // Nonblocking: when getrandom does not deliver all 4 bytes, rand() fills in.
    if (getrandom(&rnd, sizeof rnd, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof rnd))
        rnd = static_cast<uint32_t>(rand());
    Md5 m;
    // Mixes the file name, '+', the time, the server's entropy and the random word. The result is
    // then remembered so that nonceIsFresh accepts it.
    if (fn != nullptr && fn->used > 1) m.add(fn->ptr, fn->used - 1);
    m.add("+", 1);
    m.add(std::to_string(static_cast<long long>(srv->cur_ts)));
    m.add(srv->entropy, sizeof srv->entropy);
    m.add(std::to_string(rnd));
    unsigned char d[16];
    m.digest(d);
    CvtHex(d, out);
    // out must hold 33 bytes.
    rememberNonce(out, srv->cur_ts);
    return 0;
}

}  // extern "C"
