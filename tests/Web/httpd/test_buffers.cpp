// The server's foundation: buffers, keyed arrays and data items, chunk
// queues and their framing, tables, the error log format, commands run
// with pipes and checksums.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Web/httpd/array.h"
#include "Web/httpd/buffer.h"
#include "Web/httpd/chunk.h"
#include "Web/httpd/errorlog.h"
#include "Web/httpd/http_chunk.h"
#include "Web/httpd/joblist.h"
#include "Web/httpd/keyvalue.h"
#include "Web/httpd/network.h"
#include "Web/httpd/stat_cache.h"
#include "OS/zk_platform.h"
#include "httpd_test_util.h"

using httpdtest::str;

namespace {

// Owns one buffer for a scope, so it is freed even when an ASSERT leaves the test early. s() reads
// its text as a std::string.
struct Buf {
    buffer *b = buffer_init();
    ~Buf() { buffer_free(b); }
    std::string s() const { return str(b); }
};

// Simplifies into a second, fresh buffer, so each case starts from empty buffers and only the
// destination's text is returned.
std::string simplify(const char *in)
{
    Buf src, dst;
    buffer_copy_string(src.b, in);
    buffer_path_simplify(dst.b, src.b);
    return dst.s();
}

// used counts the terminating NUL, so copying an empty string gives 1 while a zero-length append
// to a fresh buffer stays at 0. A 100-character text needs 101 bytes and is expected to be held in
// 128. A reset keeps that allocation and only empties the text. After a 5000-character text, the
// reset frees the storage altogether, leaving size 0 and a null ptr.
TEST(HttpdBuffer, TextCountsItsTerminatorAndAllocatesInPieces)
{
    Buf x;
    EXPECT_EQ(x.b->used, 0u);
    buffer_append_string_len(x.b, "", 0);
    EXPECT_EQ(x.b->used, 0u);   // appending nothing changes nothing
    buffer_copy_string(x.b, "");
    EXPECT_EQ(x.b->used, 1u);
    buffer_copy_string(x.b, std::string(100, 'a').c_str());
    EXPECT_EQ(x.b->size, 128u);
    buffer_reset(x.b);
    EXPECT_EQ(x.b->size, 128u);
    EXPECT_EQ(x.b->ptr[0], '\0');
    buffer_copy_string(x.b, std::string(5000, 'a').c_str());
    buffer_reset(x.b);
    EXPECT_EQ(x.b->size, 0u);
    EXPECT_EQ(x.b->ptr, nullptr);
}

// Hex output is padded to an even number of digits: 0 gives "00" and 0xABC gives "0abc". Each
// encoding case first copies an empty string, so only what that call appended is compared.
TEST(HttpdBuffer, NumbersAndEncodings)
{
    Buf x;
    buffer_append_long_hex(x.b, 0);
    EXPECT_EQ(x.s(), "00");
    buffer_copy_string(x.b, "");
    buffer_append_long_hex(x.b, 0xABC);
    EXPECT_EQ(x.s(), "0abc");
    buffer_copy_long(x.b, -5);
    EXPECT_EQ(x.s(), "-5");
    buffer_copy_string(x.b, "");
    // ENCODING_REL_URI keeps '/' but escapes space, angle brackets, '&' and newline as lowercase
    // %xx. The _PART variant below escapes '/' as well.
    buffer_append_string_encoded(x.b, CONST_STR_LEN("a b/<&>\n"), ENCODING_REL_URI);
    EXPECT_EQ(x.s(), "a%20b/%3c%26%3e%0a");
    buffer_copy_string(x.b, "");
    buffer_append_string_encoded(x.b, CONST_STR_LEN("a/b"), ENCODING_REL_URI_PART);
    EXPECT_EQ(x.s(), "a%2fb");
    buffer_copy_string(x.b, "");
    // HTML encoding turns '<', DEL and the high byte into hex character references. Minimal XML,
    // in the next case, leaves the high byte as it is and escapes only '<'.
    buffer_append_string_encoded(x.b, CONST_STR_LEN("<\x7f\xe9>"), ENCODING_HTML);
    EXPECT_EQ(x.s(), "&#x3c;&#x7f;&#xe9;&#x3e;");
    buffer_copy_string(x.b, "");
    buffer_append_string_encoded(x.b, CONST_STR_LEN("\xe9<"), ENCODING_MINIMAL_XML);
    EXPECT_EQ(x.s(), "\xe9&#x3c;");
    buffer_copy_string(x.b, "");
    // A newline inside a header value is followed by a tab, so the text after it reads as a
    // continuation line.
    buffer_append_string_encoded(x.b, CONST_STR_LEN("a\nb"), ENCODING_HTTP_HEADER);
    EXPECT_EQ(x.s(), "a\n\tb");
    buffer_copy_string_hex(x.b, "\x01\xff", 2);
    EXPECT_EQ(x.s(), "01ff");
    buffer_copy_string(x.b, "ab");
    // rfill puts "xyz" into a field 5 wide after the existing "ab", padding with two spaces.
    buffer_append_string_rfill(x.b, "xyz", 5);
    EXPECT_EQ(x.s(), "abxyz  ");
}

// Each input is decoded once as a path and once as a query. Incomplete or invalid escapes such as
// a trailing "%2" or "%zz" are kept verbatim. Control bytes, including NUL, newline and DEL,
// become '_'. '+' becomes a space only in the query form.
TEST(HttpdBuffer, UrlDecoding)
{
    struct {
        const char *in, *path, *query;
    } cases[] = {
        {"%41%2", "A%2", "A%2"},
        {"%0a", "_", "_"},
        {"%7f%7E", "_~", "_~"},
        {"a+b", "a+b", "a b"},
        {"%zz%", "%zz%", "%zz%"},
        {"%00x", "_x", "_x"},
    };
    for (auto &c : cases) {
        Buf p, q;
        buffer_copy_string(p.b, c.in);
        buffer_copy_string(q.b, c.in);
        buffer_urldecode_path(p.b);
        buffer_urldecode_query(q.b);
        EXPECT_EQ(p.s(), c.path) << c.in;
        EXPECT_EQ(q.s(), c.query) << c.in;
    }
}

// In every case here the result starts with '/'. Leading spaces are dropped and runs of slashes
// collapse. "." and ".." segments are resolved, and a trailing "." or ".." leaves a trailing
// slash. ".." at the root is ignored, so "/a/../../b" gives "/b". Names that merely begin with
// dots, like "..." or ".hidden", are kept.
TEST(HttpdBuffer, PathSimplificationNeverClimbsAboveTheRoot)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"a/./b/../c", "/a/c"}, {"/../x", "/x"},     {"/a/b/..", "/a/"},   {"/a/b/.", "/a/b/"},
        {"", "/"},              {"  /a", "/a"},      {"//a///b//", "/a/b/"}, {"/..", "/"},
        {"/../../..", "/"},     {"/a/../../b", "/b"}, {"/a/...", "/a/..."}, {"/.hidden/", "/.hidden/"},
    };
    for (auto &c : cases) EXPECT_EQ(simplify(c.in), c.out) << c.in;
}

TEST(HttpdBuffer, ComparisonsIgnoreCaseWhereAsked)
{
    Buf a, b;
    buffer_copy_string(a.b, "Content-Type");
    EXPECT_TRUE(buffer_is_equal_caseless_string(a.b, CONST_STR_LEN("content-type")));
    EXPECT_FALSE(buffer_is_equal_string(a.b, CONST_STR_LEN("content-type")));
    // Ignoring case, "ab" is a prefix of "ABC", so the shorter text sorts first.
    EXPECT_LT(buffer_caseless_compare("ab", 2, "ABC", 3), 0);
    buffer_copy_string(b.b, "xx-Type");
    // Compares the last n bytes: "Content-Type" and "xx-Type" share their last 5, "-Type". A
    // length of 20 is longer than both texts and fails, while 0 compares nothing and succeeds.
    EXPECT_TRUE(buffer_is_equal_right_len(a.b, b.b, 5));
    EXPECT_FALSE(buffer_is_equal_right_len(a.b, b.b, 20));
    EXPECT_TRUE(buffer_is_equal_right_len(a.b, b.b, 0));
}

// Keys match without regard to case, so "ACCEPT" joins the existing "Accept" instead of adding an
// element. How the values merge depends on the item kind: plain strings are joined with ", ",
// response items repeat the header name on a new line, and counts are summed, here to 5.
TEST(HttpdArray, DuplicatesMergeByKindAndLookupIgnoresCase)
{
    array *a = array_init();
    data_string *s1 = data_string_init(), *s2 = data_string_init();
    buffer_copy_string(s1->key, "Accept");
    buffer_copy_string(s1->value, "a");
    buffer_copy_string(s2->key, "ACCEPT");
    buffer_copy_string(s2->value, "b");
    // The data_* items are cast to the generic data_unset that array_insert_unique takes.
    array_insert_unique(a, reinterpret_cast<data_unset *>(s1));
    array_insert_unique(a, reinterpret_cast<data_unset *>(s2));
    EXPECT_EQ(a->used, 1u);
    EXPECT_EQ(str(reinterpret_cast<data_string *>(array_get_element(a, "accept"))->value), "a, b");

    data_string *r1 = data_response_init(), *r2 = data_response_init();
    buffer_copy_string(r1->key, "Set-Cookie");
    buffer_copy_string(r1->value, "x=1");
    buffer_copy_string(r2->key, "Set-Cookie");
    buffer_copy_string(r2->value, "y=2");
    array_insert_unique(a, reinterpret_cast<data_unset *>(r1));
    array_insert_unique(a, reinterpret_cast<data_unset *>(r2));
    EXPECT_EQ(str(reinterpret_cast<data_string *>(array_get_element(a, "set-cookie"))->value),
              "x=1\r\nSet-Cookie: y=2");

    data_count *c1 = data_count_init(), *c2 = data_count_init();
    buffer_copy_string(c1->key, "n");
    buffer_copy_string(c2->key, "N");
    c2->count = 4;
    array_insert_unique(a, reinterpret_cast<data_unset *>(c1));
    array_insert_unique(a, reinterpret_cast<data_unset *>(c2));
    EXPECT_EQ(reinterpret_cast<data_count *>(array_get_element(a, "n"))->count, 5);
    array_free(a);

    // Items inserted without a key get their position as a decimal key, "0" to "39"; a lookup past
    // the last position finds nothing.
    array *list = array_init();
    for (int i = 0; i < 40; ++i) {
        data_string *d = data_string_init();
        buffer_copy_string(d->value, "v");
        array_insert_unique(list, reinterpret_cast<data_unset *>(d));
    }
    EXPECT_EQ(str(list->data[0]->key), "0");
    EXPECT_EQ(str(list->data[2]->key), "2");
    EXPECT_NE(array_get_element(list, "39"), nullptr);
    EXPECT_EQ(array_get_element(list, "40"), nullptr);
    // The copy holds all 40 items under the same keys.
    array *copy = array_init_array(list);
    EXPECT_EQ(copy->used, 40u);
    EXPECT_NE(array_get_element(copy, "17"), nullptr);
    array_free(copy);
    // After the reset, an item of the asked type is handed back from the emptied list. The caller
    // then frees it through its own free function before the list itself is freed.
    array_reset(list);
    data_unset *kept = array_get_unused_element(list, TYPE_STRING);   // kept for reuse
    ASSERT_NE(kept, nullptr);
    kept->free(kept);
    array_free(list);
}

// With chunked encoding, append_len writes the length in lowercase hex followed by CRLF, so 0
// gives "0\r\n" and 255 gives "ff\r\n". append_mem writes the length line, the data and CRLF. The
// length passed counts a terminating NUL, so 4 for "abc" yields a "3" line. An append of nothing
// writes the closing "0\r\n\r\n".
TEST(HttpdChunk, LengthLinesAndQueues)
{
    httpdtest::Srv s("server.document-root = \"/\"\n");
    httpdtest::Con c(s.srv);
    connection *con = c.con;
    con->response.transfer_encoding = response::HTTP_TRANSFER_ENCODING_CHUNKED;
    http_chunk_append_len(s.srv, con, 0);
    http_chunk_append_len(s.srv, con, 255);
    http_chunk_append_mem(s.srv, con, "abc", 4);
    http_chunk_append_mem(s.srv, con, nullptr, 0);
    std::string all;
    for (chunk *k = con->write_queue->first; k; k = k->next) all += str(k->mem);
    EXPECT_EQ(all, "0\r\nff\r\n3\r\nabc\r\n0\r\n\r\n");
    // The queue length is the byte total over all chunks, equal to the joined text.
    EXPECT_EQ(chunkqueue_length(con->write_queue), static_cast<off_t>(all.size()));
    chunkqueue_reset(con->write_queue);
    EXPECT_TRUE(chunkqueue_is_empty(con->write_queue));
    // Reset empties the queue but keeps no more than five spare chunks.
    EXPECT_LE(con->write_queue->unused_chunks, 5u);
}

// 2000 small chunks go out in one call over a socket pair. Its buffers are raised to 1 MiB so the
// whole write fits without blocking.
TEST(HttpdChunk, VectoredWriterSendsManySmallPartsWhole)
{
    httpdtest::Srv s("server.document-root = \"/\"\n");
    httpdtest::Con c(s.srv);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    chunkqueue *cq = c.con->write_queue;
    std::string expect;
    for (int i = 0; i < 2000; ++i) {
        std::string part = std::to_string(i) + ",";
        expect += part;
        // As with http_chunk_append_mem, the length counts the terminator, which is not sent: the
        // receiver gets exactly the text in expect.
        chunkqueue_append_mem(cq, part.c_str(), part.size() + 1);
    }
    // More than 1024 parts in one vectored write would be refused by the kernel.
    ASSERT_EQ(network_write_chunkqueue_writev(s.srv, c.con, sv[0], cq, 1 << 20), 0);
    // Every chunk was sent in full, so removing finished chunks leaves the queue empty.
    chunkqueue_remove_finished_chunks(cq);
    EXPECT_TRUE(chunkqueue_is_empty(cq));
    std::string got(expect.size(), '\0');
    size_t at = 0;
    // recv may deliver the bytes in several pieces, so it is repeated until the expected length
    // has arrived.
    while (at < got.size()) {
        ssize_t n = recv(sv[1], &got[at], got.size() - at, 0);
        ASSERT_GT(n, 0);
        at += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, expect);
    close(sv[0]);
    close(sv[1]);
}

// The first directory does not exist, so the spool file is made in the second. The usable
// directory is given without a trailing slash and the failing one with one. The name must begin
// with that directory, a single slash and "httpd-upload-".
TEST(HttpdChunk, TempfilesTakeOneSlashAndTheFirstUsableDirectory)
{
    std::string good = zktest::Root() + "/spool";
    zktest::MakeDirs(good);
    array *dirs = array_init();
    array_set_key_value(dirs, CONST_STR_LEN("0"), CONST_STR_LEN("/nonexistent-dir/"));
    array_set_key_value(dirs, CONST_STR_LEN("1"), good.data(), good.size());
    chunkqueue *cq = chunkqueue_init();
    chunkqueue_set_tempdirs(cq, dirs);
    chunk *c = chunkqueue_get_append_tempfile(cq);
    ASSERT_NE(c->file.fd, -1);
    std::string name = str(c->file.name);
    EXPECT_EQ(name.rfind(good + "/httpd-upload-", 0), 0u) << name;
    EXPECT_TRUE(zktest::FileExists(name));
    chunkqueue_reset(cq);
    // A spool file is removed with its chunk.
    EXPECT_FALSE(zktest::FileExists(name));
    chunkqueue_free(cq);
    array_free(dirs);
}

TEST(HttpdTables, LookupsLogFormatAndChecksums)
{
    // Method names match only in the exact case. "GET" is at index 0.
    EXPECT_EQ(get_http_method_key("get"), -1);
    EXPECT_EQ(get_http_method_key("GET"), 0);
    EXPECT_EQ(get_http_method_key("VERSION-CONTROL"), 37);
    EXPECT_STREQ(get_http_status_name(413), "Request Entity Too Large");
    // A status missing from the table gives a null name rather than a generic one.
    EXPECT_EQ(get_http_status_name(418), nullptr);
    EXPECT_STREQ(get_http_status_body_name(505), "505.html");
    EXPECT_EQ(generate_crc32c("abc", 3), 0x352441C2u);

    // The MD5 digest of "abc", shown as 32 lowercase hex digits through buffer_copy_string_hex.
    li_MD5_CTX ctx;
    unsigned char d[16];
    li_MD5_Init(&ctx);
    li_MD5_Update(&ctx, "abc", 3);
    li_MD5_Final(d, &ctx);
    Buf hex;
    buffer_copy_string_hex(hex.b, reinterpret_cast<const char *>(d), 16);
    EXPECT_EQ(hex.s(), "900150983cd24fb0d6963f7d28e17f72");

    // log_error_write takes one format letter per argument. As the expected lines show, 's', 'd'
    // and 'b' append text, a number or a buffer followed by a space, and 'S' and 'D' append
    // without the space. Parentheses are copied as they stand. Each line starts with the time and
    // then ": (file.line) ".
    httpdtest::Srv s;
    log_error_write(s.srv, "file.c", 12, "sd", "x", 5);
    log_error_write(s.srv, "file.c", 13, "SDs(b)", "a", 1, "c", hex.b);
    std::vector<std::string> lines = zktest::ReadLines(s.dir() + "/error.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(": (file.c.12) x 5 "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].substr(0, 19), lines[1].substr(0, 19));   // one time text per second
    EXPECT_NE(lines[1].find("(file.c.13) a1c (900150983cd24fb0d6963f7d28e17f72 )"), std::string::npos) << lines[1];
}

// Commands go through the card's shell runner: harmless tools run for real,
// anything else is journalled and answers what a test scripted.
TEST(HttpdProcesses, CommandsRunWithPipesThroughTheRunner)
{
    // The journal starts empty, so at the end it lists only the commands the host did not run.
    zktest::ClearJournal();
    Buf in, out, err;
    // More input than a pipe holds, answered while it is still being fed.
    std::string big;
    // Numbered lines are added until the text passes 300000 bytes.
    for (int i = 0; big.size() < 300000; ++i) big += "line " + std::to_string(i) + "\n";
    buffer_copy_string_len(in.b, big.data(), big.size());
    // On success the call returns 0, with standard output and standard error collected in their
    // own buffers.
    EXPECT_EQ(proc_open_buffer("cat", in.b, out.b, err.b), 0);
    EXPECT_EQ(out.s(), big);
    EXPECT_EQ(err.s(), "");

    // Standard output and standard error come apart.
    EXPECT_EQ(proc_open_buffer("echo shown; cat /zelkor_data/none-such", nullptr, out.b, err.b), 0);
    EXPECT_EQ(out.s(), "shown\n");
    EXPECT_NE(err.s().find("No such file"), std::string::npos) << err.s();

    // The raw interface: write the input, read the answer, get the exit status.
    proc_handler_t proc;
    // In the child, the pipe ends sit at descriptors 0, 1 and 2; the parent keeps the other ends
    // in the .parent fields. Closing the input's parent end gives wc the end of its input, so it
    // prints its count. The field is then set to -1 because that descriptor is no longer open.
    ASSERT_EQ(proc_open(&proc, "wc -c; cat /zelkor_data/none-such"), 0);
    EXPECT_EQ(proc.in.fd, 0);
    EXPECT_EQ(proc.out.fd, 1);
    EXPECT_EQ(proc.err.fd, 2);
    ASSERT_EQ(write(proc.in.parent, "12345", 5), 5);
    close(proc.in.parent);
    proc.in.parent = -1;
    // The zeroed array and the read of at most 63 bytes keep the answer terminated for atoi.
    char answer[64] = {0};
    ssize_t n = read(proc.out.parent, answer, sizeof answer - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(atoi(answer), 5);
    std::string complaint;
    char piece[256];
    while ((n = read(proc.err.parent, piece, sizeof piece)) > 0) complaint.append(piece, static_cast<size_t>(n));
    EXPECT_NE(complaint.find("No such file"), std::string::npos) << complaint;
    // The exit status is that of the last command in the list, the failing cat, so 1.
    EXPECT_EQ(proc_close(&proc), 1);
    EXPECT_TRUE(zktest::JournalLines().empty());

    // A tool the host does not run: journalled, scripted answer, input refused.
    ZK_ShellScript("fetch-httpd-config", "server.tag = \"fetched\"\n");
    // The scripted text comes back as standard output even with arguments after the tool name.
    EXPECT_EQ(proc_open_buffer("fetch-httpd-config --all", nullptr, out.b, err.b), 0);
    EXPECT_EQ(out.s(), "server.tag = \"fetched\"\n");
    ZK_ShellClearScripts();
    // With the scripts cleared, logger is still journalled. Given input, the call returns -1 and
    // produces no output.
    EXPECT_EQ(proc_open_buffer("logger -t httpd", in.b, out.b, err.b), -1);
    EXPECT_EQ(out.s(), "");
    std::vector<std::string> journal = zktest::JournalLines();
    // The journal keeps each full command line in the order it was called.
    EXPECT_EQ(journal, (std::vector<std::string>{"fetch-httpd-config --all", "logger -t httpd"}));
}

TEST(HttpdUtilities, CountersQueuesStreamsAndEtags)
{
    httpdtest::Srv s;
    // A counter reads 0 when first looked up, and a decrement never takes it below 0.
    EXPECT_EQ(status_counter_get_counter(s.srv, CONST_STR_LEN("x"))->value, 0);
    status_counter_dec(s.srv, CONST_STR_LEN("x"));
    EXPECT_EQ(status_counter_get_counter(s.srv, CONST_STR_LEN("x"))->value, 0);
    status_counter_inc(s.srv, CONST_STR_LEN("x"));
    status_counter_inc(s.srv, CONST_STR_LEN("x"));
    EXPECT_EQ(status_counter_get_counter(s.srv, CONST_STR_LEN("x"))->value, 2);

    connection a, b;
    // Connections come back in the order they were appended, then null once the queue is empty.
    fdwaitqueue_append(s.srv, &a);
    fdwaitqueue_append(s.srv, &b);
    EXPECT_EQ(fdwaitqueue_unshift(s.srv, s.srv->fdwaitqueue), &a);
    EXPECT_EQ(fdwaitqueue_unshift(s.srv, s.srv->fdwaitqueue), &b);
    EXPECT_EQ(fdwaitqueue_unshift(s.srv, s.srv->fdwaitqueue), nullptr);

    stream st;
    Buf name;
    buffer_copy_string(name.b, (zktest::Root() + "/missing").c_str());
    // A failed open returns -1 and leaves start null.
    EXPECT_EQ(stream_open(&st, name.b), -1);
    EXPECT_EQ(st.start, nullptr);

    Buf tag, mut;
    buffer_copy_string(tag.b, "123-456-789");
    // Only the surrounding double quotes of the mutated tag are checked here.
    etag_mutate(mut.b, tag.b);
    EXPECT_EQ(mut.s().front(), '"');
    EXPECT_EQ(mut.s().back(), '"');
    struct stat sb;
    memset(&sb, 0, sizeof sb);
    sb.st_ino = 7;
    sb.st_size = 8;
    sb.st_mtime = 9;
    // The chosen fields are joined with '-' in the order inode, size, mtime. With only the mtime
    // flag the tag is just "9".
    etag_create(tag.b, &sb, static_cast<etag_flags_t>(ETAG_USE_INODE | ETAG_USE_SIZE | ETAG_USE_MTIME));
    EXPECT_EQ(tag.s(), "7-8-9");
    etag_create(tag.b, &sb, ETAG_USE_MTIME);
    EXPECT_EQ(tag.s(), "9");
}

// 211 is prime and 37 is not a multiple of it, so (i * 37) % 211 gives 200 distinct keys for i
// below 200. Key 37 is the one for i = 1, so inserting it again adds nothing. Deleting the keys of
// the first 100 i leaves 100. Splaying on 1000, which is absent, only reorders the tree. The final
// loop deletes whichever key is at the root until the tree is empty.
TEST(HttpdSplayTree, SizesStayRightThroughInsertsAndDeletes)
{
    splay_tree *t = nullptr;
    for (int i = 0; i < 200; ++i) t = splaytree_insert(t, (i * 37) % 211, nullptr);
    EXPECT_EQ(splaytree_size(t), 200);
    t = splaytree_insert(t, 37, nullptr);   // present already
    EXPECT_EQ(splaytree_size(t), 200);
    for (int i = 0; i < 100; ++i) t = splaytree_delete(t, (i * 37) % 211);
    EXPECT_EQ(splaytree_size(t), 100);
    t = splaytree_splay(t, 1000);
    EXPECT_EQ(splaytree_size(t), 100);
    while (t) t = splaytree_delete(t, t->key);
}

}  // namespace

TEST(HttpdStatCache, FailedLookupsAreKeptForTheirSecondLikeFoundOnes)
{
    httpdtest::Srv s("server.document-root = \"/\"\n");
    ASSERT_EQ(s.readRc, 0);
    // The test gives the server its own stat cache before any lookup.
    s.srv->stat_cache = stat_cache_init();
    httpdtest::Con k(s.srv);
    Buf name;
    buffer_copy_string(name.b, (s.dir() + "/late.html").c_str());
    stat_cache_entry *sce = nullptr;

    errno = 0;
    // The failed lookup is cached for the current value of cur_ts.
    EXPECT_EQ(stat_cache_get_entry(s.srv, k.con, name.b, &sce), HANDLER_ERROR);
    EXPECT_EQ(errno, ENOENT);
    // Made within the same second: the failure stands until the second is over.
    zktest::WriteFile(s.dir() + "/late.html", "late");
    errno = 0;
    EXPECT_EQ(stat_cache_get_entry(s.srv, k.con, name.b, &sce), HANDLER_ERROR);
    EXPECT_EQ(errno, ENOENT);
    // One more second on, the cached failure no longer counts and the new 4-byte file is found.
    s.srv->cur_ts++;
    int fdsBefore = s.srv->cur_fds;
    ASSERT_EQ(stat_cache_get_entry(s.srv, k.con, name.b, &sce), HANDLER_GO_ON);
    EXPECT_EQ(sce->st.st_size, 4);
    // The file is held open for its second, counted among the descriptors.
    int fd = stat_cache_get_fd(s.srv, name.b);
    ASSERT_GE(fd, 0);
    char text[8] = {};
    EXPECT_EQ(pread(fd, text, sizeof text, 0), 4);
    EXPECT_STREQ(text, "late");
    // Holding the file open raises cur_fds by exactly one.
    EXPECT_EQ(s.srv->cur_fds, fdsBefore + 1);

    // Removed within the second it was found in: found until the second is over.
    unlink((s.dir() + "/late.html").c_str());
    EXPECT_EQ(stat_cache_get_entry(s.srv, k.con, name.b, &sce), HANDLER_GO_ON);
    s.srv->cur_ts++;
    EXPECT_EQ(stat_cache_get_fd(s.srv, name.b), -1);   // not looked up in this second
    errno = 0;
    EXPECT_EQ(stat_cache_get_entry(s.srv, k.con, name.b, &sce), HANDLER_ERROR);
    EXPECT_EQ(errno, ENOENT);
    // Once the entry fails, its descriptor is closed and cur_fds is back to the count before the
    // file was found.
    EXPECT_EQ(s.srv->cur_fds, fdsBefore);

    // Once the cleanup has dropped the failed entry, the path is looked up afresh.
    s.srv->cur_ts += 3;
    // After three more seconds the cleanup leaves no file entries at all.
    stat_cache_trigger_cleanup(s.srv);
    EXPECT_EQ(s.srv->stat_cache->files, nullptr);
}
