// The exported operation tables. Each component type's slots are filled with
// the operations of the files that implement it; a slot a type does not have
// stays null.
#include "codec/core/registry.h"

#include "codec/analysis/mapping.h"
#include "codec/coding/floor1.h"
#include "codec/coding/residue.h"
#include "codec/decode/components.h"

namespace {

using namespace melod;

// The initialisers are positional, so their order must follow the members of floor_ops. These
// functions already have the slots' void pointer signatures and go in without a wrapper. With pack
// null, code that writes a setting through this table has to test the slot first.
const floor_ops floor0_ops = {
    nullptr,  // pack: floor type 0 is decode-only
    floor0_unpack,
    floor0_build_look,
    floor0_release_setting,
    floor0_release_look,
    floor0_decode_read,
    floor0_decode_apply,
};

// Captureless lambdas convert to plain function pointers. Here they only cast the void pointers to
// the floor type 1 structures, so a setting or look made by another floor type must not be passed
// in.
const floor_ops floor1_ops = {
    [](const void *s, oggpack *w) { floor1_pack_setting(static_cast<const floor1_setting *>(s), w); },
    floor1_unpack,
    [](vorbis_dsp *v, void *s) -> void * {
        return floor1_build_look(v, static_cast<const floor1_setting *>(s));
    },
    [](void *s) { floor1_release_setting(static_cast<floor1_setting *>(s)); },
    [](void *l) { floor1_release_look(static_cast<floor1_look *>(l)); },
    floor1_decode_read,
    floor1_decode_apply,
};

// Residue lookups and releases are shared by all three types.
void *residue_look(vorbis_dsp *v, void *s) {
    return residue_look_setup(v, static_cast<const residue_setting *>(s));
}
void residue_release_setting(void *s) { residue_setting_release(static_cast<residue_setting *>(s)); }
// The type needs its melod:: qualifier because the function residue_look above hides the type of
// the same name in this namespace.
void residue_release_look(void *l) { residue_look_release(static_cast<melod::residue_look *>(l)); }
void residue_pack_setting(const void *s, oggpack *w) {
    residue_pack(static_cast<const residue_setting *>(s), w);
}

// Decoding works through the shared lookup. The null pack, classify and encode slots have to be
// tested before a call.
const residue_ops residue0_ops = {
    nullptr,  // pack: not produced by the encoder
    residue_unpack,
    residue_look,
    residue_release_setting,
    residue_release_look,
    nullptr,  // classify
    nullptr,  // encode
    residue0_decode,
};

const residue_ops residue1_ops = {
    residue_pack_setting,
    residue_unpack,
    residue_look,
    residue_release_setting,
    residue_release_look,
    [](vorbis_block *vb, void *l, float **v, const int *nz, int ch) {
        return residue1_classify(vb, static_cast<melod::residue_look *>(l), v, nz, ch);
    },
    [](vorbis_block *vb, void *l, float **v, const int *nz, int ch, int32_t **classes) {
        return residue1_encode(vb, static_cast<melod::residue_look *>(l), v, nz, ch, classes);
    },
    residue1_decode,
};

// Setting and lookup handling is the same as for type 1; only classify, encode and decode differ.
const residue_ops residue2_ops = {
    residue_pack_setting,
    residue_unpack,
    residue_look,
    residue_release_setting,
    residue_release_look,
    [](vorbis_block *vb, void *l, float **v, const int *nz, int ch) {
        return residue2_classify(vb, static_cast<melod::residue_look *>(l), v, nz, ch);
    },
    [](vorbis_block *vb, void *l, float **v, const int *nz, int ch, int32_t **classes) {
        return residue2_encode(vb, static_cast<melod::residue_look *>(l), v, nz, ch, classes);
    },
    residue2_decode,
};

// Mappings have no look slots, and both pack and forward are filled.
const mapping_ops mapping0_ops = {
    [](const vorbis_info *vi, const void *s, oggpack *w) {
        mapping_pack(vi, static_cast<const mapping_setting *>(s), w);
    },
    mapping0_unpack,
    [](void *s) { mapping_setting_release(static_cast<mapping_setting *>(s)); },
    mapping_forward,
    mapping0_decode,
};

}  // namespace

// The declarations in registry.h carry the export attribute.
extern "C" {
// The index is the type number, so _residue_P[2] gives residue2_ops; callers must keep it in
// range. Const arrays would have internal linkage by default, and the extern declarations in
// registry.h are what make these visible to the linker.
const floor_ops *const _floor_P[2] = {&floor0_ops, &floor1_ops};
const residue_ops *const _residue_P[3] = {&residue0_ops, &residue1_ops, &residue2_ops};
const mapping_ops *const _mapping_P[1] = {&mapping0_ops};
}
