// The encoders' shared bookkeeping: symbols in first-use order, indexed by
// id, and the table of series and context nodes already written with the
// place of their first occurrence. Each entered node costs one record of
// two words (its position and its parent's record) and one table slot; the
// path of indexes is read back from the records only when a reference is
// written.
#include "runtime/core/error.h"
#include "runtime/core/gc.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/series.h"
#include "runtime/loader/kelbin_internal.h"

namespace kel {

namespace {

size_t slot_of(Off node, size_t mask) { return static_cast<size_t>((uint64_t(node) * 0x9E3779B97F4A7C15ull) >> 40) & mask; }

// The node table of the last call, kept for the next one: fresh memory costs
// a page fault per page on first touch, which for a large value outweighs
// the encoding itself. Tables above kSpareSlots are not kept; an encode
// started while another runs (none does today) simply makes its own.
constexpr size_t kFirstSlots = 1024;
constexpr size_t kSpareSlots = size_t(1) << 19;

}  // namespace

std::vector<KelbinEncoderCore::NodeSlot> KelbinEncoderCore::spare_nodes_;
uint32_t KelbinEncoderCore::last_stamp_ = 0;

KelbinEncoderCore::KelbinEncoderCore(bool boot_mode, bool align_names) : boot(boot_mode), align_names_(align_names) {
    if (boot) return;
    // Stamp 0 marks a slot never used; when the stamps wrap, a kept table
    // could hold the new stamp from long ago, so it is dropped.
    if (++last_stamp_ == 0) {
        last_stamp_ = 1;
        spare_nodes_ = {};
    }
    stamp_ = last_stamp_;
    nodes_.swap(spare_nodes_);
    if (nodes_.empty()) nodes_.resize(kFirstSlots);
}

KelbinEncoderCore::~KelbinEncoderCore() {
    if (nodes_.size() <= kSpareSlots && nodes_.size() > spare_nodes_.size()) nodes_.swap(spare_nodes_);
}

uint32_t KelbinEncoderCore::add_symbol(uint32_t id) {
    if (id >= symbol_slots_.size()) symbol_slots_.resize(std::max<size_t>(id + 1, symbols_count() + 1), 0);
    uint32_t index = static_cast<uint32_t>(offsets_.size());
    symbol_slots_[id] = index + 1;
    offsets_.push_back(static_cast<uint32_t>(names_.size()));
    std::string_view name = symbol_name(id);
    names_.append(name.data(), name.size());
    names_.push_back('\0');
    // The fixed form starts every name at a multiple of 8.
    if (align_names_) names_.resize((names_.size() + 7) & ~size_t(7), '\0');
    return index;
}

Cell KelbinEncoderCore::body_of(const Cell* function) {
    if (function_shared_q(function)) {
        GcEnabledScope no_collection(false);
        function_own_body(function);
    }
    return *function_more_cells(function);
}

const uint32_t* KelbinEncoderCore::path_of(Off node) {
    // Node 0 (an image without pixels) is no series: never shared.
    if (boot || !node) return nullptr;
    size_t mask = nodes_.size() - 1;
    size_t i = slot_of(node, mask);
    while (nodes_[i].stamp != stamp_ || nodes_[i].node != node) {
        if (nodes_[i].stamp != stamp_) return nullptr;
        i = (i + 1) & mask;
    }
    uint32_t depth = 0;
    for (uint32_t r = nodes_[i].record; r; r = records_[r - 1].parent) depth++;
    if (path_.size() < depth + 1) path_.resize(depth + 1);
    path_[0] = depth;
    for (uint32_t r = nodes_[i].record; r; r = records_[r - 1].parent) path_[depth--] = records_[r - 1].position;
    return path_.data();
}

void KelbinEncoderCore::grow_nodes() {
    std::vector<NodeSlot> old(nodes_.size() * 2);
    old.swap(nodes_);
    size_t mask = nodes_.size() - 1;
    for (const auto& e : old) {
        if (e.stamp != stamp_) continue;
        size_t i = slot_of(e.node, mask);
        while (nodes_[i].stamp == stamp_) i = (i + 1) & mask;
        nodes_[i] = e;
    }
}

void KelbinEncoderCore::enter(Off node) {
    stack_.push_back({counter, current_});
    records_.push_back({current_, counter});
    current_ = static_cast<uint32_t>(records_.size());
    counter = 0;
    // The boot data is written without references.
    if (boot || !node) return;
    if (2 * (node_count_ + 1) > nodes_.size()) grow_nodes();
    size_t mask = nodes_.size() - 1;
    size_t i = slot_of(node, mask);
    while (nodes_[i].stamp == stamp_ && nodes_[i].node != node) i = (i + 1) & mask;
    if (nodes_[i].stamp != stamp_) node_count_++;
    nodes_[i] = {node, current_, stamp_};
}

bool KelbinEncoderCore::global_context(Off ctx) const {
    if (!ctx || ctx == g_global_context) return true;
    uint32_t owner = context_owner_cell(ctx)->type();
    // Words of other contexts (a native's interface, an error's fields) are
    // written as global words: the decoder could not name their owner.
    return owner != TYPE_OBJECT && owner != TYPE_FUNCTION;
}

uint32_t KelbinEncoderCore::map_live(Off node) {
    uint32_t n = node_cell_count(node), live = 0;
    for (uint32_t i = 0; i + 1 < n; i += 2)
        if (node_cells(node)[i + 1].header) live++;
    return live;
}

bool KelbinEncoderCore::context_values_follow(Off ctx) {
    if (context_on_stack(ctx)) return false;
    for (uint32_t i = 0; i < context_words_count(ctx); i++) {
        const Cell* c = context_value_at(ctx, i);
        if (c && !c->is(TYPE_UNSET)) return true;
    }
    return false;
}

void KelbinEncoderCore::no_codec(const Cell* value) { error_raise(ErrCat::Access, "no-codec", value); }

void KelbinEncoderCore::too_deep() {
    depth_ = 0;
    error_raise(ErrCat::Internal, "too-deep");
}

}  // namespace kel
