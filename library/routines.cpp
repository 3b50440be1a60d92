// The registry of library routines: one table, each entry's code beside its
// theme (system_routines.cpp for the system object's routines,
// platform_routines.cpp for the platform's, and so on).
#include "library/routines.h"

#include "console/script.h"
#include "console/shown.h"
#include "console/terminal.h"
#include "gui/backend_routines.h"
#include "gui/gui_routines.h"
#include "library/clipboard.h"
#include "library/image_routines.h"
#include "library/json_routines.h"
#include "library/platform_routines.h"
#include "library/private_routines.h"
#include "library/stack_routines.h"
#include "library/kelbin_routines.h"
#include "library/quiet_routines.h"
#include "library/reactive_index.h"
#include "library/series_routines.h"
#include "library/system_routines.h"
#include "library/tools_routines.h"
#include "library/value_routines.h"

namespace kel {

namespace {

const LibraryRoutine kRoutines[] = {
    {"quit-return", lib_quit_return},
    {"set-quiet", lib_set_quiet},
    {"set-slot-quiet", lib_set_slot_quiet},
    {"shift-right", lib_shift_right},
    {"shift-left", lib_shift_left},
    {"shift-logical", lib_shift_logical},
    {"last-lf?", lib_last_lf_q},
    {"get-current-dir", lib_get_current_dir},
    {"set-current-dir", lib_set_current_dir},
    {"hold-folder", lib_hold_folder},
    {"return-to-folder", lib_return_to_folder},
    {"create-dir", lib_create_dir},
    {"make-private", lib_make_private},
    {"private-read", lib_private_read},
    {"private-load", lib_private_load},
    {"private-write", lib_private_write},
    {"private-exists?", lib_private_exists_q},
    {"user-id", lib_user_id},
    {"exists?", lib_exists_q},
    {"os-info", lib_os_info},
    {"as-color", lib_as_color},
    {"as-ipv4", lib_as_ipv4},
    {"count-chars", lib_count_chars},
    {"stack-size?", lib_stack_size_q},
    {"pick-stack", lib_pick_stack},
    {"frame-index?", lib_frame_index_q},
    {"read-clipboard", lib_read_clipboard},
    {"write-clipboard", lib_write_clipboard},
    {"write-stdout", lib_write_stdout},
    {"elapsed-time", lib_elapsed_time},
    {"gc-active?", lib_gc_active_q},
    {"gc-series-cycles", lib_gc_series_cycles},
    {"gc-nodes-cycles", lib_gc_nodes_cycles},
    {"float-pretty", lib_float_pretty},
    {"float-full", lib_float_full},
    {"currency-append", lib_currency_append},
    {"pass-halt", lib_pass_halt},
    {"image-encode-png", lib_image_encode_png},
    {"image-encode-jpeg", lib_image_encode_jpeg},
    {"image-encode-bmp", lib_image_encode_bmp},
    {"image-encode-gif", lib_image_encode_gif},
    {"image-encode-tiff", lib_image_encode_tiff},
    {"image-decode", lib_image_decode},
    {"kelbin-encode*", lib_kelbin_encode_star},
    {"kelbin-decode", lib_kelbin_decode},
    {"set-buffer-history", lib_set_buffer_history},
    {"read-input", lib_read_input},
    {"terminate-console", lib_terminate_console},
    {"input-ended?", lib_input_ended_q},
    {"input-terminal?", lib_input_terminal_q},
    {"print-report", lib_print_report},
    {"print-headline", lib_print_headline},
    {"print-error-line", lib_print_error_line},
    {"input-stdin", lib_input_stdin},
    {"read-stdin", lib_read_stdin},
    {"console-init", lib_console_init},
    {"escape-controls", lib_escape_controls},
    {"set-tracing", lib_set_tracing},
    {"trace-flag?", lib_trace_flag_q},
    {"plain-mode?", lib_plain_mode_q},
    {"gap-find", lib_gap_find},
    {"gap-change", lib_gap_change},
    {"relation-next", lib_relation_next},
    {"relation-find", lib_relation_find},
    {"relation-add", lib_relation_add},
    {"relation-remove", lib_relation_remove},
    {"collect-frames", lib_collect_frames},
    {"unescape", lib_unescape},
    {"json-emit-float", lib_json_emit_float},
    {"event?", lib_event_q},
    {"send-event-os", lib_send_event_os},
    {"find-flag?", lib_find_flag_q},
    {"gui-init", lib_gui_init},
    {"gui-make-null-handle", lib_gui_make_null_handle},
    {"gui-get-screen-size", lib_gui_get_screen_size},
    {"gui-size-text", lib_gui_size_text},
    {"gui-update-facet", lib_gui_update_facet},
    {"gui-update-font", lib_gui_update_font},
    {"gui-update-para", lib_gui_update_para},
    {"gui-destroy-view", lib_gui_destroy_view},
    {"gui-update-view", lib_gui_update_view},
    {"gui-refresh-window", lib_gui_refresh_window},
    {"gui-redraw", lib_gui_redraw},
    {"gui-show-window", lib_gui_show_window},
    {"gui-make-view", lib_gui_make_view},
    {"gui-draw-image", lib_gui_draw_image},
    {"gui-do-events", lib_gui_do_events},
    {"gui-post-quit", lib_gui_post_quit},
    {"gui-halted-window", lib_gui_halted_window},
    {"gui-pass-halt", lib_gui_pass_halt},
    {"gui-text-box-metrics", lib_gui_text_box_metrics},
    {"gui-face-handle?", lib_gui_face_handle_q},
    {"gui-widget-data", lib_gui_widget_data},
    {"gui-set-widget-ui", lib_gui_set_widget_ui},
    {"gui-has-focus?", lib_gui_has_focus_q},
};

// A routine's result is copied into the frame as soon as the routine
// returns, before anything allocates: one cell, never a root, serves them all.
Cell g_result = {TYPE_NONE, 0, 0, 0};

}  // namespace

// Scans the registry from the first entry to the last. The result points into a static table, so
// it stays valid for the whole process. When no entry matches it returns null, and bind_routine in
// boot.cpp then raises bad-func-def.
const LibraryRoutine* library_routine_find(std::string_view name) {
    // The C string turns into a string_view, so names must match byte for byte: "Gap-find" does
    // not find the "gap-find" entry.
    for (const LibraryRoutine& r : kRoutines)
        if (name == r.name) return &r;
    return nullptr;
}

// Each routine_return* call overwrites the single g_result, so a returned pointer is only good
// until the next call; this is why the caller must copy the cell at once.
const Cell* routine_return(const Cell& value) {
    // The copy is needed because callers often pass a local Cell, such as lib_pick_stack's none or
    // lib_get_current_dir's string, and that cell dies when the routine returns.
    g_result = value;
    return &g_result;
}

const Cell* routine_return_logic(bool value) {
    // The flag goes in the cell's first data word as 1 or 0, which is where routines such as
    // lib_float_pretty read a logic! argument.
    cell_set(&g_result, TYPE_LOGIC, value ? 1u : 0u);
    return &g_result;
}

const Cell* routine_return_integer(int32_t value) {
    // The integer goes in the second data word as raw bits, where lib_pick_stack reads an integer!
    // argument. For example, -1 is stored as 0xFFFFFFFF and reads back as -1 through
    // static_cast<int32_t>.
    cell_set(&g_result, TYPE_INTEGER, 0, static_cast<uint32_t>(value));
    return &g_result;
}

const Cell* routine_return_unset() {
    // Routines that only act, such as lib_float_pretty, give this unset value.
    cell_set_unset(&g_result);
    return &g_result;
}

}  // namespace kel
