// The compiler: a block decoded once into the steps of a Unit, reading its
// cells as the general path reads them and the values its words hold now.
//
// Each decision the general path makes afresh at every evaluation (is this
// word's value a callable, how many arguments does it take, is the next word
// an operator) is made here once against the values the words hold while
// compiling, and recorded with what the executor must check to trust it:
// a callable or operator read from a heap context carries the callable
// stamp (compiled.h); a variable's value is checked for being a plain value
// each time it is read; the code itself is flagged SERIES_COMPILED, so that
// a change to it gives the unit up. A term the compiler does not take apart
// is left to the general path whole (Term::General), with the position the
// general path is expected to reach after it; when that cannot be known the
// statement's end is unknown and the rest of the block goes the general way.
//
// The compiler runs no Kel code, but building a callable's descriptor may
// collect: nothing here keeps a pointer into a series buffer across that, and
// every cell read is kept in the unit (which the collector repoints) first.
#include <algorithm>

#include "runtime/datatypes/function.h"
#include "runtime/eval/compiled.h"
#include "runtime/eval/compiled_internal.h"
#include "runtime/eval/eval_deps.h"
#include "runtime/eval/interp_internal.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives.h"
#include "runtime/eval/natives/natives_impl.h"
#include "runtime/eval/typecheck.h"

namespace kel::cx {

using namespace interp;

std::vector<Cell> g_library_snapshot;
bool g_library_sealed = false;

namespace {

// Blocks longer than this are not compiled.
constexpr uint32_t kMaxCells = 20000;

Cell cell_at(const Cell* code, uint32_t pos) { return *code_at(code->data2, pos); }
uint32_t tail_of(const Cell* code) { return code_tail(code->data2); }

bool heap_context(Off ctx) {
    return ctx && !(node_cells(ctx)->header & CONTEXT_ON_STACK);
}

class Compiler {
public:
    Compiler(Unit* u) : u_(u), lib_(u->library) {}

    Block* block(const Cell& code_in, uint32_t depth, const Block* parent = nullptr, uint32_t at = 0) {
        const Cell* code = u_->keep(code_in);
        Block* b = u_->memory.make<Block>();
        b->code = code;
        b->head = code->data1;
        if (parent) {
            b->depth = parent->depth + 1;
            uint32_t* path = u_->memory.make<uint32_t>(b->depth);
            std::copy(parent->path, parent->path + parent->depth, path);
            path[parent->depth] = at;
            b->path = path;
        }
        Block* saved = current_;
        current_ = b;
        series_set_flags(code->data2, SERIES_COMPILED);
        u_->series.push_back(code->data2);
        uint32_t pos = b->head;
        std::vector<Stmt> stmts;
        while (pos < tail_of(code)) {
            Expr* e = expr(code, pos, false, depth);
            if (!e->pure) b->has_impure = true;
            stmts.push_back(Stmt{e, pos, e->stop});
            if (e->stop == kUnknown) break;
            pos = e->stop;
        }
        b->tail = tail_of(code);
        b->nstmts = static_cast<uint32_t>(stmts.size());
        b->stmts = u_->memory.make<Stmt>(stmts.size());
        std::copy(stmts.begin(), stmts.end(), b->stmts);
        current_ = saved;
        return b;
    }

private:
    Unit* u_;
    bool lib_;
    Block* current_ = nullptr;  // the block being compiled

    // A word of the running method's object or function context: its value
    // lives in the call's object or frame (relative to the call).
    bool field_word(const Cell& w) const { return u_->octx && w.data1 == u_->octx; }
    bool local_word(const Cell& w) const { return u_->lctx && w.data1 == u_->lctx; }
    static bool bound(const Cell& w) { return w.data1 && w.data3 != kWordUnresolved; }

    // Whether pushing the constant `c` hands a value of the code out: a
    // series or another value reached by reference, or a word of the
    // method's contexts. A method sharing its body with others must have a
    // copy of its own before one is handed out.
    bool hands_out(const Cell& c) const {
        if (!u_->octx) return false;
        uint32_t t = c.type();
        if (t >= TYPE_WORD && t <= TYPE_REFINEMENT) return field_word(c) || local_word(c);
        switch (t) {
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH: case TYPE_GET_PATH:
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
        case TYPE_BINARY: case TYPE_BITSET: case TYPE_VECTOR: case TYPE_HASH: case TYPE_MAP: case TYPE_IMAGE:
        case TYPE_OBJECT: case TYPE_ERROR: case TYPE_PORT: case TYPE_EVENT: case TYPE_FUNCTION: case TYPE_NATIVE:
        case TYPE_ACTION: case TYPE_OP: case TYPE_ROUTINE: case TYPE_HANDLE:
            return true;
        default:
            return false;
        }
    }

    Expr* make(Term kind, const Cell* code, uint32_t pos) {
        Expr* e = u_->memory.make<Expr>();
        e->kind = kind;
        e->code = code;
        e->pos = pos;
        e->end = pos + 1;
        e->library = lib_;
        e->blk = current_;
        return e;
    }

    // A term the general path evaluates whole, expected to end at `end`.
    Expr* general(const Cell* code, uint32_t pos, uint32_t end) {
        Expr* e = make(Term::General, code, pos);
        e->end = end;
        e->escapes = u_->octx != 0;  // the general path reads the code's cells
        return e;
    }

    // The start-up's callable of a global word, for library code after the
    // seal; null for any other word or code.
    const Cell* sealed_callable(const Cell& word) const { return lib_ ? compiled_library_callable(&word) : nullptr; }

    // A word's value as the compiler reads it to choose the term's shape.
    // Library code is read as it was sealed, whatever a program has put in
    // the word since: a `+` redefined by a function, or set to a number,
    // still compiles as the start-up's operator there.
    const Cell* peek(const Cell& word) const {
        const Cell* s = sealed_callable(word);
        return s ? s : word_peek(&word);
    }

    // The callable a word (or a literal) holds as the executor may trust it:
    // library code after the seal calls the global words' callables of the
    // start-up unguarded; anything else read from a heap context is guarded
    // by the stamp.
    const Cell* pinned_value(const Cell& word, const Cell* live, bool* guarded) {
        const Cell* s = sealed_callable(word);
        *guarded = !s;
        return s ? s : live;
    }

    Expr* expr(const Cell* code, uint32_t pos, bool no_infix, uint32_t depth) {
        Expr* e = term(code, pos, no_infix, depth);
        e->stop = e->end;
        if (!no_infix && e->end != kUnknown) infix(code, e, depth);
        e->shape = shape_of(e);
        return e;
    }

    static Shape shape_of(const Expr* e) {
        bool alone = e->nops == 0 && !e->op_guard && !e->infix_rest;
        if (alone && e->kind == Term::Const && !e->escapes) return Shape::Const;
        if (alone && e->kind == Term::Local) return Shape::Local;
        if (e->pure) return Shape::Pure;
        if (alone && e->kind == Term::Call) return Shape::Call;
        return Shape::Other;
    }

    Expr* term(const Cell* code, uint32_t pos, bool no_infix, uint32_t depth) {
        (void)no_infix;
        Cell c = cell_at(code, pos);
        if (depth > kMaxDepth) return general(code, pos, kUnknown);
        switch (c.type()) {
        case TYPE_WORD: return word_term(code, pos, c, depth);
        case TYPE_SET_WORD: return set_word(code, pos, c, depth);
        case TYPE_LIT_WORD: {
            Expr* e = make(Term::Const, code, pos);
            e->escapes = hands_out(c);
            cell_set_type(&c, TYPE_WORD);
            e->cell = u_->keep(c);
            e->pure = !e->escapes;
            return e;
        }
        case TYPE_GET_WORD: {
            Expr* e = make(Term::GetWord, code, pos);
            e->cell = u_->keep(c);
            e->slot = field_word(c) ? SLOT_FIELD : local_word(c) ? SLOT_LOCAL : SLOT_BOUND;
            e->local = c.data3;
            e->pure = bound(c);
            return e;
        }
        case TYPE_PAREN: {
            Expr* e = make(Term::Paren, code, pos);
            e->block = block(c, depth + 1, current_, pos);
            // A paren holding one frameless expression is one itself.
            const Stmt* s = e->block->stmts;
            e->pure = e->block->nstmts == 1 && s->expr->pure && s->next == e->block->tail;
            e->stores = e->pure && s->expr->stores;
            return e;
        }
        case TYPE_ISSUE: {
            uint32_t canon = symbol_resolve(c.data2);
            if (pos + 1 < tail_of(code) && cell_at(code, pos + 1).is(TYPE_BLOCK) &&
                (canon == sym.system || canon == sym.system_global))
                return general(code, pos, pos + 1);
            return constant(code, pos, c);
        }
        case TYPE_LIT_PATH: {
            cell_set_type(&c, TYPE_PATH);
            c.data3 = 0;
            return constant(code, pos, c);
        }
        case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE: {
            Cell name = anon_name();
            return call(code, pos, c, &c, name, Callee::Pinned, false, depth);
        }
        case TYPE_PATH: return path(code, pos, c, depth);
        case TYPE_SET_PATH: {
            if (pos + 1 >= tail_of(code)) return general(code, pos, pos + 1);
            Expr* value = expr(code, pos + 1, false, depth + 1);
            return general(code, pos, value->stop);
        }
        case TYPE_GET_PATH:
        case TYPE_OP:
            return general(code, pos, pos + 1);
        default:
            return constant(code, pos, c);
        }
    }

    Expr* constant(const Cell* code, uint32_t pos, const Cell& c) {
        Expr* e = make(Term::Const, code, pos);
        e->cell = u_->keep(c);
        e->escapes = hands_out(c);
        e->pure = !e->escapes;
        return e;
    }

    Expr* word_term(const Cell* code, uint32_t pos, const Cell& c, uint32_t depth) {
        if (field_word(c)) return field_term(code, pos, c, depth);
        const Cell* v = peek(c);
        if (v && is_callable(v->type())) {
            bool on_stack = !heap_context(c.data1);
            bool guarded = true;
            const Cell* callee = on_stack ? v : pinned_value(c, v, &guarded);
            return call(code, pos, c, callee, c, on_stack ? Callee::Word : Callee::Pinned, guarded, depth);
        }
        if (v && v->is(TYPE_OP)) return general(code, pos, pos + 1);
        if (bound(c) && local_word(c)) {
            Expr* e = make(Term::Local, code, pos);
            e->cell = u_->keep(c);
            e->local = c.data3;
            e->pure = true;
            return e;
        }
        Expr* e = make(Term::Word, code, pos);
        e->cell = u_->keep(c);
        e->pure = bound(c);
        return e;
    }

    // A word of the method's object: `self`, or a field read from the
    // object of the call (a callable there is called as found at run time).
    Expr* field_term(const Cell* code, uint32_t pos, const Cell& c, uint32_t depth) {
        if (c.data3 == kWordUnresolved) {
            if (symbol_resolve(c.data2) != symbol_resolve(g_sym.self)) return general(code, pos, pos + 1);
            Expr* e = make(Term::Self, code, pos);
            e->cell = u_->keep(c);
            return e;
        }
        const Cell* v = word_peek(&c);
        if (v && is_callable(v->type())) return call(code, pos, c, v, c, Callee::Field, false, depth);
        if (v && v->is(TYPE_OP)) return general(code, pos, pos + 1);
        Expr* e = make(Term::Field, code, pos);
        e->cell = u_->keep(c);
        e->local = c.data3;
        e->pure = true;
        return e;
    }

    Expr* set_word(const Cell* code, uint32_t pos, const Cell& c, uint32_t depth) {
        if (pos + 1 >= tail_of(code)) return general(code, pos, pos + 1);
        Expr* e = make(Term::SetWord, code, pos);
        e->cell = u_->keep(c);
        e->slot = field_word(c) ? SLOT_FIELD : local_word(c) ? SLOT_LOCAL : SLOT_BOUND;
        e->local = c.data3;
        Expr* value = expr(code, pos + 1, false, depth + 1);
        e->args = u_->memory.make<Expr*>(1);
        e->args[0] = value;
        e->nargs = 1;
        e->end = value->stop;
        // The store is the last step of a frameless run: a value that
        // stores too would have stored before a later step could fail.
        e->pure = value->pure && !value->stores && bound(*e->cell);
        e->stores = true;
        return e;
    }

    // A path term: `object/word` calling the object's method, or a callable's
    // word with refinements, is compiled as the call it makes; any other path
    // the general path evaluates, and the position after it is the one its
    // head's value says (a value: the next cell; a call: after its arguments).
    Expr* path(const Cell* code, uint32_t pos, const Cell& path_in, uint32_t depth) {
        const Cell* pc = u_->keep(path_in);
        uint32_t plen = code_tail(pc->data2);
        if (pc->data1 >= plen) return general(code, pos, pos + 1);
        Cell head = *code_at(pc->data2, pc->data1);
        if (!head.is(TYPE_WORD)) return general(code, pos, pos + 1);
        const Cell* v = peek(head);
        if (!v) return general(code, pos, kUnknown);
        if (v->is(TYPE_OBJECT)) return method(code, pos, pc, head, v, depth);
        if (!is_callable(v->type())) return general(code, pos, pos + 1);
        // The path's own series is code too: a change to it gives the unit up.
        series_set_flags(pc->data2, SERIES_COMPILED);
        u_->series.push_back(pc->data2);
        bool guarded = true;
        const Cell* callee = heap_context(head.data1) ? pinned_value(head, v, &guarded) : nullptr;
        if (!callee || callee->is(TYPE_ROUTINE)) return general(code, pos, kUnknown);
        Expr* e = call(code, pos, head, callee, head, Callee::Pinned, guarded, depth, pc);
        return e;
    }

    // `object/word` where the object's field holds a function! now.
    Expr* method(const Cell* code, uint32_t pos, const Cell* pc, const Cell& head, const Cell* object,
                 uint32_t depth) {
        if (pc->data1 + 2 != code_tail(pc->data2)) return general(code, pos, kUnknown);
        Cell el = *code_at(pc->data2, pc->data1 + 1);
        if (!el.is(TYPE_WORD)) return general(code, pos, kUnknown);
        Off owner;
        const Cell* m = object_method_found(object, &el, &owner);
        if (!m) return general(code, pos, pos + 1);
        series_set_flags(pc->data2, SERIES_COMPILED);
        u_->series.push_back(pc->data2);
        return call(code, pos, head, m, el, Callee::Method, false, depth, nullptr);
    }

    // The number of fixed arguments of a callable whose arguments are all
    // evaluated or taken as they are; false for any other.
    bool fixed_args(const Cell* callable, uint32_t* n) {
        if (callable->is(TYPE_ROUTINE)) return false;
        Off desc = interp_spec_cache(callable);
        uint32_t count = 0;
        for (uint32_t i = 0; i < code_tail(desc); i++) {
            const Cell* d = (record_cells_read(desc) + i);
            if (!d->is(TYPE_TYPESET)) break;
            uint32_t mode = (d->header & ARG_MODE_MASK) >> ARG_MODE_SHIFT;
            if (mode == ARG_RETURN) continue;
            if (mode == ARG_QUOTED) return false;
            count++;
        }
        *n = count;
        return true;
    }

    // The arguments of the refinement named `symbol`, -1 when the callable
    // has none of that name or they are not all evaluated.
    int32_t refinement_args(Off desc, uint32_t symbol) {
        uint32_t canon = symbol_resolve(symbol);
        for (uint32_t i = 0; i < code_tail(desc); i++) {
            const Cell* d = (record_cells_read(desc) + i);
            if (!d->is(TYPE_REFINEMENT) || symbol_resolve(d->data2) != canon) continue;
            int32_t n = 0;
            for (uint32_t k = i + 1; k < code_tail(desc); k++) {
                const Cell* a = (record_cells_read(desc) + k);
                if (!a->is(TYPE_TYPESET)) break;
                uint32_t mode = (a->header & ARG_MODE_MASK) >> ARG_MODE_SHIFT;
                if (mode == ARG_RETURN) break;
                if (mode != ARG_EVAL) return -1;
                n++;
            }
            return n;
        }
        return -1;
    }

    // The position after `n` evaluated expressions from `pos`, or kUnknown.
    // The expressions are compiled (and dropped) to find where they end.
    uint32_t skip_args(const Cell* code, uint32_t pos, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            if (pos >= tail_of(code)) return kUnknown;
            Expr* a = expr(code, pos, false, kMaxDepth);
            if (a->stop == kUnknown) return kUnknown;
            pos = a->stop;
        }
        return pos;
    }

    // A call of `callee` (the value of the word `word`, or a literal) named
    // `name`, its arguments from pos + 1; with `pc`, the refinements its path
    // names after the head.
    Expr* call(const Cell* code, uint32_t pos, const Cell& word_in, const Cell* callee_in, const Cell& name_in,
               Callee kind, bool guarded, uint32_t depth, const Cell* pc = nullptr) {
        if (callee_in->is(TYPE_ROUTINE)) return general(code, pos, kUnknown);
        // Kept before anything allocates: the collector repoints them here.
        const Cell* callee = u_->keep(*callee_in);
        const Cell* word = u_->keep(word_in);
        const Cell* name = u_->keep(name_in);
        interp_spec_cache(callee);
        const Cell* slot = node_cells(callee->data3) + 1;
        uint32_t sum = slot->data3;
        if (!(sum & SUM_SIMPLE)) {
            uint32_t n = 0;
            if (pc || !fixed_args(callee, &n)) return general(code, pos, kUnknown);
            return general(code, pos, skip_args(code, pos + 1, n));
        }
        uint32_t nargs = sum & SUM_NARGS_MASK;
        Expr* e = make(Term::Call, code, pos);
        e->callee = kind;
        e->cell = kind == Callee::Pinned ? callee : word;
        e->name = name;
        e->stamp = kind == Callee::Pinned && guarded ? g_callable_stamp : kUnknown;
        e->sum = sum;
        e->fast = pc ? 0 : static_cast<uint8_t>((sum >> SUM_FASTOP_SHIFT) & SUM_FASTOP_MASK);
        e->nargs = static_cast<uint8_t>(nargs);
        uint32_t p = pos + 1;
        if (!args(code, &p, nargs, &e->args, depth)) return general(code, pos, kUnknown);
        if (pc && !refinements(code, e, pc, callee, &p, depth)) return general(code, pos, kUnknown);
        e->end = p;
        // Blocks given to a conditional as literals run compiled with it:
        // a block alone, that no operator (nor a word that may become one)
        // follows, which would take the block as its left operand.
        if (e->fast >= FAST_IF && e->fast <= FAST_EITHER && kind == Callee::Pinned) {
            for (uint32_t i = 1; i < nargs; i++) {
                const Expr* a = e->args[i];
                bool alone = a->nops == 0 && !a->op_guard && !a->infix_rest;
                if (a->kind == Term::Const && a->cell->is(TYPE_BLOCK) && alone) {
                    e->branch[i - 1] = block(*a->cell, depth + 1, current_, a->pos);
                    // Run in place, never handed out: the conditional
                    // evaluates it as it stands.
                    Expr* arg = e->args[i];
                    arg->escapes = false;
                    arg->pure = true;
                    arg->shape = Shape::Const;
                }
            }
        }
        return e;
    }

    // `n` evaluated arguments from `*p` into a new array; false when one of
    // them is missing or ends where nothing can be known.
    bool args(const Cell* code, uint32_t* p, uint32_t n, Expr*** out, uint32_t depth) {
        *out = nullptr;
        if (!n) return true;
        Expr** a = u_->memory.make<Expr*>(n);
        *out = a;
        for (uint32_t i = 0; i < n; i++) {
            if (*p >= tail_of(code)) return false;  // no-arg: raised the general way
            a[i] = expr(code, *p, false, depth + 1);
            if (a[i]->stop == kUnknown) return false;
            *p = a[i]->stop;
        }
        return true;
    }

    // The refinements a call's path names, each a word the callee has, none
    // twice, all their arguments evaluated.
    bool refinements(const Cell* code, Expr* e, const Cell* pc, const Cell* callee, uint32_t* p, uint32_t depth) {
        uint32_t n = code_tail(pc->data2) - pc->data1 - 1;
        if (!n) return true;
        bool is_func = callee->is(TYPE_FUNCTION);
        Refine* r = u_->memory.make<Refine>(n);
        e->refines = r;
        e->nrefines = n;
        for (uint32_t k = 0; k < n; k++) {
            Cell el = *code_at(pc->data2, pc->data1 + 1 + k);
            if (!el.is(TYPE_WORD)) return false;
            // Read afresh: compiling the arguments before may have collected.
            Off desc = descriptor_of(callee);
            int32_t entry = refinement_entry(desc, el.data2);
            if (entry < 0) return false;
            for (uint32_t m = 0; m < k; m++)
                if (r[m].entry == static_cast<uint32_t>(entry)) return false;
            int32_t count = refinement_args(desc, el.data2);
            if (count < 0) return false;
            r[k].entry = static_cast<uint32_t>(entry);
            r[k].ord = code_at(desc, r[k].entry)->data3;
            if (!is_func && (r[k].ord == 0 || r[k].ord > kMaxRefinements)) return false;
            r[k].flag_cell = is_func ? frame_cell_of_entry(desc, r[k].entry) : 0;
            r[k].nargs = static_cast<uint32_t>(count);
            if (!args(code, p, r[k].nargs, &r[k].args, depth)) return false;
        }
        return true;
    }

    static Off descriptor_of(const Cell* callable) {
        return (node_cells(callable->data3) + 1)->data2;
    }

    int32_t refinement_entry(Off desc, uint32_t symbol) {
        uint32_t canon = symbol_resolve(symbol);
        for (uint32_t i = 0; i < code_tail(desc); i++) {
            const Cell* d = (record_cells_read(desc) + i);
            if (d->is(TYPE_REFINEMENT) && symbol_resolve(d->data2) == canon) return static_cast<int32_t>(i);
        }
        return -1;
    }

    // The frame cell of a function's descriptor entry: one per argument word
    // and refinement before it (return: takes none).
    uint32_t frame_cell_of_entry(Off desc, uint32_t entry) {
        uint32_t cell = 0;
        for (uint32_t i = 0; i < entry; i++) {
            const Cell* d = (record_cells_read(desc) + i);
            if (d->is(TYPE_TYPESET) && ((d->header & ARG_MODE_MASK) >> ARG_MODE_SHIFT) == ARG_RETURN) continue;
            if (d->is(TYPE_TYPESET) || d->is(TYPE_REFINEMENT)) cell++;
        }
        return cell;
    }

    // The operators after the term of `e`, each compiled against the op!
    // its word holds now.
    void infix(const Cell* code, Expr* e, uint32_t depth) {
        uint32_t q = e->end;
        std::vector<Infix> ops;
        bool pure = e->pure;
        while (q < tail_of(code)) {
            Cell w = cell_at(code, q);
            if (!w.is(TYPE_WORD)) break;
            const Cell* v = peek(w);
            if (!v || !v->is(TYPE_OP)) {
                // A word of the frame may be given an op! by any call (an
                // argument) without a stamp; one of another stack context
                // is left to the general path.
                e->op_guard = true;
                if (local_word(w) && w.data3 != kWordUnresolved) {
                    e->op_local = w.data3 + 1;
                } else if (!heap_context(w.data1) && w.data1) {
                    e->infix_rest = true;
                    pure = false;
                }
                break;
            }
            uint32_t src = (v->header >> 16) & 0xFF;
            if (q + 1 >= tail_of(code) || !heap_context(w.data1) || (src != TYPE_NATIVE && src != TYPE_ACTION)) {
                e->infix_rest = true;
                pure = false;
                break;
            }
            bool guarded = true;
            Infix o{};
            o.op = u_->keep(*pinned_value(w, v, &guarded));
            o.word = u_->keep(w);
            Cell source = *o.op;
            cell_set(&source, (source.header >> 16) & 0xFF, source.data1, source.data2, source.data3);
            o.source = u_->keep(source);
            interp_spec_cache(o.source);
            const Cell* slot = node_cells(o.source->data3) + 1;
            uint32_t sum = slot->data3;
            if (!(sum & SUM_SIMPLE) || (sum & SUM_NARGS_MASK) != 2) {
                e->infix_rest = true;
                pure = false;
                break;
            }
            o.pos = q;
            o.stamp = guarded ? g_callable_stamp : kUnknown;
            uint32_t fast = (sum >> SUM_FASTOP_SHIFT) & SUM_FASTOP_MASK;
            o.fast = static_cast<uint8_t>(fast <= FAST_LAST_OP ? fast : FAST_NONE);
            o.right = expr(code, q + 1, true, depth + 1);
            // An operand that stores stored before the operation could fail.
            o.frameless = o.fast && o.right->pure && !o.right->stores;
            ops.push_back(o);
            if (!o.frameless) pure = false;
            if (o.right->stop == kUnknown) {
                e->stop = kUnknown;
                e->pure = false;
                store_ops(e, ops);
                return;
            }
            q = o.right->stop;
        }
        e->stop = q;
        e->pure = pure && !e->infix_rest;
        // A term that stores must end a frameless run: no operator may
        // follow it, nor a word that could become one (a set-word looks
        // ahead before it stores, as the general path does).
        if (e->stores && e->kind != Term::SetWord && (!ops.empty() || e->op_guard)) e->pure = false;
        store_ops(e, ops);
    }

    void store_ops(Expr* e, const std::vector<Infix>& ops) {
        e->nops = static_cast<uint32_t>(ops.size());
        if (ops.empty()) return;
        Infix* a = u_->memory.make<Infix>(ops.size());
        for (size_t i = 0; i < ops.size(); i++) a[i] = ops[i];
        e->ops = a;
    }
};

}  // namespace

// Fills a registered unit (the collector marks its cells meanwhile).
void compile_into(Unit* u, const Cell& block) {
    Compiler c(u);
    u->root = c.block(block, 0);
    const Block* r = u->root;
    uint32_t span = r->tail > r->head ? r->tail - r->head : 0;
    u->stmt_at.assign(span, -1);
    for (size_t i = 0; i < r->nstmts; i++) u->stmt_at[r->stmts[i].pos - r->head] = static_cast<int32_t>(i);
}

bool compile_allowed(const Cell* block) { return code_tail(block->data2) <= kMaxCells; }

}  // namespace kel::cx
