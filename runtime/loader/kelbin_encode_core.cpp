// The encoders' shared bookkeeping: symbols in first-use order with a hash
// index, and the table of series and context nodes already written with the
// path of their first occurrence.
#include "runtime/core/error.h"
#include "runtime/core/symbols.h"
#include "runtime/datatypes/context.h"
#include "runtime/loader/kelbin_internal.h"

namespace kel {

KelbinEncoderCore::KelbinEncoderCore(bool boot_mode, bool align_names) : boot(boot_mode), align_names_(align_names) {}

uint32_t KelbinEncoderCore::symbol(uint32_t id) {
    auto [it, added] = symbol_index_.try_emplace(id, static_cast<uint32_t>(offsets_.size()));
    if (!added) return it->second;
    offsets_.push_back(static_cast<uint32_t>(names_.size()));
    std::string_view name = symbol_name(id);
    names_.append(name.data(), name.size());
    names_.push_back('\0');
    // The fixed form starts every name at a multiple of 8.
    if (align_names_) names_.resize((names_.size() + 7) & ~size_t(7), '\0');
    return it->second;
}

const std::vector<uint32_t>* KelbinEncoderCore::path_of(Off node) const {
    auto it = paths_.find(node);
    return it == paths_.end() ? nullptr : &it->second;
}

void KelbinEncoderCore::enter(Off node) {
    stack_.push_back(counter);
    counter = 0;
    if (!boot) paths_[node] = stack_;
}

void KelbinEncoderCore::leave() {
    counter = stack_.back();
    stack_.pop_back();
}

bool KelbinEncoderCore::global_context(Off ctx) const {
    if (!ctx || ctx == g_global_context) return true;
    uint32_t owner = context_owner_cell(ctx)->type();
    // Words of other contexts (a native's interface, an error's fields) are
    // written as global words: the decoder could not name their owner.
    return owner != TYPE_OBJECT && owner != TYPE_FUNCTION;
}

void KelbinEncoderCore::no_codec(const Cell* value) { error_raise(ErrCat::Access, "no-codec", value); }

void KelbinEncoderCore::deeper() {
    if (++depth_ > kKelbinMaxDepth) {
        depth_ = 0;
        error_raise(ErrCat::Internal, "too-deep");
    }
}

}  // namespace kel
