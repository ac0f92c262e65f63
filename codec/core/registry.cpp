// The exported operation tables. Each component type's slots are filled with
// the operations of the files that implement it; a slot a type does not have
// stays null.
#include "codec/core/registry.h"

namespace {

const floor_ops floor0_ops = {
    nullptr,  // pack: floor type 0 is decode-only
    nullptr,  // unpack
    nullptr,  // look
    nullptr,  // release setting
    nullptr,  // release look
    nullptr,  // decode: read
    nullptr,  // decode: apply
};

const floor_ops floor1_ops = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const residue_ops residue0_ops = {
    nullptr,  // pack: not produced by the encoder
    nullptr, nullptr, nullptr, nullptr,
    nullptr,  // classify
    nullptr,  // encode
    nullptr,  // decode
};

const residue_ops residue1_ops = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const residue_ops residue2_ops = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const mapping_ops mapping0_ops = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" {
MELOD_API const floor_ops *const _floor_P[2] = {&floor0_ops, &floor1_ops};
MELOD_API const residue_ops *const _residue_P[3] = {&residue0_ops, &residue1_ops, &residue2_ops};
MELOD_API const mapping_ops *const _mapping_P[1] = {&mapping0_ops};
}
