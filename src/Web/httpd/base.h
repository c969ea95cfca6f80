// The server record, the connection record and the per-context settings of
// the card's HTTP server. Everything here is used by the server thread only,
// apart from the flags in httpd.h.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <time.h>

#include "Web/httpd/array.h"
#include "Web/httpd/buffer.h"
#include "Web/httpd/chunk.h"

extern "C" {

typedef enum {
    HANDLER_UNSET,
    HANDLER_GO_ON,
    HANDLER_FINISHED,
    HANDLER_COMEBACK,
    HANDLER_WAIT_FOR_EVENT,
    HANDLER_ERROR,
    HANDLER_WAIT_FOR_FD
} handler_t;

typedef enum {
    CON_STATE_CONNECT,
    CON_STATE_REQUEST_START,
    CON_STATE_READ,
    CON_STATE_REQUEST_END,
    CON_STATE_READ_POST,
    CON_STATE_HANDLE_REQUEST,
    CON_STATE_RESPONSE_START,
    CON_STATE_WRITE,
    CON_STATE_RESPONSE_END,
    CON_STATE_ERROR,
    CON_STATE_CLOSE
} connection_state_t;

typedef enum {
    HTTP_METHOD_UNSET = -1,
    HTTP_METHOD_GET,
    HTTP_METHOD_HEAD,
    HTTP_METHOD_POST,
    HTTP_METHOD_PUT,
    HTTP_METHOD_DELETE,
    HTTP_METHOD_CONNECT,
    HTTP_METHOD_OPTIONS,
    HTTP_METHOD_TRACE,
    HTTP_METHOD_ACL,
    HTTP_METHOD_BASELINE_CONTROL,
    HTTP_METHOD_BIND,
    HTTP_METHOD_CHECKIN,
    HTTP_METHOD_CHECKOUT,
    HTTP_METHOD_COPY,
    HTTP_METHOD_LABEL,
    HTTP_METHOD_LINK,
    HTTP_METHOD_LOCK,
    HTTP_METHOD_MERGE,
    HTTP_METHOD_MKACTIVITY,
    HTTP_METHOD_MKCALENDAR,
    HTTP_METHOD_MKCOL,
    HTTP_METHOD_MKREDIRECTREF,
    HTTP_METHOD_MKWORKSPACE,
    HTTP_METHOD_MOVE,
    HTTP_METHOD_ORDERPATCH,
    HTTP_METHOD_PATCH,
    HTTP_METHOD_PROPFIND,
    HTTP_METHOD_PROPPATCH,
    HTTP_METHOD_REBIND,
    HTTP_METHOD_REPORT,
    HTTP_METHOD_SEARCH,
    HTTP_METHOD_UNBIND,
    HTTP_METHOD_UNCHECKOUT,
    HTTP_METHOD_UNLINK,
    HTTP_METHOD_UNLOCK,
    HTTP_METHOD_UPDATE,
    HTTP_METHOD_UPDATEREDIRECTREF,
    HTTP_METHOD_VERSION_CONTROL
} http_method_t;

typedef enum { HTTP_VERSION_UNSET = -1, HTTP_VERSION_1_0, HTTP_VERSION_1_1 } http_version_t;

typedef union {
    struct sockaddr plain;
    struct sockaddr_in ipv4;
    struct sockaddr_un un;
} sock_addr;

typedef struct {
    buffer *request;        // the raw header text as received
    buffer *uri;
    buffer *orig_uri;
    http_method_t http_method;
    http_version_t http_version;
    buffer *request_line;
    array *headers;
    buffer *http_host;      // points into `headers`, not owned
    const char *http_range;
    const char *http_content_type;
    const char *http_if_modified_since;
    const char *http_if_none_match;
    off_t content_length;
    buffer *pathinfo;
} request;

typedef struct {
    off_t content_length;
    int keep_alive;
    array *headers;
    enum { HTTP_TRANSFER_ENCODING_IDENTITY, HTTP_TRANSFER_ENCODING_CHUNKED } transfer_encoding;
} response;

typedef struct {
    buffer *scheme;
    buffer *authority;
    buffer *path;
    buffer *path_raw;
    buffer *query;
} request_uri;

typedef struct {
    buffer *path;
    buffer *basedir;
    buffer *doc_root;
    buffer *rel_path;
    buffer *etag;
} physical;

// Settings of one configuration context; a connection works on a copy that
// the conditional blocks patch.
typedef struct {
    array *mimetypes;
    buffer *document_root;
    buffer *server_name;
    buffer *error_handler;
    buffer *server_tag;
    buffer *dirlist_encoding;
    buffer *errorfile_prefix;

    unsigned short max_keep_alive_requests;
    unsigned short max_keep_alive_idle;
    unsigned short max_read_idle;
    unsigned short max_write_idle;
    unsigned short use_xattr;
    unsigned short follow_symlink;
    unsigned short range_requests;

    unsigned short log_file_not_found;
    unsigned short log_request_header;
    unsigned short log_request_handling;
    unsigned short log_response_header;
    unsigned short log_condition_handling;
    unsigned short log_ssl_noise;
    unsigned short log_timeouts;

    unsigned short etag_use_inode;
    unsigned short etag_use_mtime;
    unsigned short etag_use_size;
    unsigned short defer_accept;

    unsigned short allow_http11;
    unsigned short force_lowercase_filenames;
    unsigned short use_ipv6;
    unsigned short set_v6only;
    unsigned short is_ssl;
    unsigned short kbytes_per_second;
    unsigned short global_kbytes_per_second;
    unsigned short enable_cores;

    unsigned int max_request_size;
    int request_size_set;   // whether server.max-request-size was given

    buffer *ssl_pemfile;
    buffer *ssl_ca_file;
    buffer *ssl_cipher_list;
    buffer *ssl_dh_file;
    buffer *ssl_ec_curve;
    unsigned short ssl_use_sslv2;
    unsigned short ssl_use_sslv3;
    unsigned short ssl_verifyclient;
    unsigned short ssl_verifyclient_enforce;
    unsigned short ssl_verifyclient_depth;
    buffer *ssl_verifyclient_username;
    unsigned short ssl_verifyclient_export_cert;
    unsigned short ssl_disable_client_renegotiation;
    unsigned short ssl_honor_cipher_order;
    unsigned short ssl_empty_fragments;

    buffer *stat_cache_engine;
    buffer *network_backend;
    array *upload_tempdirs;

    off_t global_bytes_per_second_cnt;
    off_t *global_bytes_per_second_cnt_ptr;
} specific_config;

struct server_socket;

typedef struct connection {
    connection_state_t state;

    time_t read_idle_ts;
    time_t close_timeout_ts;
    time_t write_request_ts;
    time_t connection_start;
    time_t request_start;

    size_t request_count;
    size_t loops_per_request;

    int fd;
    int fde_ndx;
    int ndx;

    int is_readable;
    int is_writable;

    int keep_alive;
    int keep_alive_idle;

    int file_started;
    int file_finished;

    chunkqueue *write_queue;
    chunkqueue *read_queue;
    chunkqueue *request_content_queue;

    int traffic_limit_reached;

    off_t bytes_written;
    off_t bytes_written_cur_second;
    off_t bytes_read;
    off_t bytes_header;

    int http_status;

    sock_addr dst_addr;
    buffer *dst_addr_buf;

    buffer *parse_request;
    unsigned int parsed_response;   // HTTP_CONTENT_LENGTH, HTTP_CONNECTION

    request request;
    request_uri uri;
    physical physical;
    response response;

    size_t header_len;

    array *environment;

    int mode;   // DIRECT or the id of the plug-in that took the request
    void **plugin_ctx;

    specific_config conf;
    cond_cache_t *cond_cache;
    int conditional_is_valid[COMP_LAST_ELEMENT];

    buffer *server_name;

    buffer *error_handler;
    int error_handler_saved_status;
    int in_error_handler;

    struct server_socket *srv_socket;

    int in_joblist;

    // Set when the peer ended its side of the stream.
    int peer_closed;
    // The hook named this request's body large data: it goes to a spool file.
    int is_large_data;
    // The request was refused by the parser or the reader: its status stands
    // and the request is never handed to the web application.
    int request_refused;
    // Bytes of the read queue already searched for the end of the header.
    size_t header_scanned;
    // The second the first byte of the header being read arrived; 0 while
    // none has. The whole header must arrive within max_read_idle of it.
    time_t header_start_ts;
    // The second the body of the current request began to be read. After
    // max_read_idle the body must keep coming at a minimum average rate.
    time_t body_start_ts;
    // The list of connections the server may close to make room for a new
    // one (idle or closing), and the neighbours in it; none when not in one.
    struct connection_list *room_list;
    struct connection *room_prev;
    struct connection *room_next;
    // The loop pass in which the connection was accepted: events that pass
    // reports for its descriptor belonged to an earlier holder of the number.
    size_t accept_pass;
} connection;

// Connections in the order they entered the list (oldest first).
typedef struct connection_list {
    connection *first;
    connection *last;
} connection_list;

#define DIRECT 0
#define HTTP_CONTENT_LENGTH 1
#define HTTP_CONNECTION 2

typedef struct {
    connection **ptr;
    size_t size;
    size_t used;
} connections;

typedef struct server_socket {
    sock_addr addr;
    int fd;
    int fde_ndx;
    unsigned short is_ssl;
    buffer *srv_token;
} server_socket;

typedef struct {
    server_socket **ptr;
    size_t size;
    size_t used;
} server_socket_array;

typedef struct {
    unsigned short port;
    buffer *bindhost;

    buffer *errorlog_file;
    unsigned short errorlog_use_syslog;
    buffer *breakagelog_file;

    unsigned short dont_daemonize;
    buffer *changeroot;
    buffer *username;
    buffer *groupname;

    buffer *pid_file;

    buffer *event_handler;

    buffer *modules_dir;
    buffer *network_backend;
    array *modules;
    array *upload_tempdirs;

    unsigned short max_worker;
    unsigned short max_fds;
    unsigned short max_conns;
    unsigned int max_request_size;

    unsigned short log_request_header_on_error;
    unsigned short log_state_handling;

    unsigned short enable_cores;
    unsigned short reject_expect_100_with_417;
} server_config;

typedef enum { ERRORLOG_FILE, ERRORLOG_FD, ERRORLOG_SYSLOG, ERRORLOG_PIPE } errorlog_mode_t;

struct fdevents;
struct stat_cache;

typedef struct {
    struct plugin **ptr;
    size_t used;
    size_t size;
} buffer_plugin;

typedef enum {
    NETWORK_BACKEND_UNSET,
    NETWORK_BACKEND_WRITE,
    NETWORK_BACKEND_WRITEV
} network_backend_t;

typedef struct server {
    server_socket_array srv_sockets;

    int errorlog_fd;
    errorlog_mode_t errorlog_mode;
    buffer *errorlog_buf;
    // The commands that read a piped error log and breakage log (-1: none).
    pid_t errorlog_pid;
    pid_t breakagelog_pid;

    struct fdevents *ev;
    int ev_ins;

    buffer_plugin plugins;
    void *plugin_slots;

    int con_opened;
    int con_read;
    int con_written;
    int con_closed;

    int ssl_is_init;

    int max_fds;
    int max_fds_lowered;
    int cur_fds;
    int want_fds;
    int sockets_disabled;

    size_t max_conns;

    buffer *parse_full_path;
    buffer *response_header;
    buffer *response_range;
    buffer *tmp_buf;
    buffer *tmp_chunk_len;
    buffer *empty_string;
    buffer *cond_check_buf;

    // The date-header cache: 16 slots of (second, text).
    struct {
        time_t mtime;
        buffer *str;
    } mtime_cache[16];

    array *split_vals;

    // Seconds of the server's own clock: a monotonic count scaled by the host
    // build's time scale. Time-outs, the once-a-second work and the bandwidth
    // limits run on it, so that a change of the wall clock never times out
    // every connection at once.
    time_t cur_ts;
    time_t startup_ts;
    time_t last_generated_debug_ts;
    buffer *ts_debug_str;
    buffer *ts_date_str;

    char entropy[8];
    int is_real_entropy;

    buffer *response_tag_unused;

    array *config;
    array *config_touched;
    array *config_context;
    specific_config **config_storage;
    server_config srvconf;

    short int config_deprecated;
    short int config_unsupported;

    connections *conns;
    connections *joblist;
    connections *fdwaitqueue;

    struct stat_cache *stat_cache;

    array *status;

    int event_handler;   // fdevent_handler_t
    network_backend_t network_backend;
    int (*network_backend_write)(struct server *srv, connection *con, int fd, chunkqueue *cq, off_t max_bytes);

    uid_t uid;
    gid_t gid;

    // Accepting is held back until this second after the process ran out
    // of descriptors, so that a listening socket that stays readable does
    // not turn the loop into a busy spin.
    time_t sockets_disabled_until;
    int sockets_out_of_fds;

    // The second that ts_date_str, the text of the "Date" header, was made for.
    time_t ts_date_ts;

    // At the connection limit a new connection takes the place of the
    // oldest one that only drains before it closes (it has had its answer),
    // else of the oldest idle one (waiting for its first request or between
    // keep-alive requests).
    connection_list idle_conns;
    connection_list closing_conns;
    // The note of the connection limit is written once until the table has
    // room again.
    int conn_limit_noted;
    // Passes of the event loop: counts the waits for events.
    size_t poll_pass;
} server;

}  // extern "C"
