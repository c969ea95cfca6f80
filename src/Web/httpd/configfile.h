// The configuration language of the server: tokenizer, grammar, the core
// keys, value insertion and the per-connection evaluation of conditions.
#pragma once

#include "Web/httpd/base.h"

extern "C" {

typedef enum {
    T_CONFIG_UNSET,
    T_CONFIG_STRING,
    T_CONFIG_SHORT,
    T_CONFIG_INT,
    T_CONFIG_BOOLEAN,
    T_CONFIG_ARRAY,
    T_CONFIG_LOCAL,
    T_CONFIG_DEPRECATED,
    T_CONFIG_UNSUPPORTED
} config_values_type_t;

typedef enum {
    T_CONFIG_SCOPE_UNSET,
    T_CONFIG_SCOPE_SERVER,
    T_CONFIG_SCOPE_CONNECTION
} config_scope_type_t;

typedef struct {
    const char *key;
    void *destination;
    config_values_type_t type;
    config_scope_type_t scope;
} config_values_t;

typedef struct {
    server *srv;
    int ok;
    array *all_configs;
    array *configs_stack;
    data_config *current;
    buffer *basedir;
} config_t;

// Token identifiers of the grammar.
enum {
    TK_EOL = 1,
    TK_ASSIGN,
    TK_APPEND,
    TK_LKEY,
    TK_PLUS,
    TK_STRING,
    TK_INTEGER,
    TK_LPARAN,
    TK_RPARAN,
    TK_COMMA,
    TK_ARRAY_ASSIGN,
    TK_GLOBAL,
    TK_LCURLY,
    TK_RCURLY,
    TK_ELSE,
    TK_DOLLAR,
    TK_SRVVARNAME,
    TK_LBRACKET,
    TK_RBRACKET,
    TK_EQ,
    TK_MATCH,
    TK_NE,
    TK_NOMATCH,
    TK_INCLUDE,
    TK_INCLUDE_SHELL
};

typedef struct {
    const char *source;
    const char *input;
    size_t offset;
    size_t size;
    int line_pos;
    int line;
    int in_key;
    int in_brace;
    int in_cond;
} tokenizer_t;

int config_read(server *srv, const char *fn);
// The same for a configuration text in memory; `source` names it in messages
// and gives the directory of relative includes.
int config_read_text(server *srv, const char *source, const char *text, size_t size);
int config_set_defaults(server *srv);
int config_parse_file(server *srv, config_t *context, const char *fn);
int config_parse_cmd(server *srv, config_t *context, const char *cmd);

int config_insert_values_global(server *srv, array *ca, const config_values_t *cv);
int config_insert_values_internal(server *srv, array *ca, const config_values_t *cv);

int config_setup_connection(server *srv, connection *con);
int config_patch_connection(server *srv, connection *con, comp_key_t comp);
// The same for several conditions that became known together: the blocks
// are matched and applied in one pass.
int config_patch_connection_all(server *srv, connection *con, const comp_key_t *comps, size_t n);
int config_check_cond(server *srv, connection *con, data_config *dc);
void config_cond_cache_reset(server *srv, connection *con);
void config_cond_cache_reset_item(server *srv, connection *con, comp_key_t item);
int config_append_cond_match_buffer(connection *con, data_config *dc, buffer *buf, int n);

// Frees the contexts and settings that config_read made.
void config_free(server *srv);

}  // extern "C"
