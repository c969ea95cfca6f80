// Plug-ins resolve the server's operations from the running program. The
// server is a static library, so an operation that only a plug-in calls
// would be left out of the program: this table keeps every one of them in.
#include "Web/httpd/array.h"
#include "Web/httpd/buffer.h"
#include "Web/httpd/chunk.h"
#include "Web/httpd/configfile.h"
#include "Web/httpd/connections.h"
#include "Web/httpd/errorlog.h"
#include "Web/httpd/fdevent.h"
#include "Web/httpd/http_auth.h"
#include "Web/httpd/http_chunk.h"
#include "Web/httpd/joblist.h"
#include "Web/httpd/keyvalue.h"
#include "Web/httpd/network.h"
#include "Web/httpd/plugin.h"
#include "Web/httpd/request.h"
#include "Web/httpd/response.h"
#include "Web/httpd/stat_cache.h"

// Casts each function's address to one shared pointer type so that functions with any signature
// fit in one array; a plug-in must cast an entry back to the function's real type before calling
// it.
#define E(f) reinterpret_cast<void (*)()>(&f)

extern "C" {

// A const object at namespace scope has internal linkage in C++ even inside an extern "C" block;
// this extern declaration gives the array external linkage so that it can be found by name.
extern void (*const httpd_exported_operations[])();
// The order of the entries carries no meaning. The trailing nullptr marks the end of the table,
// and httpd_exported_operation_count relies on it, so every new entry must go before it.
void (*const httpd_exported_operations[])() = {
    E(buffer_init), E(buffer_init_string), E(buffer_init_buffer), E(buffer_free), E(buffer_reset),
    E(buffer_prepare_copy), E(buffer_prepare_append), E(buffer_copy_string), E(buffer_copy_string_len),
    E(buffer_copy_string_buffer), E(buffer_copy_string_hex), E(buffer_copy_long), E(buffer_copy_memory),
    E(buffer_append_string), E(buffer_append_string_len), E(buffer_append_string_buffer),
    E(buffer_append_string_rfill), E(buffer_append_long), E(buffer_append_long_hex), E(buffer_append_memory),
    E(buffer_append_string_encoded), E(buffer_urldecode_path), E(buffer_urldecode_query), E(buffer_path_simplify),
    E(buffer_search_string_len), E(buffer_is_empty), E(buffer_is_equal), E(buffer_is_equal_string),
    E(buffer_is_equal_caseless_string), E(buffer_caseless_compare), E(buffer_is_equal_right_len),
    E(buffer_to_lower), E(buffer_to_upper), E(int2hex), E(hex2int), E(light_isdigit), E(light_isxdigit),
    E(light_isalpha), E(light_isalnum), E(LI_ltostr), E(buffer_array_init), E(buffer_array_reset),
    E(buffer_array_free), E(buffer_array_append_get_buffer), E(log_failed_assert),
    E(data_string_init), E(data_response_init), E(data_count_init), E(data_array_init), E(data_integer_init),
    E(data_fastcgi_init), E(data_config_init), E(array_init), E(array_init_array), E(array_free), E(array_reset),
    E(array_insert_unique), E(array_pop), E(array_print), E(array_get_unused_element), E(array_get_element),
    E(array_replace), E(array_set_key_value), E(array_get_index), E(bitset_init), E(bitset_reset), E(bitset_free),
    E(bitset_clear_bit), E(bitset_set_bit), E(bitset_test_bit),
    E(chunkqueue_init), E(chunkqueue_free), E(chunkqueue_set_tempdirs), E(chunkqueue_append_file),
    E(chunkqueue_append_mem), E(chunkqueue_append_buffer), E(chunkqueue_append_buffer_weak),
    E(chunkqueue_prepend_buffer), E(chunkqueue_get_append_buffer), E(chunkqueue_get_prepend_buffer),
    E(chunkqueue_get_append_tempfile), E(chunkqueue_remove_finished_chunks), E(chunkqueue_length),
    E(chunkqueue_written), E(chunkqueue_reset), E(chunkqueue_is_empty),
    E(config_insert_values_global), E(config_insert_values_internal), E(config_check_cond),
    E(config_cond_cache_reset), E(config_cond_cache_reset_item), E(config_patch_connection),
    E(config_setup_connection), E(config_append_cond_match_buffer),
    E(connection_state_machine), E(connection_set_state), E(connection_close), E(connection_reset),
    E(connection_get_state), E(connection_get_short_state),
    E(log_error_write), E(log_error_write_multiline_buffer), E(log_error_open), E(log_error_close),
    E(log_error_cycle), E(open_logfile_or_pipe),
    E(fdevent_event_set), E(fdevent_event_del), E(fdevent_event_get_revent), E(fdevent_event_get_fd),
    E(fdevent_get_handler), E(fdevent_get_context), E(fdevent_event_next_fdndx), E(fdevent_poll),
    E(fdevent_register), E(fdevent_unregister), E(fdevent_fcntl_set), E(fd_close_on_exec),
    E(http_auth_basic_check), E(http_auth_digest_check), E(http_auth_digest_generate_nonce),
    E(http_auth_match_rules),
    E(http_chunk_append_len), E(http_chunk_append_mem), E(http_chunk_append_buffer), E(http_chunk_append_file),
    E(http_chunkqueue_length),
    E(joblist_append), E(fdwaitqueue_append), E(status_counter_get_counter), E(status_counter_inc),
    E(status_counter_dec), E(status_counter_set), E(stream_open), E(stream_close), E(inet_ntop_cache_get_ip),
    E(get_http_version_name), E(get_http_version_key), E(get_http_method_name), E(get_http_method_key),
    E(get_http_status_name), E(get_http_status_body_name), E(keyvalue_get_value), E(keyvalue_get_key),
    E(keyvalue_buffer_init), E(keyvalue_buffer_append), E(keyvalue_buffer_free), E(s_keyvalue_buffer_init),
    E(s_keyvalue_buffer_append), E(s_keyvalue_buffer_free), E(httpauth_keyvalue_buffer_init),
    E(httpauth_keyvalue_buffer_append), E(httpauth_keyvalue_buffer_free), E(pcre_keyvalue_buffer_init),
    E(pcre_keyvalue_buffer_append), E(pcre_keyvalue_buffer_free), E(proc_open), E(proc_close), E(proc_open_buffer),
    E(generate_crc32c),
    E(li_MD5_Init), E(li_MD5_Update), E(li_MD5_Final),
    E(network_write_chunkqueue),
    E(plugins_call_handle_uri_raw), E(plugins_call_handle_uri_clean), E(plugins_call_handle_subrequest_start),
    E(plugins_call_handle_subrequest), E(plugins_call_handle_request_done), E(plugins_call_handle_docroot),
    E(plugins_call_handle_physical), E(plugins_call_handle_connection_close), E(plugins_call_handle_joblist),
    E(plugins_call_connection_reset), E(plugins_call_handle_trigger), E(plugins_call_handle_sighup),
    E(http_request_parse), E(http_request_split_value), E(request_uri_is_valid_char), E(request_check_hostname),
    E(http_request_header_finished),
    E(http_response_prepare), E(http_response_write_header), E(http_response_redirect_to_directory),
    E(http_response_handle_cachable), E(response_header_insert), E(response_header_overwrite),
    E(response_header_append), E(strftime_cache_get),
    E(etag_is_equal), E(etag_create), E(etag_mutate), E(stat_cache_get_entry), E(splaytree_splay),
    E(splaytree_insert), E(splaytree_delete),
    nullptr,
};

}  // extern "C"

// Referenced from the plug-in loader so that this table, and with it every
// operation, is part of any program that can load plug-ins.
size_t httpd_exported_operation_count()
{
    // The count is found by scanning to the nullptr terminator rather than kept as a constant, so
    // an added entry needs no other change. Reading the array here is also what keeps the table
    // referenced.
    size_t n = 0;
    while (httpd_exported_operations[n] != nullptr) ++n;
    // The result does not count the terminator, so it is the number of operations in the table.
    return n;
}
