// The list of predefined words and the slots made from it.
#include "runtime/boot/predefined_words.h"

#include <string>
#include <string_view>

#include "runtime/boot/build_info.h"
#include "runtime/core/gc.h"
#include "runtime/datatypes/word.h"

namespace kel {

namespace {

// The names, blank-separated, in slot order; one string per hundred slots
// (the last three split where the library code runs).
constexpr const char* kNames[] = {
    // 1 to 100
    "datatype! make unset! none! logic! block! string! integer! word! error! typeset! file! url! set-word! "
    "get-word! lit-word! refinement! binary! paren! char! issue! path! set-path! get-path! lit-path! native! "
    "action! op! function! routine! object! bitset! float! triple! vector! map! hash! pair! percent! tuple! "
    "image! time! tag! email! handle! date! port! money! ref! point2D! point3D! event! none true false random "
    "reflect to form mold modify absolute add divide multiply negate power remainder round subtract even? "
    "odd? and~ complement or~ xor~ append at back change clear copy find head head? index? insert length? "
    "move next pick poke put remove reverse select sort skip swap tail",
    // 101 to 200
    "tail? take trim create close delete open open? query read rename update write if unless either any all "
    "while until loop repeat forever foreach forall remove-each func function does has switch case do reduce "
    "compose get set print prin equal? not-equal? strict-equal? lesser? greater? lesser-or-equal? "
    "greater-or-equal? same? not type? stats bind in parse union unique intersect difference exclude "
    "complement? dehex enhex negative? positive? max min shift to-hex sine cosine tangent arcsine arccosine "
    "arctangent arctangent2 NaN? zero? log-2 log-10 log-e exp square-root construct value? try uppercase "
    "lowercase as-pair as-point2D as-point3D as-money break continue exit return throw catch extend debase "
    "enbase to-local-file",
    // 201 to 300
    "wait checksum unset new-line new-line? context? set-env get-env list-env now sign? as call size? browse "
    "compress decompress recycle transcode apply quit-return set-quiet set-slot-quiet shift-right shift-left "
    "shift-logical last-lf? get-current-dir set-current-dir create-dir exists? os-info as-color as-ipv4 "
    "as-rgba count-chars stack-size? pick-stack frame-index? collect-calls tracing? read-clipboard "
    "write-clipboard write-stdout yes on no off tab cr newline lf escape slash sp space null crlf enter dot "
    "comma dbl-quote pi Vomak null-handle internal! external! number! planar! any-point! scalar! any-word! "
    "all-word! any-list! any-path! any-block! any-function! any-object! any-string! series! immediate! "
    "default! any-type! aqua beige black blue brick brown coal coffee crimson cyan forest gold gray green "
    "ivory khaki leaf",
    // 301 to 400
    "linen magenta maroon mint navy oldrab olive orange papaya pewter pink purple reblue vomakor kel sienna "
    "silver sky snow tanned teal violet water wheat white yello yellow glass transparent routine also attempt "
    "comment quit empty? ?? probe quote first second third fourth fifth last spec-of body-of words-of "
    "class-of values-of bitset? binary? block? char? email? file? float? get-path? get-word? hash? integer? "
    "issue? lit-path? lit-word? logic? map? none? pair? paren? path? percent? refinement? set-path? set-word? "
    "string? tag? time? typeset? tuple? unset? url? word? image? date? money? ref? point2D? point3D? handle? "
    "error? action? native? datatype? function? object? op? routine? vector? any-list? any-block? "
    "any-function?",
    // 401 to 500
    "any-object? any-path? any-string? any-word? series? number? immediate? scalar? all-word? any-point? "
    "planar? to-bitset to-binary to-block to-char to-email to-file to-float to-get-path to-get-word to-hash "
    "to-integer to-issue to-lit-path to-lit-word to-logic to-map to-none to-pair to-paren to-path to-percent "
    "to-refinement to-set-path to-set-word to-string to-tag to-time to-typeset to-tuple to-unset to-url "
    "to-word to-image to-date to-money to-ref to-point2D to-point3D context alter offset? repend replace math "
    "charset body p-indent on-parse-event on-parse-event parse-trace suffix? scan load save cause-error pad "
    "mod modulo eval-set-path to-kel-file dir? normalize-dir what-dir change-dir make-dir extract "
    "extract-boot-args collect flip-exe-flag split dirize clean-path split-path do-file path-thru "
    "exists-thru? read-thru load-thru do-thru cos sin tan acos asin atan atan2 sqrt to-UTC-date to-local-date",
    // 501 to 600
    "show-memory-stats transcode-trace rejoin sum average last? dt time-it clock single? keys-of object halt "
    "system version build date git branch tag <build-tag> ahead commit <build-commit> message config "
    "config-name MSDOS OS Windows OS-version ABI link? debug? encap? build-prefix build-basename build-suffix "
    "format PE type exe target IA-32 cpu-version verbosity sub-system console runtime? use-natives? "
    "debug-safe? dev-mode? static-link? need-main? PIC? base-address dynamic-linker syscall Linux export-ABI "
    "stack-align-16? literal-pool? unicode? kel-pass? kel-only? kel-store-bodies? kel-strict-check? "
    "kel-tracing? kel-help? kelbin-compress? legacy gui-console? libKel? libKelRT? libKelRT-update? "
    "GUI-engine terminal draw-engine modules show command-line show-func-map? words platform catalog "
    "datatypes actions natives accessors errors code while-cond note no-load syntax invalid missing no-header "
    "no-ks-header bad-header",
    // 601 to 700
    "malconstruct bad-char script no-value need-value not-defined not-in-context no-arg expect-arg expect-val "
    "expect-type cannot-use invalid-arg invalid-type invalid-type-spec invalid-key-type invalid-op no-op-arg "
    "bad-op-spec invalid-data invalid-part not-same-type not-same-class not-related bad-func-def bad-func-arg "
    "bad-func-extern no-refine bad-refines bad-refine dup-refine word-first empty-path unset-path "
    "invalid-path invalid-path-set invalid-path-get bad-path-type bad-path-type2 bad-path-set bad-field-set "
    "dup-vars past-end missing-arg out-of-range invalid-chars invalid-compare wrong-type invalid-refine-arg "
    "type-limit size-limit no-return throw-usage locked-word protected bad-bad bad-make-arg bad-to-arg "
    "invalid-months invalid-spec-field missing-spec-field move-bad too-long invalid-char bad-loop-series "
    "wrong-denom bad-denom invalid-obj-evt parse-rule parse-end parse-invalid-ref parse-block "
    "parse-unsupported parse-infinite parse-stack parse-keep parse-into-bad parse-into-type draw-invalid "
    "draw-infinite invalid-data-facet face-type not-window bad-window not-linked not-event-type "
    "invalid-facet-type vid-invalid-syntax rtd-invalid-syntax rtd-no-match react-bad-func react-not-enough "
    "react-no-match react-bad-obj react-gctx lib-invalid-arg kb-invalid-record zero-divide overflow positive",
    // 701 to 800
    "access cannot-open cannot-close invalid-utf8 not-open no-connect no-scheme unknown-scheme invalid-spec "
    "invalid-port invalid-actor no-port-action no-create no-codec bad-media invalid-cmd reserved1 reserved2 "
    "user arg1 internal bad-path not-here no-memory wrong-mem stack-overflow limit-hit too-deep no-cycle "
    "feature-na not-done invalid-error routines kel-system deprecated state interpreted? interpreted? "
    "last-error stack-trace source-files callbacks lexer? parse? sort? change? deep? port? bits on-change* "
    "on-change* GC active? ctx||272~active? series-cycles ctx||272~series-cycles nodes-cycles "
    "ctx||272~nodes-cycles codecs schemes ports locale language language* locale* months days currencies list "
    "on-change* on-deep-change* on-deep-change* options boot home path cache thru-cache args do-arg debug "
    "secure quiet binary-base decimal-digits money-digits module-paths file-types float pretty? full? "
    "on-change* on-change* on-deep-change* title header parent standard Title Name",
    // 801 to 900
    "Type Version Date File Home Author Tabs Needs License Note History Rights Usage Purpose Comment Language "
    "Content Owner port spec scheme actor awake data extra error id arg2 arg3 near where stack files "
    "file-info name size url-parts user-info host fragment ref info lexer pre-load err-pos exit-states eof "
    "hex rawstring trapper trapper tracer tracer view reactivity tools + - * / // % = <> == =? < > <= >= << "
    ">> >>> ** and or xor png PNG mime-type suffixes encode ctx||318~encode decode ctx||318~decode jpeg JPEG "
    "ctx||321~encode ctx||321~decode bmp BMP ctx||324~encode ctx||324~decode gif GIF ctx||327~encode "
    "ctx||327~decode tiff TIFF ctx||330~encode",
    // 901 to 1000
    "ctx||330~decode kelbin Kelbin compact? encode encode* ctx||333~encode* ctx||333~decode reactor! "
    "on-change* deep-reactor! on-change* on-deep-change* reactor deep-reactor relations queue eat-events? "
    "types! not-safe! add-relation add-relation identify-sources identify-sources eval eval eval-reaction "
    "eval-reaction pending? pending? check check no-react stop-reactor clear-reactions dump-reactions relate "
    "is react? react register-scheme url-parser =scheme =user-info =host =port =path =query =fragment vars "
    "alpha digit alpha-num hex-digit gen-delims sub-delims reserved unreserved pct-encoded alpha-num+ "
    "alpha-num+ scheme-char url-rules scheme-part hier-part authority IP-literal path-abempty path-absolute "
    "path-rootless path-empty any-segments segment segment-nz segment-nz-nc pchar parse-url parse-url "
    "decode-url encode-url preprocessor exec protos macros syms depth trace? s do-quit do-quit throw-error "
    "throw-error syntax-error syntax-error do-safe do-safe do-code do-code rebind-all rebind-all",
    // 1001 to 1100
    "count-args count-args arg-mode? arg-mode? func-arity? func-arity? value-path? value-path? fetch-next "
    "fetch-next eval do-macro do-macro register-macro register-macro reset reset expand expand "
    "expand-directives fun-stk expr-stk watching profiling indent hist-length dbg-usage show-stack? "
    "show-parents? show-locals? stack-indent? trace indent? profile sort-by count types calc-max calc-max "
    "show-context show-context show-parents show-parents show-stack show-stack show-watching show-watching "
    "do-command do-command debugger debugger tracers emit opening-marker closing-markers mold-part mold-part "
    "dumper dumper push push drop drop pop pop top-of top-of step step mold-size free put get inspect "
    "event-filter scope-filter inspect-sub-exprs? func-depth expr-depth fetched fetched' pushed pushed' "
    "subexprs saved stack-period save-level save-level unroll-level unroll-level reset collector collector "
    "guided-trace guided-trace inspector fixed-width last-path constants type-names",
    // 1101 to 1200
    "ignored-words fetched-index paren eval-path fetched'-index inspect profiler profiler do-handler "
    "do-handler set-path non-line-ws ws ws* ws+ sep non-zero-digit hex-char chars not-word-char word-1st "
    "word-char sign int frac number numeric-literal string-literal json-esc-ch unescape ctx||433~unescape "
    "json-object property-list property json-name array-list json-array json-value push pop _out _res _tmp "
    "_str _s _e mark line-ct last-lf emit load-json indent-level normal-chars escapes init-state init-state "
    "emit-indent emit-indent emit-key-value emit-key-value kel-to-json-value kel-to-json-value to-json json "
    "JSON Mime-Type Suffixes encode decode csv CSV encode decode ignore-empty? strict? quote-char "
    "double-quote quotable-chars parsed? non-aligned to-csv-line to-csv-line escape-value escape-value "
    "next-column-name next-column-name make-header make-header get-columns get-columns encode-map encode-map "
    "encode-maps encode-maps encode-flat encode-flat encode-blocks encode-blocks load-csv to-csv",
    // 1201 to 1300
    "hex-to-rgb within? overlap? distance? event? send-event-os send-event face? get-current-screen size-text "
    "caret-to-offset offset-to-caret offset-to-char rich-text rtd color-stk out text s-idx pos v l cur pos1 "
    "col cols nested color f-args style! style tail-idx? tail-idx? push-color push-color pop-color pop-color "
    "close-colors close-colors push pop pop-all pop-all optimize optimize rtd-layout line-height? "
    "line-height? line-count? line-count? metrics? set-flag find-flag? debug-info? on-face-deep-change* "
    "link-tabs-to-parent link-sub-to-parent update-font-faces face! face offset image menu enabled? visible? "
    "selected flags pane rate edge para font actors draw on-change* on-deep-change* font! angle anti-alias? "
    "shadow on-change* on-deep-change* para! origin padding scroll align v-align wrap? on-change* scroller! "
    "position page-size min-size max-size vertical? on-change* screens event-port metrics",
    // 1301 to 1400
    "screen-size dpi paddings margins def-heights fixed-heights misc colors fonts fixed sans-serif serif VID "
    "handlers evt-names capture-events capture-events awake on-change* capturing? auto-sync? silent? GPU? "
    "TUI-helpers check-color-support check-color-support focused? ctx||527~focused? widget-data "
    "ctx||527~widget-data set-face-ui ctx||527~set-face-ui make-progress-ui make-progress-ui "
    "make-text-list-ui make-text-list-ui make-checkbox-ui make-checkbox-ui make-radio-ui make-radio-ui "
    "get-files get-files request-file request-file request-dir request-dir mouse-event? make-null-handle "
    "ctx||537~make-null-handle fetch-all-screens ctx||537~fetch-all-screens get-current-screen "
    "all-windows-closed? all-windows-closed? refresh-screens refresh-screens get-screen-size "
    "ctx||537~get-screen-size ctx||537~size-text on-change-facet ctx||537~on-change-facet update-text "
    "ctx||537~update-text update-font ctx||537~update-font update-para ctx||537~update-para destroy-view "
    "ctx||537~destroy-view detach-image ctx||537~detach-image update-view ctx||537~update-view refresh-window "
    "ctx||537~refresh-window redraw ctx||537~redraw show-window ctx||537~show-window make-view "
    "ctx||537~make-view draw-image ctx||537~draw-image draw-face ctx||537~draw-face do-event-loop "
    "ctx||537~do-event-loop exit-event-loop ctx||537~exit-event-loop request-font ctx||537~request-font "
    "ctx||537~request-file ctx||537~request-dir text-box-metrics ctx||537~text-box-metrics update-scroller "
    "ctx||537~update-scroller set-dark-mode ctx||537~set-dark-mode support-dark-mode?",
    // 1401 to 1500
    "ctx||537~support-dark-mode? toggle-GPU ctx||537~toggle-GPU init init product styles extras GUI-rules "
    "processors count-faces count-faces cancel-captions color-backgrounds color-backgrounds "
    "color-tabpanel-children color-tabpanel-children OK-Cancel OK-Cancel general process process spacing "
    "pos-size! containers default-font opts-proto size-x now? throw-error process-reactors process-reactors "
    "opt-as-integer opt-as-integer calc-size calc-size align-faces align-faces resize-child-panels "
    "resize-child-panels clean-style clean-style process-draw process-draw pre-load preset-focus preset-focus "
    "add-option add-option add-flag add-flag add-bounds add-bounds fetch-value fetch-value fetch-argument "
    "fetch-argument fetch-expr fetch-expr fetch-options fetch-options make-actor make-actor layout do-events "
    "stop-events do-actor unview center-face make-face dump-face do-no-sync get-scroller get-face-pane "
    "get-focusable insert-event-func remove-event-func set-focus foreach-face alert dragging ~anon598~ radio "
    "reactors field-sync ~anon600~ esc ~anon602~ history kel-complete-ctx has-common-part? common-substr "
    "common-substr kel-complete-path kel-complete-path kel-complete-file kel-complete-file complete-input "
    "complete-input kel-complete-input",
    // 1501 to 1600
    "_set-buffer-history _read-input _terminate-console ask input input-stdin read-stdin help-ctx DOC_SEP "
    "DEF_SEP NO_DOC HELP_ARG_COL_SIZE HELP_TYPE_COL_SIZE HELP_COL_1_SIZE RT_MARGIN DENT_1 DENT_2 "
    "NON_CONSOLE_SIZE output-buffer _print _print _prin _prin a-an as-arg-col as-arg-col as-col-1 as-col-1 "
    "as-type-col as-type-col dot-str dot-str ellipsize-at VAL_FORM_LIMIT VAL_FORM_LIMIT fmt fmt form-value "
    "form-value get-sys-words get-sys-words longest-word longest-word set? set? value-is-type-str "
    "value-is-type-str word-is-value-str word-is-value-str arg-info arg-info doc-string doc-string ext-word! "
    "ext-word? ext-word? func-spec-words func-spec-words func-spec-ctx func-spec desc attr params refinements "
    "locals returns param-frame-proto refinement-frame-proto push pop push-param-frame push-param-frame "
    "push-refinement-frame push-refinement-frame emit parse-func-spec parse-func-spec HELP-USAGE "
    "show-datatype-help show-datatype-help form-param form-param print-param print-param show-function-help "
    "show-function-help show-map-help show-map-help show-object-help show-object-help help ? help-string "
    "fetch-help source what about def-prompt def-result prompt",
    // 1601 to 1700
    "result catch? delimiters gui? read-argument read-argument ctx||660~init delimiter-map count "
    "delimiter-lex delimiter-lex check-delimiters check-delimiters try-do try-do line buffer cue mode mono "
    "do-command eval-command eval-command run run launch launch list-dir ls ll pwd halt cd dir q "
    "cli-console-ctx settings cfg-dir cfg-path cfg apply-cfg apply-cfg save-cfg save-cfg load-cfg load-cfg "
    "launch _save-cfg class values else series pattern operator select-key* codec mime Content-Type length k "
    "keep flag so MD5 timezone i frm value appended only owned p obj events? f x field reaction url-obj "
    "halt-request res macro word item left f-arity | rule w frame end fetch block-name saved-frame anon entry "
    "cnt duration index key",
    // 1701 to 1800
    "refs out-map str bin point y A B A1 B2 B1 A2 d screen handles _ bold italic underline strike backdrop "
    "gui-console-ctx box win caret owner moved faces window modal tab-panel default new self sync detect "
    "event handler result2 with stop svs xp older font-fixed font-sans-serif font-serif silent silenced blk "
    "later? txt drop-list scroller min-sz area across middle below center at-offset mar tmpl opts "
    "on-drag-start panel default-actor styled template base oi face-font b sz local top svmp action part "
    "on-create on-created svv model no-skip r ok drag-on all-over drag-start bounds over away? mid-down down "
    "drag-info drag key-down control focusable owned-faces",
    // 1801 to 1825
    "SHIFT opt prev w1 file ~anon757~ t val cur-frame param fn-as-obj rec map-word map obj-word plt arch Kel "
    "for built src back2 err other buffer-lines",
    // 1826 to 1900
    "actors scroller window panel text data control shift command alt away down up mid-down mid-up alt-down "
    "alt-up aux-down aux-up wheel click dbl-click over key key-down key-up ime focus unfocus select change "
    "enter menu close move resize moving resizing zoom pan rotate two-tap press-tap time drawing scroll ratio "
    "vertical horizontal track page-left page-right page-up page-down end home left up right down insert "
    "delete F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 left-shift",
    // 1901 to 1913
    "right-shift left-control right-control left-alt right-alt left-menu right-menu left-command "
    "right-command caps-lock num-lock scroll-lock pause",
};

// Counts the names in one group string the same way each_name splits it: a name begins at each
// non-blank character that follows a blank or the start of the text. Example: "a  b c" gives 3,
// since the double space starts no extra name. Being constexpr lets the static_asserts below run
// it while compiling.
constexpr int count_names(const char* text) {
    int n = 0;
    // `in` records whether the previous character belonged to a name, so only the first character
    // of each name adds to n.
    bool in = false;
    for (; *text; text++) {
        // Only the space character separates names; a tab or newline inside a group would become
        // part of a name, both here and in each_name.
        bool blank = *text == ' ';
        if (!blank && !in) n++;
        in = !blank;
    }
    return n;
}

// Sums the names of the groups at indexes first .. last - 1 (last is exclusive), so
// count_groups(0, 19) covers the first nineteen strings of kNames.
constexpr int count_groups(int first, int last) {
    int n = 0;
    for (int i = first; i < last; i++) n += count_names(kNames[i]);
    return n;
}

// kGroups counts the strings in kNames, not the names inside them.
constexpr int kGroups = sizeof kNames / sizeof kNames[0];
// These asserts tie the list to the constants: adding or removing a name, or moving one across the
// split between the first nineteen groups and the rest, without changing kPredefinedBeforeLibrary
// or kPredefinedWordCount stops the build. That matters because slots are reached by number, not
// by name.
static_assert(count_groups(0, 19) == kPredefinedBeforeLibrary, "words 1-1,825 are made before the library");
// Every listing counts here, repeats included: a name listed twice takes two slot numbers, one per
// listing.
static_assert(count_groups(0, kGroups) == kPredefinedWordCount, "1,913 predefined words");

// Slot n, counted from 1, lives at g_slots[n - 1], one cell per listed name; the first
// predefined_words_make sets every cell to unset before any word is made.
Cell g_slots[kPredefinedWordCount];
// Set by the first predefined_words_make. From then on every slot holds at least unset and
// mark_slots is registered with the collector; predefined_word hands out slots only once this is
// true.
bool g_rooted = false;

// The collector's root callback: it marks all slots, the ones made and the ones still unset, so
// the words in them are kept by every collection for the rest of the run.
void mark_slots() { gc_mark_cells(g_slots, g_slots + kPredefinedWordCount); }

// Calls f(n, name) for each slot n in first .. last with its listed name.
template <class F> void each_name(int first, int last, F f) {
    // n is the slot number of the name just found. It runs from 1 across all groups in order, so
    // each call rescans from the first group, and reaching slot n costs time proportional to n.
    int n = 0;
    for (const char* group : kNames) {
        std::string_view text(group);
        size_t at = 0;
        // at is where the next name may start; end is the next space or the end of the group, so
        // the last name of a group needs no trailing space.
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string_view::npos) end = text.size();
            // A run of spaces gives empty pieces here; skipping them keeps this numbering equal to
            // count_names, so the static_asserts describe the same slots this loop hands out.
            if (end > at) {
                n++;
                // Names past last are never needed, so the walk stops at once. When first is
                // greater than last, or last is below 1, f is never called.
                if (n > last) return;
                // Example: each_name(5, 5, f) passes datatype!, make, unset! and none! as slots 1
                // to 4, calls f(5, "logic!") once, and returns on reaching the sixth name.
                if (n >= first) f(n, text.substr(at, end - at));
            }
            // Steps past the space. When end is the group's size this leaves at beyond the end,
            // which ends the while loop and moves the walk to the next group.
            at = end + 1;
        }
    }
}

// Turns a listed name into the spelling its word gets. The two angle-bracketed placeholders are
// filled from build_info(), so those two slots hold words that depend on the build; every other
// name is used as listed.
std::string build_name(std::string_view listed) {
    // With a version of "0.1.0" the slot holds the word v0.1.0.
    if (listed == "<build-tag>") return std::string("v") + build_info().version;
    // The word is spelled as the commit string that build_info() reports.
    if (listed == "<build-commit>") return build_info().commit;
    return std::string(listed);
}

}  // namespace

// Makes the words of slots first .. last, inclusive and counted from 1. Slots outside the range
// keep what they held, so the list can be made in parts, for example the names before
// kPredefinedBeforeLibrary and then the rest. Making a range a second time writes its slots again.
void predefined_words_make(int first, int last) {
    // Only the first call, whatever its range, prepares all slots and registers the callback.
    // Later calls neither reset slots made earlier nor add the callback a second time.
    if (!g_rooted) {
        g_rooted = true;
        // Every slot gets a valid unset value before the callback is registered, because
        // mark_slots marks all slots, including those whose words are not made yet.
        for (Cell& c : g_slots) cell_set_unset(&c);
        gc_add_root_callback(mark_slots);
    }
    // each_name handles the bounds: it never yields a number above the list's length or below
    // first, and n is at least 1. So n - 1 always falls inside g_slots, because the static_assert
    // makes the list's length equal kPredefinedWordCount.
    each_name(first, last, [](int n, std::string_view listed) {
        // name is a local copy that lives only for this call; the placeholders are replaced here,
        // before the word is made.
        std::string name = build_name(listed);
        // The word is written straight into its slot and replaces the unset value or any earlier
        // word there.
        word_from_cstring(&g_slots[n - 1], name.c_str());
    });
}

// Returns slot n by reference. A slot whose range has not been made yet still reads as unset.
const Cell& predefined_word(int n) {
    // Handed out for any n outside 1 .. kPredefinedWordCount and for every n before the first
    // predefined_words_make, so callers get a readable unset cell instead of reading out of
    // bounds.
    static const Cell unset = {TYPE_UNSET, 0, 0, 0};
    // The g_rooted test keeps callers from reading slots that have not yet been set to unset.
    if (!g_rooted || n < 1 || n > kPredefinedWordCount) return unset;
    return g_slots[n - 1];
}

// Returns the name as listed, not as built: for the two placeholder slots it gives "<build-tag>"
// or "<build-commit>" rather than the version or commit word. It reads only kNames, so it works
// before any slot is made.
const char* predefined_word_name(int n) {
    // The result points into this one static string. It stays valid only until the next call, and
    // calls made at the same time share it.
    static std::string name;
    // Cleared first so that an n with no listed name, below 1 or past the list, gives an empty
    // string instead of the previous result.
    name.clear();
    // Example: predefined_word_name(5) walks to the fifth name and sets name to "logic!". For a
    // repeated name each of its slot numbers gives the same text.
    each_name(n, n, [](int, std::string_view listed) { name = listed; });
    return name.c_str();
}

}  // namespace kel
