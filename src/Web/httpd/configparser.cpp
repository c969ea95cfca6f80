// Tokenizer and grammar of the configuration language. The grammar is read by
// recursive descent with the same rules and actions as the language's table
// of productions; nesting of blocks, arrays and includes is bounded so that a
// broken file ends in an error message rather than an exhausted stack.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "Web/httpd/configfile.h"
#include "Web/httpd/errorlog.h"
#include "Web/httpd/keyvalue.h"

namespace {

// Deepest nesting of blocks and arrays. metalines, condline and arrayValue compare their depth
// with "> kMaxNesting", so depths 0 through 64 are accepted and 65 is a syntax error.
const int kMaxNesting = 64;
// Limit on nested includes. The top-level text parses at depth 0, and a parser at depth 16 refuses
// any further include. That allows up to 16 included texts nested beneath the first.
const int kMaxIncludeDepth = 16;

// One lexed token. For strings, text holds the contents without quotes. For words, it holds the
// word. For punctuation, it holds a display form such as "(EOL)", which is only used in error
// messages.
struct Token {
    int id = 0;   // 0: end of input
    std::string text;
};

// Parser action errors go where standard error goes before the error log is
// opened: the server's log descriptor, which starts as standard error.
void actionError(config_t *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed 1024-byte buffer and writes it with a single write. It then clears ctx->ok,
// which is the signal Parser::actionFailed turns into a stopped parse.
void actionError(config_t *ctx, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the full length it wanted to write. Anything longer than the buffer is cut
    // to 1023 bytes, leaving out the terminating nul. For example, a 1500-character message writes
    // 1023 bytes.
    size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    // A negative descriptor means no log is open, so the message falls back to standard error.
    int fd = ctx->srv->errorlog_fd >= 0 ? ctx->srv->errorlog_fd : STDERR_FILENO;
    ssize_t r = write(fd, text, len);
    (void)r;
    ctx->ok = 0;
}

// Characters allowed in keys and integers: letters, digits, '.', '_' and '-'.
bool isWordChar(char c)
{
    return light_isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// Turns the configuration text into tokens. All position and mode state lives in the caller's
// tokenizer_t: offset, line, column, parenthesis depth (in_brace) and condition mode (in_cond).
// That state decides how characters such as '=', ',' and newlines are read.
class Lexer {
public:
    Lexer(server *srv, tokenizer_t *t) : m_srv(srv), m_t(t) {}

    // 1: a token, 0: end of input, -1: error (logged).
    int next(Token &tok)
    {
        tokenizer_t *t = m_t;
        tok.text.clear();
        // Spaces, tabs, comments and stray commas are consumed inside this loop. Only a recognised
        // token or an error leaves it.
        while (t->offset < t->size) {
            char c = t->input[t->offset];
            switch (c) {
            case '\t':
            case ' ':
                advance(1);
                continue;
            case '\r':
            case '\n':
                // Inside parentheses a line break is plain white space. This lets an array span
                // several lines without producing any EOL token.
                if (t->in_brace > 0) {
                    newline();
                    continue;
                }
                // Outside parentheses, the break and every following blank line, indent and
                // comment line collapse into one EOL token. The grammar therefore never sees two
                // EOLs in a row.
                newline();
                // Swallow following blank lines, white space and comments.
                while (t->offset < t->size) {
                    char d = t->input[t->offset];
                    if (d == ' ' || d == '\t') {
                        advance(1);
                    } else if (d == '\n' || d == '\r') {
                        newline();
                    } else if (d == '#') {
                        skipComment();
                    } else {
                        break;
                    }
                }
                t->in_key = 1;
                tok.id = TK_EOL;
                tok.text = "(EOL)";
                return 1;
            // Commas only mean something inside parentheses. Elsewhere they are skipped silently,
            // so "a = 1," is read as "a = 1".
            case ',':
                advance(1);
                if (t->in_brace > 0) {
                    tok.id = TK_COMMA;
                    tok.text = "(COMMA)";
                    return 1;
                }
                continue;
            case '#':
                skipComment();
                continue;
            // '=' is read in one of three modes. In a condition it must start '==' or '=~'. Inside
            // parentheses it must be '=>'. Otherwise it is a plain assignment.
            case '=':
                if (t->in_cond) {
                    if (peek(1) == '=') {
                        return cond(tok, TK_EQ, "==");
                    } else if (peek(1) == '~') {
                        return cond(tok, TK_MATCH, "=~");
                    }
                    return error("only =~ and == are allowed in the condition");
                }
                if (t->in_brace > 0) {
                    if (peek(1) == '>') {
                        advance(2);
                        tok.id = TK_ARRAY_ASSIGN;
                        tok.text = "=>";
                        return 1;
                    }
                    return error("use => for assignments in arrays");
                }
                advance(1);
                tok.id = TK_ASSIGN;
                tok.text = "=";
                return 1;
            // '!' is only valid as the start of '!=' or '!~' inside a condition.
            case '!':
                if (t->in_cond) {
                    if (peek(1) == '=') return cond(tok, TK_NE, "!=");
                    if (peek(1) == '~') return cond(tok, TK_NOMATCH, "!~");
                    return error("only !~ and != are allowed in the condition");
                }
                return error("unexpected exclamation-marks: !");
            // '+=' is the append statement. A lone '+' concatenates operands inside an expression.
            case '+':
                if (peek(1) == '=') {
                    advance(2);
                    tok.id = TK_APPEND;
                    tok.text = "+=";
                } else {
                    advance(1);
                    tok.id = TK_PLUS;
                    tok.text = "+";
                }
                return 1;
            case '"':
                return string(tok);
            // '$' switches to condition mode. In that mode the following letters become a server
            // variable name, and '=' and '!' are read as comparison operators until cond() ends
            // the mode.
            case '$':
                advance(1);
                t->in_cond = 1;
                t->in_key = 0;
                tok.id = TK_DOLLAR;
                tok.text = "$";
                return 1;
            case '(':
                advance(1);
                // Counts open parentheses so that commas, '=>' and newlines change meaning inside
                // arrays. The decrement at ')' stops at zero, so a stray ')' cannot make the count
                // negative.
                t->in_brace++;
                tok.id = TK_LPARAN;
                tok.text = "(";
                return 1;
            case ')':
                advance(1);
                if (t->in_brace > 0) t->in_brace--;
                tok.id = TK_RPARAN;
                tok.text = ")";
                return 1;
            case '[':
                advance(1);
                tok.id = TK_LBRACKET;
                tok.text = "[";
                return 1;
            case ']':
                advance(1);
                tok.id = TK_RBRACKET;
                tok.text = "]";
                return 1;
            case '{':
                advance(1);
                tok.id = TK_LCURLY;
                tok.text = "{";
                return 1;
            case '}':
                advance(1);
                tok.id = TK_RCURLY;
                tok.text = "}";
                return 1;
            default:
                // In condition mode only a run of letters forms a name; digits, '.' and '_' end
                // it. In `$HTTP["host"]` the run is "HTTP" and then '[' follows. The name may not
                // be the last thing in the input.
                if (t->in_cond) {
                    size_t i = 0;
                    while (t->offset + i < t->size && light_isalpha(static_cast<unsigned char>(t->input[t->offset + i])))
                        ++i;
                    if (i == 0 || t->offset + i >= t->size) return error("invalid character in condition");
                    tok.text.assign(t->input + t->offset, i);
                    advance(i);
                    tok.id = TK_SRVVARNAME;
                    return 1;
                }
                // Outside conditions, any other character must start a word. word() rejects a
                // character that is not a word character.
                return word(tok);
            }
        }
        // Input exhausted. The Parser turns this into one final EOL followed by end of input.
        return 0;
    }

private:
    // Returns '\0' past the end of input. A two-character operator cut off at the end therefore
    // takes the single-character or error path.
    char peek(size_t k) const
    {
        return m_t->offset + k < m_t->size ? m_t->input[m_t->offset + k] : '\0';
    }
    // Moves the offset and the column together. It is only used for characters that stay on one
    // line; newline() handles line breaks.
    void advance(size_t n)
    {
        m_t->offset += n;
        m_t->line_pos += static_cast<int>(n);
    }
    void newline()
    {
        // CRLF is consumed as a single line break. A lone CR or a lone LF also counts as one line.
        // The caller guarantees offset < size when this is called.
        if (m_t->input[m_t->offset] == '\r' && peek(1) == '\n') m_t->offset++;
        m_t->offset++;
        m_t->line++;
        m_t->line_pos = 1;
    }
    // Stops before the line break without consuming it. The break then still produces an EOL
    // token, or white space inside parentheses.
    void skipComment()
    {
        while (m_t->offset < m_t->size && m_t->input[m_t->offset] != '\n' && m_t->input[m_t->offset] != '\r')
            advance(1);
    }
    // Consumes the two-character comparison operator and leaves condition mode. The right-hand
    // side is then lexed as ordinary strings and words.
    int cond(Token &tok, int id, const char *text)
    {
        advance(2);
        m_t->in_cond = 0;
        m_t->in_key = 1;
        tok.id = id;
        tok.text = text;
        return 1;
    }
    // Logs the source name, line and column, and returns -1. Parser::advance treats that as a
    // tokenizer failure.
    int error(const char *msg)
    {
        log_error_write(m_srv, __FILE__, __LINE__, "sssdsds", "source:", m_t->source, "line:", m_t->line, "pos:",
                        m_t->line_pos, msg);
        return -1;
    }
    // Reads a quoted string. The only escape recognised is \" which yields a quote; every other
    // backslash is kept literally, so "C:\dir" keeps its backslash. Line breaks inside the string
    // are kept and counted in the line number.
    int string(Token &tok)
    {
        tokenizer_t *t = m_t;
        size_t i = t->offset + 1;
        std::string s;
        int lines = 0;
        // pos tracks the column of the character being read. For `"ab"` with the opening quote at
        // column 5, pos ends at 8, the closing quote. The column after the token therefore becomes
        // 9.
        int pos = t->line_pos + 1;
        while (i < t->size) {
            char c = t->input[i];
            if (c == '"') break;
            if (c == '\\' && i + 1 < t->size && t->input[i + 1] == '"') {
                s += '"';
                i += 2;
                pos += 2;
                continue;
            }
            if (c == '\n') {
                ++lines;
                pos = 1;
            } else {
                ++pos;
            }
            s += c;
            ++i;
        }
        // The input ended before a closing quote.
        if (i >= t->size) return error("missing closing quote");
        t->offset = i + 1;
        t->line += lines;
        t->line_pos = pos + 1;
        tok.id = TK_STRING;
        tok.text = s;
        return 1;
    }
    // Reads the longest run of word characters and then classifies it. A run of digits only is an
    // integer. The four keywords are checked next. Anything else, such as "server.port", "1.5" or
    // "-5", is a key.
    int word(Token &tok)
    {
        tokenizer_t *t = m_t;
        size_t i = 0;
        while (t->offset + i < t->size && isWordChar(t->input[t->offset + i])) ++i;
        // Either the current character cannot start any token, or the word reaches the very end of
        // the input. Both cases are reported as an invalid variable name.
        if (i == 0 || t->offset + i >= t->size) return error("invalid character in variable name");
        tok.text.assign(t->input + t->offset, i);
        advance(i);
        bool digits = true;
        for (char c : tok.text)
            if (!light_isdigit(static_cast<unsigned char>(c))) digits = false;
        if (digits) {
            tok.id = TK_INTEGER;
        } else if (tok.text == "include") {
            tok.id = TK_INCLUDE;
        } else if (tok.text == "include_shell") {
            tok.id = TK_INCLUDE_SHELL;
        } else if (tok.text == "global") {
            tok.id = TK_GLOBAL;
        } else if (tok.text == "else") {
            tok.id = TK_ELSE;
        } else {
            tok.id = TK_LKEY;
        }
        return 1;
    }

    server *m_srv;
    tokenizer_t *m_t;
};

struct CompField {
    const char *text;
    comp_key_t comp;
};

// Every condition the grammar accepts, spelled as VAR["field"]. Several spellings map to the same
// key, for example "useragent" and "user-agent". The comparison in context() is exact and
// case-sensitive.
const CompField kCompFields[] = {
    {"SERVER[\"socket\"]", COMP_SERVER_SOCKET},
    {"HTTP[\"url\"]", COMP_HTTP_URL},
    {"HTTP[\"host\"]", COMP_HTTP_HOST},
    {"HTTP[\"referer\"]", COMP_HTTP_REFERER},
    {"HTTP[\"useragent\"]", COMP_HTTP_USER_AGENT},
    {"HTTP[\"user-agent\"]", COMP_HTTP_USER_AGENT},
    {"HTTP[\"language\"]", COMP_HTTP_LANGUAGE},
    {"HTTP[\"cookie\"]", COMP_HTTP_COOKIE},
    {"HTTP[\"remoteip\"]", COMP_HTTP_REMOTE_IP},
    {"HTTP[\"remote-ip\"]", COMP_HTTP_REMOTE_IP},
    {"HTTP[\"querystring\"]", COMP_HTTP_QUERY_STRING},
    {"HTTP[\"query-string\"]", COMP_HTTP_QUERY_STRING},
    {"HTTP[\"request-method\"]", COMP_HTTP_REQUEST_METHOD},
    {"HTTP[\"scheme\"]", COMP_HTTP_SCHEME},
};

// Recursive-descent parser with a single lookahead token in m_tok. Grammar actions build
// data_config blocks and values directly in the shared config_t. m_failed is sticky: once set,
// next(), expect() and value() do nothing, and the recursion unwinds.
class Parser {
public:
    Parser(config_t *ctx, tokenizer_t *t, int includeDepth) : m_ctx(ctx), m_t(t), m_lex(ctx->srv, t), m_includeDepth(includeDepth) {}

    // The first token is primed before metalines runs. A token left over after metalines returns
    // is a syntax error, for example an unmatched '}'. Success also requires ctx->ok to still be
    // set, so an action error or a failed include makes the whole run fail.
    int run()
    {
        if (!advance()) return failTokenizer();
        metalines(0);
        if (m_failed) return -1;
        if (m_tok.id != 0) {
            syntaxError();
            return -1;
        }
        return m_ctx->ok ? 0 : -1;
    }

private:
    // ---- token stream ----

    bool advance()
    {
        // A token handed back by condlines is delivered before the lexer is asked for more.
        if (m_hasPushBack) {
            m_tok = m_pushBack;
            m_hasPushBack = false;
            m_last = m_tok.text;
            return true;
        }
        // After the end has been delivered once, every further call delivers the end again.
        if (m_fedEnd) {
            m_tok.id = 0;
            m_tok.text.clear();
            return true;
        }
        int r = m_lex.next(m_tok);
        if (r < 0) {
            m_tokError = true;
            return false;
        }
        // A synthetic EOL is fed before the end. The last statement is then closed even when the
        // text does not end with a line break.
        if (r == 0) {
            // At the end of input one more end of line is fed, then the end.
            if (!m_fedEol) {
                m_fedEol = true;
                m_tok.id = TK_EOL;
                m_tok.text = "(EOL)";
            } else {
                m_fedEnd = true;
                m_tok.id = 0;
                m_tok.text.clear();
            }
        }
        // m_last keeps the current token's text for error messages.
        m_last = m_tok.text;
        return true;
    }

    // Refuses once the parse has failed. A lexer error is logged here as a parser failure.
    bool next()
    {
        if (m_failed) return false;
        if (!advance()) {
            failTokenizer();
            return false;
        }
        return true;
    }

    // Logs only on the first failure, citing the text of the last token. The temporary buffer is
    // released right after the message.
    int failTokenizer()
    {
        if (!m_failed) {
            log_error_write(m_ctx->srv, __FILE__, __LINE__, "sb", "configfile parser failed at:", lastToken());
            buffer_free(m_lastBuf);
            m_lastBuf = nullptr;
        }
        m_failed = true;
        m_ctx->ok = 0;
        return -1;
    }

    // The buffer is allocated on first use and refilled on each call.
    buffer *lastToken()
    {
        if (m_lastBuf == nullptr) m_lastBuf = buffer_init();
        buffer_copy_string_len(m_lastBuf, m_last.data(), m_last.size());
        return m_lastBuf;
    }

    // Logs at most once per parser, with the current line and column and the last token text. It
    // then marks both this parser and the shared context as failed.
    void syntaxError()
    {
        if (m_failed) return;
        buffer *b = buffer_init_string(m_last.c_str());
        log_error_write(m_ctx->srv, __FILE__, __LINE__, "sssdsdsb", "source:", m_t->source, "line:", m_t->line,
                        "pos:", m_t->line_pos, "parser failed somehow near here:", b);
        buffer_free(b);
        m_failed = true;
        m_ctx->ok = 0;
    }

    // Checks the current token and then moves past it. Every grammar rule that needs a fixed token
    // uses it.
    bool expect(int id)
    {
        if (m_failed) return false;
        if (m_tok.id != id) {
            syntaxError();
            return false;
        }
        return next();
    }

    // An action error stops the parse at the next token.
    bool actionFailed()
    {
        if (!m_ctx->ok && !m_failed) {
            m_failed = true;
        }
        return m_failed;
    }

    // ---- grammar ----

    void metalines(int depth)
    {
        if (depth > kMaxNesting) {
            syntaxError();
            return;
        }
        while (!m_failed) {
            switch (m_tok.id) {
            case 0:
            case TK_RCURLY:
                return;
            case TK_EOL:
                next();
                break;
            case TK_LKEY:
                varline();
                break;
            case TK_GLOBAL:
                global(depth);
                break;
            // A condition chain must be followed by an EOL, so another statement cannot follow a
            // closing '}' on the same line.
            case TK_DOLLAR:
                condlines(depth);
                if (!m_failed) expect(TK_EOL);
                break;
            case TK_INCLUDE:
            case TK_INCLUDE_SHELL:
                include();
                break;
            default:
                syntaxError();
                return;
            }
        }
    }

    // Keys without a dot are user variables. "foo" becomes "var.foo", while "server.port" and
    // "env.HOME" are left unchanged.
    static std::string keyName(const std::string &k)
    {
        if (k.find('.') == std::string::npos) return "var." + k;
        return k;
    }

    // Parses `key = expr` or `key += expr` and hands the value to assign() or append(), which take
    // ownership of it.
    void varline()
    {
        std::string key = keyName(m_tok.text);
        if (!next()) return;
        int op = m_tok.id;
        if (op != TK_ASSIGN && op != TK_APPEND) {
            syntaxError();
            return;
        }
        if (!next()) return;
        data_unset *value = expression(0);
        if (value == nullptr) return;
        if (op == TK_ASSIGN)
            assign(key, value);
        else
            append(key, value);
        actionFailed();
    }

    // Stores the value in the current block under the key. env.* cannot be assigned. A key that
    // already exists in the current block is an error. The same key in an enclosing block is not
    // checked, so an inner block may shadow it.
    void assign(const std::string &key, data_unset *value)
    {
        data_config *cur = m_ctx->current;
        if (key.compare(0, 4, "env.") == 0) {
            actionError(m_ctx, "Setting env variable is not supported in conditional %d %s: %s\n", cur->context_ndx,
                        cur->key->ptr, key.c_str());
            value->free(value);
            return;
        }
        // On either error path the value is freed, because it is never inserted.
        if (array_get_element(cur->value, key.c_str()) != nullptr) {
            actionError(m_ctx, "Duplicate config variable in conditional %d %s: %s\n", cur->context_ndx,
                        cur->key->ptr, key.c_str());
            value->free(value);
            return;
        }
        buffer_copy_string_len(value->key, key.data(), key.size());
        value->is_index_key = 0;
        array_insert_unique(cur->value, value);
    }

    // `+=` combines with the nearest earlier definition: the current block first, then the
    // enclosing blocks. It works on a copy, so an outer definition is never changed. With outer
    // var.x = "a" and inner var.x += "b", the inner block gets var.x = "ab" and the outer block
    // keeps "a".
    void append(const std::string &key, data_unset *value)
    {
        data_config *cur = m_ctx->current;
        if (key.compare(0, 4, "env.") == 0) {
            actionError(m_ctx, "Appending env variable is not supported in conditional %d %s: %s\n",
                        cur->context_ndx, cur->key->ptr, key.c_str());
            value->free(value);
            return;
        }
        data_unset *found = array_get_element(cur->value, key.c_str());
        bool inCurrent = found != nullptr;
        if (!inCurrent) found = lookupOuter(key);
        // With no earlier definition anywhere, += acts exactly like =.
        if (found == nullptr) {
            assign(key, value);
            return;
        }
        data_unset *merged = merge(found->copy(found), value);
        // merge has already logged the error and freed both operands.
        if (merged == nullptr) return;
        buffer_copy_string_len(merged->key, key.data(), key.size());
        merged->is_index_key = 0;
        if (inCurrent) {
            // The replaced element is returned by array_replace and freed here.
            data_unset *old = array_replace(cur->value, merged);
            if (old) old->free(old);
        } else {
            array_insert_unique(cur->value, merged);
        }
    }

    // Enclosing blocks, innermost first.
    data_unset *lookupOuter(const std::string &key)
    {
        array *stack = m_ctx->configs_stack;
        for (size_t i = stack->used; i-- > 0;) {
            data_config *dc = reinterpret_cast<data_config *>(stack->data[i]);
            data_unset *du = array_get_element(dc->value, key.c_str());
            if (du) return du;
        }
        return nullptr;
    }

    // Resolves a name used as an operand. env.NAME reads the process environment into a new
    // string. Other names are copied from the current block or the nearest enclosing one. An
    // undefined name is an action error and returns null.
    data_unset *lookupVariable(const std::string &name)
    {
        std::string key = keyName(name);
        if (key.compare(0, 4, "env.") == 0) {
            const char *env = getenv(key.c_str() + 4);
            if (env == nullptr) {
                actionError(m_ctx, "Undefined env variable: %s\n", key.c_str() + 4);
                return nullptr;
            }
            data_string *ds = data_string_init();
            buffer_copy_string(ds->value, env);
            return reinterpret_cast<data_unset *>(ds);
        }
        data_unset *du = array_get_element(m_ctx->current->value, key.c_str());
        if (du == nullptr) du = lookupOuter(key);
        if (du == nullptr) {
            actionError(m_ctx, "Undefined config variable: %s\n", key.c_str());
            return nullptr;
        }
        data_unset *copy = du->copy(du);
        // The copy's key is cleared so that the caller can store it under another name or as an
        // array element.
        buffer_reset(copy->key);
        copy->is_index_key = 0;
        return copy;
    }

    // Joins two values; takes both and returns the result, or null after an error.
    data_unset *merge(data_unset *op1, data_unset *op2)
    {
        data_unset *result = nullptr;
        if (op1->type == TYPE_STRING && op2->type == TYPE_STRING) {
            buffer_append_string_buffer(reinterpret_cast<data_string *>(op1)->value,
                                        reinterpret_cast<data_string *>(op2)->value);
            result = op1;
        } else if (op1->type == TYPE_STRING && op2->type == TYPE_INTEGER) {
            buffer_append_long(reinterpret_cast<data_string *>(op1)->value, reinterpret_cast<data_integer *>(op2)->value);
            result = op1;
        } else if (op1->type == TYPE_INTEGER && op2->type == TYPE_STRING) {
            data_string *ds = data_string_init();
            buffer_copy_string_buffer(ds->key, op1->key);
            buffer_copy_long(ds->value, reinterpret_cast<data_integer *>(op1)->value);
            buffer_append_string_buffer(ds->value, reinterpret_cast<data_string *>(op2)->value);
            op1->free(op1);
            result = reinterpret_cast<data_unset *>(ds);
        } else if (op1->type == TYPE_INTEGER && op2->type == TYPE_INTEGER) {
            data_integer *a = reinterpret_cast<data_integer *>(op1);
            long long sum = static_cast<long long>(a->value) + reinterpret_cast<data_integer *>(op2)->value;
            // Sums above 2147483647 are clamped. For example, 2147483000 + 1000 gives 2147483647.
            a->value = sum > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(sum);
            result = op1;
        } else if (op1->type == TYPE_ARRAY && op2->type == TYPE_ARRAY) {
            array *dst = reinterpret_cast<data_array *>(op1)->value;
            array *src = reinterpret_cast<data_array *>(op2)->value;
            for (size_t i = 0; i < src->used; ++i) {
                data_unset *du = src->data[i];
                data_unset *c = du->copy(du);
                // Positional elements lose their key before insertion. Only named keys are checked
                // against dst for a clash.
                if (c->is_index_key) buffer_reset(c->key);
                if (!c->is_index_key && array_get_element(dst, c->key->ptr) != nullptr) {
                    data_unset *e = array_get_element(dst, c->key->ptr);
                    // A named key already present in dst with a different type fails the whole
                    // merge. Both operands are freed on that path.
                    if (e->type != c->type) {
                        c->free(c);
                        actionError(m_ctx, "data type mismatch, cannot merge\n");
                        op1->free(op1);
                        op2->free(op2);
                        return nullptr;
                    }
                }
                array_insert_unique(dst, c);
            }
            result = op1;
        } else {
            actionError(m_ctx, "data type mismatch, cannot merge\n");
            op1->free(op1);
            op2->free(op2);
            return nullptr;
        }
        // On every successful path op2 is consumed here. op1 is either the result or, in the
        // integer + string branch, already freed.
        op2->free(op2);
        return result;
    }

    // expression ::= value ('+' value)*, folded from the left with merge. 1 + 2 + "x" gives 3
    // first and then "3x", while "a" + 1 + "b" gives "a1b".
    data_unset *expression(int depth)
    {
        data_unset *v = value(depth);
        while (v != nullptr && !m_failed && m_tok.id == TK_PLUS) {
            if (!next()) {
                v->free(v);
                return nullptr;
            }
            data_unset *w = value(depth);
            if (w == nullptr) {
                v->free(v);
                return nullptr;
            }
            v = merge(v, w);
            // A failed merge cleared ctx->ok through actionError. The partial value is dropped and
            // null is returned.
            if (actionFailed()) {
                if (v) v->free(v);
                return nullptr;
            }
        }
        return v;
    }

    // One operand: a variable reference, a string, an integer or a parenthesised array. The value
    // is built before the token is consumed, and it is freed if moving to the next token fails.
    data_unset *value(int depth)
    {
        if (m_failed) return nullptr;
        switch (m_tok.id) {
        case TK_LKEY: {
            data_unset *v = lookupVariable(m_tok.text);
            if (v == nullptr) {
                actionFailed();
                return nullptr;
            }
            if (!next()) {
                v->free(v);
                return nullptr;
            }
            return v;
        }
        case TK_STRING: {
            data_string *ds = data_string_init();
            buffer_copy_string_len(ds->value, m_tok.text.data(), m_tok.text.size());
            if (!next()) {
                ds->free(reinterpret_cast<data_unset *>(ds));
                return nullptr;
            }
            return reinterpret_cast<data_unset *>(ds);
        }
        case TK_INTEGER: {
            data_integer *di = data_integer_init();
            errno = 0;
            long long v = strtoll(m_tok.text.c_str(), nullptr, 10);
            // Integers only contain digits, so the result is never negative. Overflow or values
            // above 2147483647 clamp to that maximum; for example, "99999999999" becomes
            // 2147483647.
            if (errno != 0 || v > 0x7FFFFFFF) v = 0x7FFFFFFF;
            di->value = static_cast<int>(v);
            if (!next()) {
                di->free(reinterpret_cast<data_unset *>(di));
                return nullptr;
            }
            return reinterpret_cast<data_unset *>(di);
        }
        case TK_LPARAN:
            // Each nested array counts as one more level against kMaxNesting.
            return arrayValue(depth + 1);
        default:
            syntaxError();
            return nullptr;
        }
    }

    // Parses '(' elements ')'. "()" gives an empty array. Runs of commas and a trailing comma are
    // tolerated, so ("a", , "b",) holds two elements.
    data_unset *arrayValue(int depth)
    {
        if (depth > kMaxNesting) {
            syntaxError();
            return nullptr;
        }
        if (!next()) return nullptr;
        data_array *da = data_array_init();
        data_unset *result = reinterpret_cast<data_unset *>(da);
        if (m_tok.id == TK_RPARAN) {
            if (!next()) {
                result->free(result);
                return nullptr;
            }
            return result;
        }
        for (;;) {
            if (!aelement(da->value, depth)) {
                result->free(result);
                return nullptr;
            }
            if (m_tok.id == TK_RPARAN) break;
            if (m_tok.id != TK_COMMA) {
                syntaxError();
                result->free(result);
                return nullptr;
            }
            if (!next()) {
                result->free(result);
                return nullptr;
            }
            // Extra commas between elements are skipped. A ')' after them closes the array.
            while (m_tok.id == TK_COMMA) {
                if (!next()) {
                    result->free(result);
                    return nullptr;
                }
            }
            if (m_tok.id == TK_RPARAN) break;
        }
        if (!next()) {
            result->free(result);
            return nullptr;
        }
        return result;
    }

    // Parses `expr` or `key => expr`. The expression before '=>' must evaluate to a string and
    // becomes the key. A key already present in the array is an error. A plain expression is
    // inserted with an empty key.
    bool aelement(array *a, int depth)
    {
        data_unset *e = expression(depth);
        if (e == nullptr) return false;
        if (m_tok.id != TK_ARRAY_ASSIGN) {
            buffer_reset(e->key);
            e->is_index_key = 0;
            array_insert_unique(a, e);
            return true;
        }
        if (e->type != TYPE_STRING) {
            actionError(m_ctx, "operand must be string");
            e->free(e);
            actionFailed();
            return false;
        }
        // The key text is copied out before the operand that holds it is freed.
        std::string key(reinterpret_cast<data_string *>(e)->value->ptr ? reinterpret_cast<data_string *>(e)->value->ptr : "");
        e->free(e);
        if (!next()) return false;
        data_unset *v = expression(depth);
        if (v == nullptr) return false;
        if (array_get_element(a, key.c_str()) != nullptr) {
            actionError(m_ctx, "Duplicate array-key: %s\n", key.c_str());
            v->free(v);
            actionFailed();
            return false;
        }
        buffer_copy_string_len(v->key, key.data(), key.size());
        v->is_index_key = 0;
        array_insert_unique(a, v);
        return true;
    }

    // A string operand (of "=>", a condition field, an include).
    bool stringop(std::string &out, int depth)
    {
        data_unset *e = expression(depth);
        if (e == nullptr) return false;
        if (e->type != TYPE_STRING) {
            actionError(m_ctx, "operand must be string");
            e->free(e);
            actionFailed();
            return false;
        }
        buffer *v = reinterpret_cast<data_string *>(e)->value;
        out.assign(v->ptr ? v->ptr : "", v->used ? v->used - 1 : 0);
        e->free(e);
        return true;
    }

    // Saves the current block on configs_stack and makes dc current. Each push is matched by
    // exactly one pop in global() and condline(), even after a failure, so current is restored as
    // the recursion unwinds.
    void push(data_config *dc)
    {
        array_push(m_ctx->configs_stack, reinterpret_cast<data_unset *>(m_ctx->current));
        m_ctx->current = dc;
    }

    void pop()
    {
        m_ctx->current = reinterpret_cast<data_config *>(array_pop(m_ctx->configs_stack));
    }

    // `global { ... }` sends the assignments in its body to the first context,
    // all_configs->data[0], wherever the block appears. m_inGlobal counts open global blocks so
    // that context() can refuse conditions inside them.
    void global(int depth)
    {
        if (!next()) return;
        data_config *g = reinterpret_cast<data_config *>(m_ctx->all_configs->data[0]);
        push(g);
        m_inGlobal++;
        if (expect(TK_LCURLY)) {
            metalines(depth + 1);
            expect(TK_RCURLY);
        }
        m_inGlobal--;
        pop();
    }

    // A chain of conditions joined by else. Each else block is linked to the one before it through
    // prev and next. An else block whose context index is not larger than its predecessor's is
    // refused as unreachable. This happens when context() returns an earlier block with the same
    // name.
    void condlines(int depth)
    {
        data_config *prev = condline(depth);
        while (prev != nullptr && !m_failed) {
            // condlines ::= condlines eols ELSE condline: an end of line may
            // stand between a block and its else.
            if (m_tok.id == TK_EOL) {
                // Two tokens of lookahead are needed to tell `} EOL else` from `} EOL
                // next-statement`. If no else follows, the later token is pushed back and the EOL
                // becomes current again, so metalines' expect(TK_EOL) consumes it.
                Token eol = m_tok;
                if (!next()) return;
                if (m_tok.id != TK_ELSE) {
                    // The end of line closes the metaline: give it back.
                    m_pushBack = m_tok;
                    m_hasPushBack = true;
                    m_tok = eol;
                    m_last = eol.text;
                    break;
                }
            }
            if (m_tok.id != TK_ELSE) break;
            if (!next()) return;
            data_config *cur = condline(depth);
            if (cur == nullptr) return;
            if (prev->context_ndx >= cur->context_ndx) {
                actionError(m_ctx, "unreachable else condition\n");
                actionFailed();
                return;
            }
            cur->prev = prev;
            prev->next = cur;
            prev = cur;
        }
    }

    // condline ::= '$' NAME '[' string ']' op expression '{' metalines '}'. The block's body is
    // parsed with the new context as current. Null is returned on any failure.
    data_config *condline(int depth)
    {
        if (depth > kMaxNesting) {
            syntaxError();
            return nullptr;
        }
        if (m_tok.id != TK_DOLLAR) {
            syntaxError();
            return nullptr;
        }
        if (!next()) return nullptr;
        if (m_tok.id != TK_SRVVARNAME) {
            syntaxError();
            return nullptr;
        }
        std::string var = m_tok.text;
        if (!next()) return nullptr;
        if (!expect(TK_LBRACKET)) return nullptr;
        std::string field;
        if (!stringop(field, depth)) return nullptr;
        if (!expect(TK_RBRACKET)) return nullptr;
        int op = m_tok.id;
        if (op != TK_EQ && op != TK_MATCH && op != TK_NE && op != TK_NOMATCH) {
            syntaxError();
            return nullptr;
        }
        std::string opText = m_tok.text;
        if (!next()) return nullptr;
        data_unset *rvalue = expression(depth);
        if (rvalue == nullptr) return nullptr;

        data_config *dc = context(var, field, op, opText, rvalue);
        // context() has copied what it needs from the right-hand value, so the value is freed here
        // on every path.
        rvalue->free(rvalue);
        if (dc == nullptr || actionFailed()) return nullptr;

        push(dc);
        if (expect(TK_LCURLY)) {
            metalines(depth + 1);
            if (!m_failed) {
                // The body has to end at a '}'. Ending at end of input is a syntax error.
                if (m_tok.id != TK_RCURLY) {
                    syntaxError();
                } else if (next()) {
                    // block closed
                }
            }
        }
        pop();
        return m_failed ? nullptr : dc;
    }

    // Finds or creates the context block for one condition. Conditions inside global are refused.
    // The field must be one of the names in kCompFields, and the right-hand side must be a string.
    // =~ and !~ are always refused here, so only == and != create blocks.
    data_config *context(const std::string &var, const std::string &field, int op, const std::string &opText,
                         data_unset *rvalue)
    {
        if (m_inGlobal > 0) {
            actionError(m_ctx, "Cannot use conditionals inside a global { ... } block\n");
            return nullptr;
        }
        std::string compKey = var + "[\"" + field + "\"]";
        comp_key_t comp = COMP_UNSET;
        for (const CompField &f : kCompFields)
            if (compKey == f.text) comp = f.comp;
        if (comp == COMP_UNSET) {
            actionError(m_ctx, "error comp_key %s", compKey.c_str());
            return nullptr;
        }
        if (rvalue->type != TYPE_STRING) {
            actionError(m_ctx, "rvalue must be string");
            return nullptr;
        }
        if (op == TK_MATCH || op == TK_NOMATCH) {
            actionError(m_ctx,
                        "can't handle '$%s[%s] =~ ...' as you compiled without pcre support. \n(perhaps just a "
                        "missing pcre-devel package ?) \n",
                        var.c_str(), field.c_str());
            return nullptr;
        }
        buffer *value = reinterpret_cast<data_string *>(rvalue)->value;
        // The block name joins the parent's key, "/", the condition, the operator and the value.
        // With parent key "g", `$HTTP["host"] == "a"` gives g/HTTP["host"]==a.
        std::string name = std::string(m_ctx->current->key->ptr ? m_ctx->current->key->ptr : "") + "/" + compKey +
                           opText + std::string(value->ptr ? value->ptr : "");
        data_config *dc = reinterpret_cast<data_config *>(array_get_element(m_ctx->all_configs, name.c_str()));
        // Repeating the same condition under the same parent reuses the block. Its body then adds
        // to the block's existing values, and assign() rejects keys that are already there.
        if (dc != nullptr) return dc;

        dc = data_config_init();
        buffer_copy_string_len(dc->key, name.data(), name.size());
        buffer_copy_string_len(dc->comp_key, compKey.data(), compKey.size());
        buffer_copy_string_len(dc->op, opText.data(), opText.size());
        buffer_copy_string_buffer(dc->string, value);
        dc->comp = comp;
        dc->cond = op == TK_EQ ? CONFIG_COND_EQ : CONFIG_COND_NE;
        // The index is the number of contexts that exist before this one, so indices grow in order
        // of creation. condlines relies on this to order else branches.
        dc->context_ndx = static_cast<int>(m_ctx->all_configs->used);
        dc->parent = m_ctx->current;
        // Each block is registered in the list of all contexts and also as a child of its parent
        // block.
        array_insert_unique(m_ctx->all_configs, reinterpret_cast<data_unset *>(dc));
        array_insert_unique(m_ctx->current->childs, reinterpret_cast<data_unset *>(dc));
        return dc;
    }

    // include and include_shell take a string expression. They parse a file or a command's output
    // into the same context, nested inside the current parse.
    void include()
    {
        bool shell = m_tok.id == TK_INCLUDE_SHELL;
        if (!next()) return;
        std::string arg;
        if (!stringop(arg, 0)) return;
        // The depth check comes after the argument is evaluated, so the refused name can be
        // included in the message.
        if (m_includeDepth >= kMaxIncludeDepth) {
            actionError(m_ctx, "includes nested too deeply: %s\n", arg.c_str());
            actionFailed();
            return;
        }
        int rc = shell ? config_parse_cmd(m_ctx->srv, m_ctx, arg.c_str()) : config_parse_file(m_ctx->srv, m_ctx, arg.c_str());
        // A failed include clears the shared ok flag. The actionFailed call below then stops this
        // parser as well.
        if (rc != 0) m_ctx->ok = 0;
        actionFailed();
    }

    config_t *m_ctx;
    tokenizer_t *m_t;
    Lexer m_lex;
    int m_includeDepth;
    Token m_tok;
    std::string m_last;
    buffer *m_lastBuf = nullptr;
    bool m_failed = false;
    bool m_tokError = false;
    bool m_fedEol = false;
    bool m_fedEnd = false;
    bool m_hasPushBack = false;
    Token m_pushBack;
    // Number of global blocks currently open around the parse position.
    int m_inGlobal = 0;
};

// Number of parseText calls in progress on this thread. Every include re-enters parseText, so this
// counts the nesting of included texts.
thread_local int t_includeDepth = 0;

int parseText(server *srv, config_t *context, const char *source, const char *text, size_t size)
{
    tokenizer_t t;
    memset(&t, 0, sizeof t);
    t.source = source;
    t.input = text;
    t.size = size;
    t.line = 1;
    t.line_pos = 1;
    t.in_key = 1;
    (void)srv;
    t_includeDepth++;
    // The parser receives the count before this call, so a top-level text parses at depth 0.
    Parser p(context, &t, t_includeDepth - 1);
    int rc = p.run();
    t_includeDepth--;
    return rc;
}

}  // namespace

extern "C" {

// Reads a configuration file completely into memory and parses it. The resolved path is used as
// the source name in messages.
int config_parse_file(server *srv, config_t *context, const char *fn)
{
    std::string name(fn);
    // Names starting with "/", "\", "./" or ".\" are used as given.
    bool absolute = name.compare(0, 1, "/") == 0 || name.compare(0, 1, "\\") == 0 ||
                    name.compare(0, 2, "./") == 0 || name.compare(0, 2, ".\\") == 0;
    // Other names are appended to basedir with no separator added, so basedir must already end in
    // one.
    if (!absolute) name = std::string(context->basedir->ptr ? context->basedir->ptr : "") + name;

    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log_error_write(srv, __FILE__, __LINE__, "ssss", "opening configfile ", name.c_str(), "failed:",
                        strerror(errno));
        return -1;
    }
    // Read rather than mapped: a file changed while it is read cannot fault.
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            log_error_write(srv, __FILE__, __LINE__, "ssss", "opening configfile ", name.c_str(), "failed:",
                            strerror(errno));
            close(fd);
            return -1;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // An empty file is accepted without running the parser.
    if (text.empty()) return 0;
    return parseText(srv, context, name.c_str(), text.data(), text.size());
}

// Runs a shell command and parses its standard output as configuration text, with the command
// itself as the source name. A missing basedir fails before anything is run.
int config_parse_cmd(server *srv, config_t *context, const char *cmd)
{
    std::string dir(context->basedir->ptr ? context->basedir->ptr : "");
    if (dir.empty()) {
        log_error_write(srv, __FILE__, __LINE__, "s", "cannot get cwd");
        return -1;
    }
    // The working directory belongs to the whole application: the command
    // changes into the directory of the configuration in its own shell.
    std::string line = "cd '" + dir + "' && " + cmd;
    buffer *out = buffer_init();
    int rc = proc_open_buffer(line.c_str(), nullptr, out, nullptr);
    if (rc != 0) {
        log_error_write(srv, __FILE__, __LINE__, "sbss", "opening", out, cmd, "failed:");
        buffer_free(out);
        return -1;
    }
    int ret = 0;
    // used includes the terminating nul, so used > 1 means the command printed something. Empty
    // output is accepted and returns 0.
    if (out->used > 1) ret = parseText(srv, context, cmd, out->ptr, out->used - 1);
    buffer_free(out);
    return ret;
}

}  // extern "C"

// Entry for the parser of a text in memory (used by the fuzz target and the
// configuration reader of included commands).
int httpd_config_parse_text(server *srv, config_t *context, const char *source, const char *text, size_t size)
{
    // Goes through parseText like every other entry point, so these calls count toward the include
    // depth.
    return parseText(srv, context, source, text, size);
}
